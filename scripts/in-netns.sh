#!/usr/bin/env bash
# Runs a command in a network namespace of its own, so that nothing a test
# starts can reach or be reached from outside: loopback only, or with
# --routed also a veth pair (both ends inside) with private addresses and a
# default route through it. Firefox needs the latter: it gathers no loopback
# candidates and counts a machine without a default route as offline. The
# namespace forwards nothing, so a packet for any other address ends at the
# pair's far end.
set -euo pipefail
setup='ip link set lo up'
if [ "${1:-}" = --routed ]; then
  shift
  setup+=' && ip link add tovc0 type veth peer name tovc1 &&
    ip addr add 10.231.0.1/24 dev tovc0 && ip addr add 10.231.0.2/24 dev tovc1 &&
    ip link set tovc0 up && ip link set tovc1 up &&
    ip route add default via 10.231.0.2 dev tovc0'
fi
inner="$setup && exec \"\$@\""
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net -- bash -c "$inner" bash "$@"
fi
exec unshare --map-root-user --net -- bash -c "$inner" bash "$@"
