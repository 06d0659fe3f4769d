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
# Wine's chain check lays an ECDSA signature's r and s end to end as they are
# encoded, so one with a leading zero byte (about one signature in 128) fails
# there as a bad signature; such a certificate is signed again.
full_width_signature() {
  local at
  at=$(openssl asn1parse -in "$1" | tail -1 | cut -d: -f1)
  [ "$(openssl asn1parse -in "$1" -strparse "$at" | grep -c 'INTEGER *:[0-9A-F]\{64\}$')" = 2 ]
}
# sign_until_full_width <certificate> <command…>: runs the signing command
# until the certificate it writes has a full-width signature.
sign_until_full_width() {
  local cert=$1 try
  shift
  for try in $(seq 20); do
    "$@" 2>/dev/null
    if full_width_signature "$cert"; then return 0; fi
  done
  echo "dev-broker-tls.sh: no full-width signature in 20 tries" >&2
  return 1
}
sign_until_full_width "$tmp/ca.pem" \
  openssl req -x509 "${curve[@]}" -keyout "$tmp/ca-key.pem" -out "$tmp/ca.pem" -days 3650 \
  -subj "/O=Mirra Connect development/CN=Mirra Connect test authority $(date -u +%Y%m%d%H%M%S)" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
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
sign_until_full_width "$tmp/broker-tls-cert.pem" \
  openssl x509 -req -in "$tmp/broker.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca-key.pem" -CAcreateserial \
  -days 825 -extfile "$tmp/ext.cnf" -out "$tmp/broker-tls-cert.pem"
# The authority's key is needed only to sign: it is not kept.
mv "$tmp/ca.pem" "$tmp/broker-tls-cert.pem" "$tmp/broker-tls-key.pem" .
