#!/usr/bin/env bash
# dev-broker-tls.sh <folder>: makes a test certificate authority and, signed
# by it, the dev broker's TLS certificate for localhost and 127.0.0.1, in
# <folder> (never committed): ca.pem, broker-tls-cert.pem, broker-tls-key.pem.
# Kept while valid for another day; a new authority otherwise, so that a
# trust store holding the old one no longer trusts the new certificate.
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
if [ -s ca.pem ] && [ -s broker-tls-cert.pem ] && [ -s broker-tls-key.pem ] &&
   openssl x509 -in broker-tls-cert.pem -noout -checkend 86400 >/dev/null; then
  exit 0
fi
umask 077
tmp=$(mktemp -d "$PWD/.tls.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
curve=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
openssl req -x509 "${curve[@]}" -keyout "$tmp/ca-key.pem" -out "$tmp/ca.pem" -days 3650 \
  -subj "/O=Mirra Connect development/CN=Mirra Connect test authority $(date -u +%Y%m%d%H%M%S)" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -new "${curve[@]}" -keyout "$tmp/broker-tls-key.pem" -out "$tmp/broker.csr" \
  -subj "/O=Mirra Connect development/CN=localhost" 2>/dev/null
cat >"$tmp/ext.cnf" <<'CNF'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
CNF
openssl x509 -req -in "$tmp/broker.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca-key.pem" -CAcreateserial \
  -days 825 -extfile "$tmp/ext.cnf" -out "$tmp/broker-tls-cert.pem" 2>/dev/null
# The authority's key is needed only to sign: it is not kept.
mv "$tmp/ca.pem" "$tmp/broker-tls-cert.pem" "$tmp/broker-tls-key.pem" .
