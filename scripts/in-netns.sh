#!/usr/bin/env bash
# Runs a command in a network namespace of its own, so that nothing a test
# starts can reach or be reached from outside: loopback only, or with
# --routed also a veth pair (both ends inside) with private addresses and a
# default route through it. Firefox needs the latter: it gathers no loopback
# candidates and counts a machine without a default route as offline. The
# namespace forwards nothing, and whatever is sent out through the pair is
# refused at once, so that nothing waits for an answer (Firefox's shutdown
# waited five seconds for its DNS queries).
set -euo pipefail
setup='ip link set lo up'
if [ "${1:-}" = --routed ]; then
  shift
  setup+=' && ip link add tovc0 type veth peer name tovc1 &&
    ip addr add 10.231.0.1/24 dev tovc0 && ip addr add 10.231.0.2/24 dev tovc1 &&
    ip link set tovc0 up && ip link set tovc1 up &&
    ip route add default via 10.231.0.2 dev tovc0 &&
    iptables -w -A OUTPUT -o tovc0 -j REJECT'
fi
inner="$setup && exec \"\$@\""
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net -- bash -c "$inner" bash "$@"
fi
exec unshare --map-root-user --net -- bash -c "$inner" bash "$@"
