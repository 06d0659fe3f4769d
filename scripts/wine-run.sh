#!/usr/bin/env bash
# Runs a Windows program under Wine: the cross build's test emulator.
# The Wine prefix lives in the build tree; one Xvfb display and one
# persistent wineserver serve every test of the run.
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
(
  flock 9
  if ! xdpyinfo -display "$DISPLAY" >/dev/null 2>&1; then
    nohup Xvfb "$DISPLAY" -screen 0 1920x1080x24 -noreset -nolisten tcp >/dev/null 2>&1 9>&- &
    for _ in $(seq 50); do xdpyinfo -display "$DISPLAY" >/dev/null 2>&1 && break; sleep 0.1; done
  fi
  if [ ! -f "$WINEPREFIX/.tovc-ready" ]; then
    wine wineboot -i >/dev/null 2>&1 9>&- || true
    wine winecfg /v win10 >/dev/null 2>&1 9>&- || true
    # The server that made the prefix is not persistent; let it end, so
    # that the persistent one below takes its place.
    timeout 60 wineserver -w 9>&- || true
    touch "$WINEPREFIX/.tovc-ready"
  fi
  # wineserver -p starts a server only when none runs (status 2 otherwise).
  # The first program of a new server starts the prefix's services, which
  # live as long as the server: start them here, or they inherit the test's
  # output and CTest waits for it until the test times out.
  if wineserver -p >/dev/null 2>&1 9>&-; then
    wine wineboot >/dev/null 2>&1 9>&- || true
  fi
) 9>"$root/.wine-run.lock"
exec wine "$exe" "$@"
