#!/usr/bin/env bash
# Runs a command against a private Xvfb server (1920x1080, 24 bits), which
# is stopped afterwards. An existing TOVC_XVFB_SIZE overrides the size.
set -euo pipefail
size=${TOVC_XVFB_SIZE:-1920x1080x24}
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 "$size" -noreset -nolisten tcp +extension RANDR 3>"$fifo" >/dev/null 2>&1 &
xpid=$!
read -r display <"$fifo"
rm -f "$fifo"
trap 'kill $xpid 2>/dev/null; wait $xpid 2>/dev/null || true' EXIT
DISPLAY=":$display" "$@"
