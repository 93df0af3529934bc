#!/bin/sh
# Runs a test in a private network namespace that has only loopback (as root; otherwise as it
# is, and the test skips itself): its fixed ports and test networks never meet another program's.
if [ "$(id -u)" = 0 ] && [ -z "${TESSARO_OWN_NETWORK:-}" ]; then
    export TESSARO_OWN_NETWORK=1
    exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
