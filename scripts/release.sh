#!/usr/bin/env bash
# release.sh [--unsigned]: builds the Windows program as shipped and puts it,
# signed, into build/release/ as Mirra-Connect.exe (the name customers
# download and its version record's OriginalFilename) with
# THIRD-PARTY-NOTICES.txt, tov-connect.spdx.json and their SHA256SUMS.
#
# Settings (environment):
#   TOVC_BROKER_URL, TOVC_BROKER_KEYS  the broker the release joins (wss://)
#                                      and the keys it trusts; a release never
#                                      uses the development ones;
#   TOVC_VERSION                       the version (default: the project's);
#   the signing settings of scripts/sign.sh. Without them the release is
#   refused, unless --unsigned asks for an unsigned one.
# It builds in build/windows-release, never in the developers' build/windows,
# with the same libraries (scripts/build-deps.sh windows). Two runs on one
# commit with the same settings, Debian packages and library archives give
# the same bytes before signing; scripts/repro-check.sh shows it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

fail() {
  echo "release.sh: $*" >&2
  exit 1
}

unsigned=false
case "${1:-}" in
  "") ;;
  --unsigned) unsigned=true ;;
  *) echo "usage: release.sh [--unsigned]" >&2; exit 2 ;;
esac

[ -n "${TOVC_BROKER_URL:-}" ] || fail "TOVC_BROKER_URL is not set: name the broker the release joins (wss://<host>/v1/agent)."
[[ $TOVC_BROKER_URL == wss://* ]] || fail "TOVC_BROKER_URL must be a wss:// address, not $TOVC_BROKER_URL."
[ -n "${TOVC_BROKER_KEYS:-}" ] || fail "TOVC_BROKER_KEYS is not set: a release trusts the broker's own keys, never a development key."
if [ -n "${TOVC_SIGN_PKCS12:-}${TOVC_SIGN_CERT:-}${TOVC_SIGN_KEY:-}" ]; then
  $unsigned && fail "--unsigned was given, but so were signing settings; drop one or the other."
elif ! $unsigned; then
  fail "no signing settings (TOVC_SIGN_PKCS12, or TOVC_SIGN_CERT and TOVC_SIGN_KEY); pass --unsigned for an unsigned release."
fi

# ccache hits across clones and build folders, as in scripts/build.sh.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
build=build/windows-release
settings=(-DTOVC_BROKER_URL="$TOVC_BROKER_URL" -DTOVC_BROKER_KEYS="$TOVC_BROKER_KEYS" -DTOVC_DEV_WARNING=)
[ -z "${TOVC_VERSION:-}" ] || settings+=(-DTOVC_VERSION="$TOVC_VERSION")
prefix=$(scripts/build-deps.sh windows)
mkdir -p build
cmake --preset windows -B "$build" -DTOVC_DEPS_PREFIX="$prefix" "${settings[@]}" >"$build.configure.log" 2>&1 || {
  cat "$build.configure.log"
  fail "configuring $build failed."
}
cmake --build "$build" --target tov-connect -j "${TOVC_JOBS:-$(nproc)}"

program=$build/agent/cmd/tov-connect
for file in tov-connect.exe THIRD-PARTY-NOTICES.txt tov-connect.spdx.json; do
  [ -f "$program/$file" ] || fail "the build made no $program/$file."
done

# Made aside and renamed into place: build/release is whole or absent.
out=build/release
rm -rf "$out.new"
trap 'rm -rf "$out.new"' EXIT
mkdir -p "$out.new"
cp "$program/tov-connect.exe" "$out.new/Mirra-Connect.exe"
cp "$program/THIRD-PARTY-NOTICES.txt" "$program/tov-connect.spdx.json" "$out.new/"
if $unsigned; then
  echo "release.sh: Mirra-Connect.exe is NOT signed (--unsigned)." >&2
else
  scripts/sign.sh "$out.new/Mirra-Connect.exe"
fi
(cd "$out.new" && sha256sum Mirra-Connect.exe THIRD-PARTY-NOTICES.txt tov-connect.spdx.json >SHA256SUMS)
rm -rf "$out"
mv "$out.new" "$out"
echo "release.sh: $out/"
cat "$out/SHA256SUMS"
