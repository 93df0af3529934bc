#!/usr/bin/env bash
# Starts the client on the demo brand; the demo portal (when present) is started first
# and stopped when the client exits. Without a display the client runs under Xvfb.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"; [ $# -gt 0 ] && shift
PORTAL_PID=""
cleanup() { [ -n "$PORTAL_PID" ] && kill "$PORTAL_PID" 2>/dev/null || true; }
trap cleanup EXIT
if [ -x "$ROOT/tools/demo-portal/serve.sh" ]; then
    "$ROOT/tools/demo-portal/serve.sh" --quiet &
    PORTAL_PID=$!
    # The client loads the portal's start page at once: wait until the portal answers.
    for _ in $(seq 50); do
        curl -fs -o /dev/null http://localhost:18765/versions/version-win && break
        kill -0 "$PORTAL_PID" 2>/dev/null || { PORTAL_PID=""; break; }
        sleep 0.1
    done
fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    "$BUILD/bin/TessaroClient" "$@"
else
    xvfb-run -a -s "-screen 0 1600x1200x24" "$BUILD/bin/TessaroClient" "$@"
fi
