#!/usr/bin/env bash
# Runs a Windows program under Wine: the cross build's test emulator.
# The Wine prefix lives in the build tree; one Xvfb display and one
# persistent wineserver serve every test of the run.
#
# With TOVC_WINE_NETNS=1 (a test run inside its own network namespace) the
# program gets a wineserver of its own, started inside that namespace: Wine's
# sockets live in the wineserver, so the shared one would open them outside.
# Such runs take turns on a second prefix, and end their server when done;
# TOVC_WINE_PREFIX names another one (a test that needs a prefix of its own).
set -euo pipefail
exe=$1
shift
dir=$(cd "$(dirname "$exe")" && pwd)
root=$dir
while [ "$root" != / ] && [ ! -f "$root/CMakeCache.txt" ]; do root=$(dirname "$root"); done
[ -f "$root/CMakeCache.txt" ] || root=${TMPDIR:-/tmp}
export WINEPREFIX="$root/wineprefix"
export WINEDEBUG=-all
# A test may add overrides of its own in TOVC_WINE_DLL_OVERRIDES.
export WINEDLLOVERRIDES="mscoree,mshtml=${TOVC_WINE_DLL_OVERRIDES:+;$TOVC_WINE_DLL_OVERRIDES}"
export WINEARCH=win64
display_num=${TOVC_WINE_DISPLAY:-97}
export DISPLAY=":$display_num"
# Whatever starts under the lock and stays (Xvfb, the wineserver and its
# services) must not inherit the lock's descriptor, or it holds the lock.
start_display() {
  if ! xdpyinfo -display "$DISPLAY" >/dev/null 2>&1; then
    nohup Xvfb "$DISPLAY" -screen 0 1920x1080x24 -noreset -nolisten tcp >/dev/null 2>&1 9>&- &
    for _ in $(seq 50); do xdpyinfo -display "$DISPLAY" >/dev/null 2>&1 && break; sleep 0.1; done
  fi
}
make_prefix() {
  if [ ! -f "$WINEPREFIX/.tovc-ready" ]; then
    wine wineboot -i >/dev/null 2>&1 9>&- || true
    wine winecfg /v win10 >/dev/null 2>&1 9>&- || true
    # The server that made the prefix is not persistent; let it end, so
    # that the persistent one below takes its place.
    timeout 60 wineserver -w 9>&- || true
    touch "$WINEPREFIX/.tovc-ready"
  fi
}
if [ "${TOVC_WINE_NETNS:-}" = 1 ]; then
  export WINEPREFIX="${TOVC_WINE_PREFIX:-$root/wineprefix-netns}"
  exec 8>"$WINEPREFIX.lock"
  flock 8
  (flock 9; start_display) 9>"$root/.wine-run.lock"
  # A server left by an interrupted run lives in another namespace.
  wineserver -k >/dev/null 2>&1 8>&- || true
  wineserver -w 8>&- || true
  make_prefix
  status=0
  wine "$exe" "$@" 8>&- || status=$?
  # Ends the services the program's server started; they hold the output.
  wineserver -k >/dev/null 2>&1 8>&- || true
  wineserver -w 8>&- || true
  exit $status
fi
(
  flock 9
  start_display
  make_prefix
  # wineserver -p starts a server only when none runs (status 2 otherwise).
  # The first program of a new server starts the prefix's services, which
  # live as long as the server: start them here, or they inherit the test's
  # output and CTest waits for it until the test times out.
  if wineserver -p >/dev/null 2>&1 9>&-; then
    wine wineboot >/dev/null 2>&1 9>&- || true
  fi
) 9>"$root/.wine-run.lock"
exec wine "$exe" "$@"
