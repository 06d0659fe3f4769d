#!/usr/bin/env bash
# build-deps.sh <windows|linux>: builds the third-party libraries that Debian
# lacks for a target (Mbed TLS 3.6, libdatachannel with the libjuice, libsrtp,
# usrsctp and plog it pins, and for Windows libjpeg-turbo and libsodium) from
# the source archives named in deps.lock.json into a cache outside the source
# tree, with their licence texts in <prefix>/licenses/<name>/, and prints the
# installed prefix. The cache key is the lock's entries for the target, the
# compiler and this script, so a second run builds nothing.
#
# scripts/deps.py takes each archive from ../shared/deps (or TOVC_DEPS_DIR)
# when it is there, else downloads it from upstream, and checks it against
# the lock. Settings: TOVC_DEPS_DIR, TOVC_DEPS_CACHE (default
# ~/.cache/tovc-deps), TOVC_JOBS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-}
case $target in
  windows | linux) ;;
  *) echo "usage: build-deps.sh windows|linux" >&2; exit 2 ;;
esac

deps_py=(python3 "$root/scripts/deps.py")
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
  "${deps_py[@]}" key "$target"
  "$cxx" --version | head -1
  cat "$0"
} | sha256sum | cut -c1-16)
prefix=$cache/$target-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

log() { echo "build-deps: $*" >&2; }
mkdir -p "$cache"
work=$(mktemp -d "$cache/.work-$target-XXXXXX")
trap 'rm -rf "$work"' EXIT
log "taking the archives and checking them against deps.lock.json"
"${deps_py[@]}" fetch "$target" "$work/src"
rm -rf "$prefix"
mkdir -p "$prefix"
"${deps_py[@]}" licenses "$target" "$work/src" "$prefix/licenses"

unpack() {  # unpack <archive stem> <destination>
  mkdir -p "$2"
  cp -a "$work/src/$1/." "$2/"
  rm -rf "${work:?}/src/$1"
}

# The scratch folder's random name stays out of the objects (__FILE__,
# debugging information).
cflags="-ffile-prefix-map=$work=/tovc-deps"
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
  -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_C_COMPILER_LAUNCHER=
  -DCMAKE_CXX_COMPILER_LAUNCHER= -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cflags")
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

step() {  # step <name> <command…>: its output goes to a log, shown on failure
  local name=$1 started=$SECONDS
  shift
  log "building $name"
  "$@" >"$work/$name.log" 2>&1 || {
    tail -40 "$work/$name.log" >&2
    log "$name failed to build"
    exit 1
  }
  log "$name built in $((SECONDS - started)) s"
}

cmake_build() {  # cmake_build <name> <source> <cmake options…>
  local name=$1 src=$2
  shift 2
  cmake -S "$src" -B "$work/build-$name" "${common[@]}" "$@" &&
    cmake --build "$work/build-$name" -j "$jobs" &&
    cmake --install "$work/build-$name"
}
build() { step "$1" cmake_build "$@"; }  # build <name> <source> <cmake options…>

# A library with a configure script, built in its source folder.
configure_build() {  # configure_build <source> <configure options…>
  local src=$1
  shift
  (cd "$src" && ./configure --prefix="$prefix" --disable-shared "$@" && make -j "$jobs" && make install)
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

# libjpeg-turbo with its SIMD (nasm) for Windows; Linux uses Debian's. Its
# version string carries a build label, by default the day it was built: the
# archive's commit instead, so that a rebuild on another day is the same.
if [ "$target" = windows ]; then
  unpack libjpeg-turbo-3.1.4.1 "$work/libjpeg-turbo"
  build libjpeg-turbo "$work/libjpeg-turbo" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_TURBOJPEG=ON -DWITH_JPEG8=OFF -DREQUIRE_SIMD=ON -DBUILD=9217719
fi

# libsodium for the Windows program's Ed25519, SHA-256 and random numbers
# (Linux uses OpenSSL): the minimal build has all of them. Its archive ships
# the generated configure script, so no autotools are needed.
if [ "$target" = windows ]; then
  unpack libsodium-1.0.22-RELEASE "$work/libsodium"
  step libsodium configure_build "$work/libsodium" --host=x86_64-w64-mingw32 --enable-minimal \
    CC="$cc" CFLAGS="-O3 $cflags"
fi

touch "$prefix/.complete"
log "libraries for $target in $prefix"
echo "$prefix"
