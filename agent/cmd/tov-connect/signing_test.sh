#!/usr/bin/env bash
# signing_test.sh <cmake> <objdump> <tov-connect.exe> <version>: signs the
# Windows program with scripts/sign.sh under a throw-away authority made
# here, and checks what a customer's Windows relies on: the signature holds
# against that authority and no other, one changed byte breaks it, the signed
# program still runs and imports what it did, and removing the signature
# gives back the built bytes. Then the script's refusals, each of which must
# leave the output as it was and keep the passphrase out of sight.
set -euo pipefail
cmake=$1 objdump=$2 exe=$3 version=$4
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)

# In the build folder, so that the signed program runs in the build's Wine
# prefix.
tmp=$(mktemp -d "$PWD/signing-test-XXXXXX")
tsa_pid=
cleanup() {
  if [ -n "$tsa_pid" ]; then
    kill "$tsa_pid" 2>/dev/null || true
    wait "$tsa_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
cd "$tmp"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The authority, a code-signing certificate it issued (its key kept under a
# passphrase), a time-stamping certificate, and an authority that issued
# nothing here.
mkdir -m 700 pki
openssl rand -hex 16 >pki/pass
echo "not the passphrase" >pki/wrong-pass
new_ca() {  # new_ca <name> <common name>
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "pki/$1.key" \
    -out "pki/$1.pem" -days 2 -subj "/CN=$2" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
}
issue() {  # issue <name> <common name> <extended key usage> <openssl req key options…>
  local name=$1 cn=$2 eku=$3
  shift 3
  openssl req -new "$@" -keyout "pki/$name.key" -out "pki/$name.csr" -subj "/CN=$cn" 2>/dev/null
  openssl x509 -req -in "pki/$name.csr" -CA pki/ca.pem -CAkey pki/ca.key -days 2 -out "pki/$name.pem" \
    -extfile <(printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,%s\n' "$eku") \
    2>/dev/null
}
new_ca ca "Signing Test Root"
new_ca other "Unrelated Test Root"
issue signer "Signing Test Publisher" codeSigning -newkey rsa:3072 -passout file:pki/pass
issue tsa "Signing Test Time-Stamps" timeStamping -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes
cat pki/signer.pem pki/ca.pem >pki/chain.pem
PASS=$(cat pki/pass) openssl pkcs12 -export -in pki/signer.pem -inkey pki/signer.key -passin file:pki/pass \
  -certfile pki/ca.pem -passout env:PASS -out pki/signer.p12
echo 01 >pki/tsa.serial
cat >pki/tsa.cnf <<'EOF'
[tsa]
default_tsa = test_tsa
[test_tsa]
serial = tsa.serial
signer_cert = tsa.pem
signer_key = tsa.key
certs = tsa.pem
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1
digests = sha256
ess_cert_id_alg = sha256
EOF

python3 "$here/testdata/timestamp_server.py" "$tmp/pki" >tsa.port &
tsa_pid=$!
for _ in $(seq 50); do [ -s tsa.port ] && break; sleep 0.1; done
tsa_url="http://127.0.0.1:$(cat tsa.port)/"
# A port just given back, so that nothing listens on it.
closed_url="http://127.0.0.1:$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')/"

# osslsigncode through a wrapper that keeps its arguments, which `ps` shows.
mkdir bin
cat >bin/osslsigncode <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$tmp/osslsigncode.args"
exec $(command -v osslsigncode) "\$@"
EOF
chmod +x bin/osslsigncode

# run_sign <log> <settings…> -- <sign.sh arguments…>: sign.sh with only the
# settings given; everything it printed is also kept in printed.log.
run_sign() {
  local log=$1 status=0
  shift
  local settings=()
  while [ "$1" != -- ]; do
    settings+=("$1")
    shift
  done
  shift
  env -u TOVC_SIGN_PKCS12 -u TOVC_SIGN_CERT -u TOVC_SIGN_KEY -u TOVC_SIGN_PASS_FILE -u TOVC_TIMESTAMP_URL \
    -u TOVC_SIGN_URL PATH="$tmp/bin:$PATH" "${settings[@]}" "$root/scripts/sign.sh" "$@" >"$log" 2>&1 || status=$?
  cat "$log" >>printed.log
  return $status
}

verify() {  # verify <exe> <authority> [time-stamp authority]: osslsigncode's verdict
  local tsa_args=()
  [ -z "${3:-}" ] || tsa_args=(-TSA-CAfile "$3")
  osslsigncode verify -CAfile "$2" "${tsa_args[@]}" -in "$1" 2>&1
}

# Each way of naming the key signs: the certificate chain with its key to a
# new file, and the PKCS#12 file in place with a time stamp.
cp "$exe" built.exe
cp "$exe" signed-in-place.exe
while IFS='|' read -r label input output settings; do
  read -ra settings <<<"$settings"
  args=("$input")
  [ -z "$output" ] || args+=("$output")
  signed=${output:-$input}
  if ! run_sign sign.log "${settings[@]}" -- "${args[@]}"; then
    fail "$label: sign.sh failed: $(cat sign.log)"
    continue
  fi
  result=$(verify "$signed" pki/ca.pem pki/ca.pem) || fail "$label: does not verify against its authority: $result"
  grep -q "Text description: Mirra Connect" <<<"$result" || fail "$label: the signature does not name the program"
  if [[ ${settings[*]} == *TOVC_TIMESTAMP_URL* ]]; then
    grep -q "Timestamp Server Signature verification: ok" <<<"$result" || fail "$label: no valid time stamp: $result"
  fi
  if verify "$signed" pki/other.pem >/dev/null; then
    fail "$label: verifies against an authority that never issued it"
  fi
  [ -x "$signed" ] || fail "$label: the signed program lost its permissions"
done <<EOF
certificate chain and key, to a new file|built.exe|signed.exe|TOVC_SIGN_CERT=pki/chain.pem TOVC_SIGN_KEY=pki/signer.key TOVC_SIGN_PASS_FILE=pki/pass
PKCS#12 in place, time-stamped|signed-in-place.exe||TOVC_SIGN_PKCS12=pki/signer.p12 TOVC_SIGN_PASS_FILE=pki/pass TOVC_TIMESTAMP_URL=$tsa_url
EOF
cmp -s "$exe" built.exe || fail "signing to a new file changed its input"
[ -z "$(find . -maxdepth 1 -name '.sign-*')" ] || fail "sign.sh left its working folder behind"

if [ -f signed.exe ]; then
  # The signed program still starts and answers under Wine.
  answer=$("$root/scripts/wine-run.sh" "$tmp/signed.exe" -version 2>&1 | tr -d '\r') || true
  [ "$answer" = "Mirra Connect $version (windows/amd64)" ] || fail "the signed program answered -version with: $answer"
  "$cmake" -DOBJDUMP="$objdump" -DEXE="$tmp/signed.exe" -P "$here/imports_test.cmake" >imports.log 2>&1 ||
    fail "the signed program fails the imports check: $(cat imports.log)"
  # Removing the signature gives back the built bytes, which is how a signed
  # program is compared with a build of its commit.
  osslsigncode remove-signature -in signed.exe -out unsigned.exe >/dev/null 2>&1 || fail "remove-signature failed"
  cmp -s "$exe" unsigned.exe || fail "the program without its signature differs from the built one"
  # One byte changed in the signed image, in the middle of its code.
  cp signed.exe tampered.exe
  offset=$(($(stat -c %s "$exe") / 2))
  byte=$(od -An -tu1 -j "$offset" -N1 tampered.exe | tr -d ' ')
  printf '%b' "\\$(printf '%03o' $(((byte + 1) % 256)))" | dd of=tampered.exe bs=1 seek="$offset" conv=notrunc 2>/dev/null
  if result=$(verify tampered.exe pki/ca.pem); then
    fail "a program changed after signing still verifies"
  elif ! grep -q MISMATCH <<<"$result"; then
    fail "the changed program failed verification for another reason: $result"
  fi
fi

# Refusals: each fails, says why, and leaves the output as it was, with
# nothing beside it.
while IFS='|' read -r label expected settings; do
  read -ra settings <<<"$settings"
  echo "earlier release" >out.exe
  if run_sign refused.log "${settings[@]}" -- built.exe out.exe; then
    fail "$label: sign.sh succeeded"
  fi
  grep -qF "$expected" refused.log || fail "$label: expected \"$expected\", got: $(cat refused.log)"
  [ "$(cat out.exe)" = "earlier release" ] || fail "$label: the output was changed"
  [ -z "$(find . -maxdepth 1 -name '.sign-*')" ] || fail "$label: sign.sh left its working folder behind"
done <<EOF
no settings|no signing key|
a key without its certificate|TOVC_SIGN_CERT, the file with its certificate chain, is not|TOVC_SIGN_KEY=pki/signer.key
both ways of naming the key|either TOVC_SIGN_PKCS12 or|TOVC_SIGN_PKCS12=pki/signer.p12 TOVC_SIGN_CERT=pki/chain.pem TOVC_SIGN_KEY=pki/signer.key
a key file that is not there|cannot read the file that TOVC_SIGN_KEY names|TOVC_SIGN_CERT=pki/chain.pem TOVC_SIGN_KEY=pki/missing.key
a passphrase file that is not there|cannot read the file that TOVC_SIGN_PASS_FILE names|TOVC_SIGN_PKCS12=pki/signer.p12 TOVC_SIGN_PASS_FILE=pki/missing
no passphrase for an encrypted key|could not sign|TOVC_SIGN_CERT=pki/chain.pem TOVC_SIGN_KEY=pki/signer.key
a wrong passphrase|could not sign|TOVC_SIGN_PKCS12=pki/signer.p12 TOVC_SIGN_PASS_FILE=pki/wrong-pass
a key that is not the certificate's|could not sign|TOVC_SIGN_CERT=pki/chain.pem TOVC_SIGN_KEY=pki/other.key
a time-stamp server that does not answer|could not sign|TOVC_SIGN_PKCS12=pki/signer.p12 TOVC_SIGN_PASS_FILE=pki/pass TOVC_TIMESTAMP_URL=$closed_url
EOF

# The passphrase was never an argument, nor printed.
pass=$(cat pki/pass)
if grep -q "$pass" osslsigncode.args; then fail "the passphrase was passed on a command line"; fi
if grep -q "$pass" printed.log; then fail "the passphrase was printed"; fi
[ -s osslsigncode.args ] || fail "osslsigncode was not run through the recording wrapper"

[ "$failures" -eq 0 ] || exit 1
echo "signing: all checks passed"
