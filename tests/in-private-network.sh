#!/bin/sh
# Runs a test in a network namespace of its own, with nothing but loopback: the brand's
# fixed ports (the demo portal's 18765 and its update server) are then the test's own,
# whatever else on this machine listens on them, and no client the test starts reaches
# another program's server there. Needs root; without it the test is skipped (exit 77).
#
#   in-private-network.sh <program> [<argument>...]
if [ "$(id -u)" != 0 ]; then
    echo "skipped: a private network namespace needs root" >&2
    exit 77
fi
if ! unshare -n true 2>/dev/null; then
    echo "skipped: no private network namespace available (unshare -n failed)" >&2
    exit 77
fi
exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
