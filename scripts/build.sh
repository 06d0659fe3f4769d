#!/usr/bin/env bash
# build.sh [--configure-only] [preset …]: configures (once) and builds each
# preset incrementally (default: the Linux developer build). Build folders
# are build/<preset>.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# ccache hits across clones and build folders.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
jobs=${TOVC_JOBS:-$(nproc)}
configure_only=false
if [ "${1:-}" = --configure-only ]; then
  configure_only=true
  shift
fi
[ $# -gt 0 ] || set -- default
# The Windows build's libraries come from the source archives, built once
# per machine into a cache outside the tree. The default build takes the
# native ones too when the archives are there (for the libdatachannel
# transport and its tests); without them, or with TOVC_NATIVE_DEPS=0, it
# builds as before.
deps_option() {  # deps_option <preset>
  local prefix
  case $1 in
    windows)
      prefix=$(scripts/build-deps.sh windows) || exit 1
      echo "-DTOVC_DEPS_PREFIX=$prefix"
      ;;
    default)
      [ "${TOVC_NATIVE_DEPS:-1}" = 1 ] || return 0
      [ -f "${TOVC_DEPS_DIR:-$root/../shared/deps}/SHA256SUMS" ] || return 0
      prefix=$(scripts/build-deps.sh linux) || exit 1
      echo "-DTOVC_DEPS_PREFIX=$prefix"
      ;;
  esac
}
for preset in "$@"; do
  deps=$(deps_option "$preset") || exit 1
  cache="build/$preset/CMakeCache.txt"
  if [ ! -f "$cache" ]; then
    mkdir -p build
    cmake --preset "$preset" $deps >"build/$preset.configure.log" 2>&1 || { cat "build/$preset.configure.log"; exit 1; }
  elif [ -n "$deps" ] && ! grep -qx "TOVC_DEPS_PREFIX:PATH=${deps#-DTOVC_DEPS_PREFIX=}" "$cache"; then
    cmake "build/$preset" $deps >"build/$preset.configure.log" 2>&1 || { cat "build/$preset.configure.log"; exit 1; }
  fi
  $configure_only || cmake --build "build/$preset" -j "$jobs"
done
