#!/bin/sh
# Runs a test in a network namespace of its own, with nothing but loopback: the brand's
# fixed ports (the demo portal's 18765 and its update server) are then the test's own,
# whatever else on this machine listens on them, and no client the test starts reaches
# another program's server there. Needs root; without it the test is skipped (exit 77).
#
#   in-private-network.sh [--own-resolver] <program> [<argument>...]
#
# --own-resolver: the namespace's resolver configuration names 127.0.0.1 only (a mount
# namespace of its own sees that file over /etc/resolv.conf), so every name look-up of the
# program goes to the test's own name server there (tests/support/RecordingResolver).
if [ "$(id -u)" != 0 ]; then
    echo "skipped: a private network namespace needs root" >&2
    exit 77
fi
if ! unshare -n true 2>/dev/null; then
    echo "skipped: no private network namespace available (unshare -n failed)" >&2
    exit 77
fi
if [ "$1" = "--own-resolver" ]; then
    shift
    if ! unshare -n -m true 2>/dev/null; then
        echo "skipped: no private mount namespace available (unshare -m failed)" >&2
        exit 77
    fi
    resolver_conf=$(mktemp)
    trap 'rm -f "$resolver_conf"' EXIT
    echo "nameserver 127.0.0.1" > "$resolver_conf"
    chmod 644 "$resolver_conf"
    unshare -n -m sh -c 'mount --make-rprivate / && mount --bind "$0" /etc/resolv.conf && ip link set lo up && exec "$@"' \
        "$resolver_conf" "$@"
    exit $?
fi
exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
