#!/usr/bin/env bash
# The main job, end to end on this machine: builds the agent, starts the dev
# broker with its technician console on 127.0.0.1:8790, and runs the agent.
# Open the printed address in a browser and start a session there; on a
# desktop the agent opens its window (type the code there), without one it
# runs in the terminal.
#
#   scripts/demo.sh          interactive (a person drives the console page)
#   scripts/demo.sh --auto   headless Chromium drives the console page and
#                            prints what happened (also when stdin is not a
#                            terminal)
#
# Everything started here is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
port=8790
auto=0
if [[ "${1:-}" == "--auto" || ! -t 0 ]]; then auto=1; fi

scripts/install-deps.sh
# Only what the demonstration runs: the agent (tests and benchmarks are the
# test command's).
TOVC_NATIVE_DEPS=0 scripts/build.sh --configure-only default
CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1 cmake --build build/default --target tov-connect

agent=$root/build/default/agent/cmd/tov-connect/tov-connect
key=$root/build/default/devbroker/broker-key.pem
for f in "$agent" "$key"; do
  [[ -e "$f" ]] || { echo "demo: $f is missing after the build" >&2; exit 1; }
done
if [[ ! -d tools/devbroker/node_modules ]]; then
  (cd tools/devbroker && npm ci --no-audit --no-fund >/dev/null)
fi

if (( auto )); then
  echo "demo: driving the technician console in headless Chromium…"
  shot=$root/build/default/demo-console.png
  run=(node tools/devbroker/e2e.js --agent "$agent" --key "$key" --port "$port" --screenshot "$shot")
  if [[ -n "${DISPLAY:-}" ]]; then
    exec "${run[@]}"
  fi
  # No desktop here: share a private Xvfb screen with something on it, and
  # let the technician work it (pointer, clicks, keys, text).
  exec scripts/with-xvfb.sh bash -c 'xsetroot -solid "#2f6f9f" && "$@"' demo "${run[@]}" --desktop
fi

node tools/devbroker/broker.js --key "$key" --port "$port" &
broker=$!
trap 'kill "$broker" 2>/dev/null; wait "$broker" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
echo
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  # The customer's window; it falls back to the terminal when it can't open.
  echo "Technician console: http://127.0.0.1:$port/  (start a session there and type its code into the"
  echo "Mirra Connect window; close the window to finish)"
  echo
  "$agent" || true
else
  echo "Technician console: http://127.0.0.1:$port/  (start a session there and type its code below)"
  echo
  "$agent" --console || true
fi
