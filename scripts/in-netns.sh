#!/usr/bin/env bash
# Runs a command in a network namespace of its own that has only loopback,
# so that nothing a test starts can reach or be reached from outside.
set -euo pipefail
inner='ip link set lo up && exec "$@"'
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net -- bash -c "$inner" bash "$@"
fi
exec unshare --map-root-user --net -- bash -c "$inner" bash "$@"
