#!/usr/bin/env bash
# sign.sh <exe> [<out>]: signs a Windows program with Authenticode (SHA-256)
# through osslsigncode; without <out> the program is signed in place. The key
# and certificate come from settings, never from the repository:
#   TOVC_SIGN_PKCS12      a PKCS#12 file with the key and its certificate chain,
#   or TOVC_SIGN_CERT     the certificate chain (PEM or DER)
#      and TOVC_SIGN_KEY  its private key;
#   TOVC_SIGN_PASS_FILE   a file holding the key's passphrase, when it has one
#                         (read by osslsigncode, so it never shows in `ps`);
#   TOVC_TIMESTAMP_URL    an RFC 3161 time-stamp server (optional; without one
#                         the signature lapses with the certificate);
#   TOVC_SIGN_URL         a web address shown with the program's name (optional).
# The signed program is written beside <out> and renamed into place, so a
# failed run leaves <out> as it was.
set -euo pipefail

fail() {
  echo "sign.sh: $*" >&2
  exit 1
}

[[ $# -ge 1 && $# -le 2 ]] || {
  echo "usage: sign.sh <exe> [<out>]" >&2
  exit 2
}
exe=$1
out=${2:-$1}

readable() {  # readable <setting name> <path>
  [[ -f $2 && -r $2 ]] || fail "cannot read the file that $1 names ($2)."
}

[[ -f $exe && -r $exe ]] || fail "cannot read the program to sign ($exe)."
outdir=$(dirname "$out")
[[ -d $outdir && -w $outdir ]] || fail "cannot write to the folder of the signed program ($outdir)."
command -v osslsigncode >/dev/null || fail "osslsigncode is not installed (apt-get install osslsigncode)."

key_args=()
if [ -n "${TOVC_SIGN_PKCS12:-}" ]; then
  [ -z "${TOVC_SIGN_CERT:-}${TOVC_SIGN_KEY:-}" ] ||
    fail "set either TOVC_SIGN_PKCS12 or TOVC_SIGN_CERT and TOVC_SIGN_KEY, not both."
  readable TOVC_SIGN_PKCS12 "$TOVC_SIGN_PKCS12"
  key_args=(-pkcs12 "$TOVC_SIGN_PKCS12")
elif [ -n "${TOVC_SIGN_CERT:-}" ] && [ -n "${TOVC_SIGN_KEY:-}" ]; then
  readable TOVC_SIGN_CERT "$TOVC_SIGN_CERT"
  readable TOVC_SIGN_KEY "$TOVC_SIGN_KEY"
  key_args=(-certs "$TOVC_SIGN_CERT" -key "$TOVC_SIGN_KEY")
elif [ -n "${TOVC_SIGN_CERT:-}" ]; then
  fail "TOVC_SIGN_CERT is set but TOVC_SIGN_KEY, the file with its private key, is not."
elif [ -n "${TOVC_SIGN_KEY:-}" ]; then
  fail "TOVC_SIGN_KEY is set but TOVC_SIGN_CERT, the file with its certificate chain, is not."
else
  fail "no signing key: set TOVC_SIGN_PKCS12, or TOVC_SIGN_CERT and TOVC_SIGN_KEY."
fi
if [ -n "${TOVC_SIGN_PASS_FILE:-}" ]; then
  readable TOVC_SIGN_PASS_FILE "$TOVC_SIGN_PASS_FILE"
  key_args+=(-readpass "$TOVC_SIGN_PASS_FILE")
fi

sign_args=(-h sha256 -n "Mirra Connect")
[ -z "${TOVC_SIGN_URL:-}" ] || sign_args+=(-i "$TOVC_SIGN_URL")
[ -z "${TOVC_TIMESTAMP_URL:-}" ] || sign_args+=(-ts "$TOVC_TIMESTAMP_URL")

# osslsigncode never overwrites a file, so it writes into a fresh folder on
# the same file system, from which the result is renamed over <out>.
work=$(mktemp -d "$outdir/.sign-XXXXXX")
trap 'rm -rf "$work"' EXIT
signed=$work/signed.exe
# No terminal input: a key that needs a passphrase and has none fails
# instead of prompting.
if ! log=$(osslsigncode sign "${key_args[@]}" "${sign_args[@]}" -in "$exe" -out "$signed" </dev/null 2>&1); then
  # OpenSSL's error stack and the prompts say nothing the other lines don't.
  grep -v -e ':error:' -e 'pass phrase' -e '^$' <<<"$log" | sed 's/^/sign.sh: osslsigncode: /' >&2 || true
  fail "osslsigncode could not sign $exe; $out is unchanged."
fi
chmod --reference="$exe" "$signed"
mv -f "$signed" "$out"
echo "sign.sh: signed $out${TOVC_TIMESTAMP_URL:+ (time-stamped)}"
