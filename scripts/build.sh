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
for preset in "$@"; do
  if [ ! -f "build/$preset/CMakeCache.txt" ]; then
    mkdir -p build
    cmake --preset "$preset" >"build/$preset.configure.log" 2>&1 || { cat "build/$preset.configure.log"; exit 1; }
  fi
  $configure_only || cmake --build "build/$preset" -j "$jobs"
done
