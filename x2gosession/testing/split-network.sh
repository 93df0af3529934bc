#!/bin/sh
# Two network namespaces joined by one link, so that a test can take the link away and give
# it back while a session runs: this namespace is the client's side, a new one the server's.
#
#   split-network.sh up <state-dir>            make the server's namespace and the link; prints
#                                              SERVER_ADDRESS=, CLIENT_ADDRESS=, NETNS_PID=
#   split-network.sh run <state-dir> CMD...    run CMD in the server's namespace
#   split-network.sh cut <state-dir>           the link goes dead (packets are dropped, as on a
#                                              lost Wi-Fi: nothing tells either end)
#   split-network.sh restore <state-dir>       the link comes back
#   split-network.sh down <state-dir>          remove the namespace and the link
#
# Needs root. Run it in a private network namespace of its own (unshare -n): "up" refuses a
# namespace that has any interface but loopback, so it never touches a real network.
set -eu

die() { echo "split-network: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || die "needs root"
cmd=${1:-}; dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || die "usage: $0 up|run|cut|restore|down <state-dir> [CMD...]"

CLIENT_IF=tsnet-client
SERVER_IF=tsnet-server
CLIENT_ADDRESS=10.213.47.1
SERVER_ADDRESS=10.213.47.2

holder() {
    [ -s "$dir/netns.pid" ] || die "no server namespace in $dir"
    pid=$(cat "$dir/netns.pid")
    # Only our own holder: it runs in the namespace this script made.
    [ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" = "$(cat "$dir/netns.id")" ] || die "the server namespace is gone"
    echo "$pid"
}

case "$cmd" in
up)
    others=$(ip -o link show | awk -F': ' '{print $2}' | grep -v '^lo$' || true)
    [ -z "$others" ] || die "this network namespace has interfaces besides loopback ($others); run it under unshare -n"
    ip link set lo up
    mkdir -p "$dir"; chmod 700 "$dir"
    # The server's namespace lives as long as this holder (and whatever runs in it).
    unshare -n sh -c 'ip link set lo up; exec sleep infinity' </dev/null >/dev/null 2>&1 &
    pid=$!
    i=0
    until [ "$(readlink /proc/$pid/ns/net 2>/dev/null)" != "$(readlink /proc/self/ns/net)" ]; do
        i=$((i+1)); [ $i -lt 100 ] || die "the server namespace did not come up"
        sleep 0.02
    done
    echo "$pid" > "$dir/netns.pid"
    readlink "/proc/$pid/ns/net" > "$dir/netns.id"
    ip link add "$CLIENT_IF" type veth peer name "$SERVER_IF" netns "$pid"
    ip addr add "$CLIENT_ADDRESS/30" dev "$CLIENT_IF"
    ip link set "$CLIENT_IF" up
    nsenter -t "$pid" -n ip addr add "$SERVER_ADDRESS/30" dev "$SERVER_IF"
    nsenter -t "$pid" -n ip link set "$SERVER_IF" up
    {
        echo "SERVER_ADDRESS=$SERVER_ADDRESS"
        echo "CLIENT_ADDRESS=$CLIENT_ADDRESS"
        echo "NETNS_PID=$pid"
    } | tee "$dir/network.env"
    ;;
run)
    pid=$(holder)
    shift 2
    exec nsenter -t "$pid" -n "$@"
    ;;
cut)
    # The server's end goes down: the client's end keeps its address and route but loses its
    # carrier, so what the client sends is dropped without an answer, and so is the server's.
    pid=$(holder)
    nsenter -t "$pid" -n ip link set "$SERVER_IF" down
    ;;
restore)
    pid=$(holder)
    nsenter -t "$pid" -n ip link set "$SERVER_IF" up
    nsenter -t "$pid" -n ip addr replace "$SERVER_ADDRESS/30" dev "$SERVER_IF"
    ;;
down)
    [ -d "$dir" ] || exit 0
    if pid=$(holder 2>/dev/null); then
        kill "$pid" 2>/dev/null || true
    fi
    ip link del "$CLIENT_IF" 2>/dev/null || true
    rm -rf "$dir"
    ;;
*) die "unknown command $cmd" ;;
esac
