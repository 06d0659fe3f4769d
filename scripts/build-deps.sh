#!/usr/bin/env bash
# build-deps.sh <windows|linux>: builds the third-party libraries that Debian
# lacks for a target (Mbed TLS 3.6, libdatachannel with the libjuice, libsrtp,
# usrsctp and plog it pins, and for Windows libjpeg-turbo) from the source
# archives in ../shared/deps into a cache outside the source tree, and prints
# the installed prefix. The cache key is the archives' checksums, the
# compiler and this script, so a second run builds nothing.
#
# Settings: TOVC_DEPS_DIR (the archives; default ../shared/deps beside the
# project), TOVC_DEPS_CACHE (default ~/.cache/tovc-deps), TOVC_JOBS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-}
case $target in
  windows | linux) ;;
  *) echo "usage: build-deps.sh windows|linux" >&2; exit 2 ;;
esac

deps=${TOVC_DEPS_DIR:-$root/../shared/deps}
if [ ! -f "$deps/SHA256SUMS" ]; then
  echo "build-deps: the library source archives are missing: no $deps/SHA256SUMS." >&2
  echo "build-deps: put the archives there (see the README) or name their folder with TOVC_DEPS_DIR." >&2
  exit 3
fi
deps=$(cd "$deps" && pwd)
cache=${TOVC_DEPS_CACHE:-$HOME/.cache/tovc-deps}
jobs=${TOVC_JOBS:-$(nproc)}

if [ "$target" = windows ]; then
  cc=x86_64-w64-mingw32-gcc-posix
  cxx=x86_64-w64-mingw32-g++-posix
else
  cc=gcc
  cxx=g++
fi
key=$( {
  cat "$deps/SHA256SUMS"
  "$cxx" --version | head -1
  cat "$0"
} | sha256sum | cut -c1-16)
prefix=$cache/$target-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

log() { echo "build-deps: $*" >&2; }
log "verifying the archives' checksums"
(cd "$deps" && sha256sum --quiet -c SHA256SUMS) >&2 || {
  log "checksum mismatch in $deps: refusing to build from these archives"
  exit 3
}

work=$(mktemp -d "$cache/.work-$target-XXXXXX" 2>/dev/null || { mkdir -p "$cache" && mktemp -d "$cache/.work-$target-XXXXXX"; })
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix"

unpack() {  # unpack <archive stem> <destination>
  mkdir -p "$2"
  tar -xzf "$deps/$1.tar.gz" -C "$work"
  cp -a "$work/$1/." "$2/"
  rm -rf "${work:?}/$1"
}

common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
  -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_C_COMPILER_LAUNCHER=
  -DCMAKE_CXX_COMPILER_LAUNCHER=)
if [ "$target" = windows ]; then
  tc=$work/toolchain.cmake
  cat >"$tc" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
  common+=(-DCMAKE_TOOLCHAIN_FILE="$tc")
fi

build() {  # build <name> <source> <cmake options…>
  local name=$1 src=$2
  shift 2
  log "building $name"
  local started=$SECONDS
  cmake -S "$src" -B "$work/build-$name" "${common[@]}" "$@" >"$work/$name.log" 2>&1 &&
    cmake --build "$work/build-$name" -j "$jobs" >>"$work/$name.log" 2>&1 &&
    cmake --install "$work/build-$name" >>"$work/$name.log" 2>&1 || {
    tail -40 "$work/$name.log" >&2
    log "$name failed to build"
    exit 1
  }
  log "$name built in $((SECONDS - started)) s"
}

# Mbed TLS, with DTLS-SRTP switched on in its own configuration header so
# that every user compiles against one configuration.
unpack mbedtls-3.6.6 "$work/mbedtls"
unpack mbedtls-framework-dff9da0 "$work/mbedtls/framework"
python3 "$work/mbedtls/scripts/config.py" -f "$work/mbedtls/include/mbedtls/mbedtls_config.h" set MBEDTLS_SSL_DTLS_SRTP
build mbedtls "$work/mbedtls" -DENABLE_PROGRAMS=OFF -DENABLE_TESTING=OFF \
  -DMBEDTLS_FATAL_WARNINGS=OFF

# libdatachannel with the exact submodules it pins.
unpack libdatachannel-0.24.5 "$work/libdatachannel"
unpack libjuice-3c40a35 "$work/libdatachannel/deps/libjuice"
unpack libsrtp-24b3bf8 "$work/libdatachannel/deps/libsrtp"
unpack usrsctp-fec583d "$work/libdatachannel/deps/usrsctp"
unpack plog-94899e0 "$work/libdatachannel/deps/plog"
build libdatachannel "$work/libdatachannel" -DUSE_MBEDTLS=ON -DNO_WEBSOCKET=ON \
  -DNO_EXAMPLES=ON -DNO_TESTS=ON -DENABLE_WARNINGS_AS_ERRORS=OFF \
  -DBUILD_WITH_WARNINGS=OFF -DINSTALL_DEPS_LIBS=ON -DMbedTLS_ROOT="$prefix"

# libjpeg-turbo with its SIMD (nasm) for Windows; Linux uses Debian's.
if [ "$target" = windows ]; then
  unpack libjpeg-turbo-3.1.4.1 "$work/libjpeg-turbo"
  build libjpeg-turbo "$work/libjpeg-turbo" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_TURBOJPEG=ON -DWITH_JPEG8=OFF -DREQUIRE_SIMD=ON
fi

touch "$prefix/.complete"
log "libraries for $target in $prefix"
echo "$prefix"
