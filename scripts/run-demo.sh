#!/usr/bin/env bash
# Starts the client on the demo brand; the demo portal (when present) is started first
# and stopped when the client exits. Without a display the client runs under Xvfb.
#
# Beside the stand-in lab machines the portal offers "This computer": a real X2Go session
# on a private X2Go server on loopback (its own user, key and sshd), set up here and
# removed again when the demo ends. It needs root and the X2Go packages; turn it off with
# --no-real-desktop (or TESSARO_DEMO_REAL_DESKTOP=0).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"; [ $# -gt 0 ] && shift
REAL_DESKTOP="${TESSARO_DEMO_REAL_DESKTOP:-1}"
ARGS=()
for arg in "$@"; do
    case "$arg" in
        --no-real-desktop) REAL_DESKTOP=0 ;;
        *) ARGS+=("$arg") ;;
    esac
done
PORTAL_PID=""
SERVER_DIR="$BUILD/demo-x2go-server"
SERVER_SCRIPT="$ROOT/x2gosession/testing/local-x2go-server.sh"
SERVER_UP=0
cleanup() {
    [ -n "$PORTAL_PID" ] && kill "$PORTAL_PID" 2>/dev/null || true
    [ "$SERVER_UP" = 1 ] && "$SERVER_SCRIPT" down "$SERVER_DIR" || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

CLIENT_DIR="$BUILD/bin"
PORTAL_ARGS=(--quiet)
if [ "$REAL_DESKTOP" != 0 ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "demo: no real desktop (setting up the local X2Go server needs root)" >&2
    elif [ ! -x "$BUILD/x2gosession/stage/x2goclient" ] || [ ! -x /usr/bin/x2gostartagent ] || ! dpkg -s python3-x2go >/dev/null 2>&1; then
        echo "demo: no real desktop (needs the session program built and x2goserver, python3-x2go installed)" >&2
    else
        # A leftover of a demo that was killed goes first.
        "$SERVER_SCRIPT" down "$SERVER_DIR" || true
        if "$SERVER_SCRIPT" up "$SERVER_DIR" > /dev/null; then
            SERVER_UP=1
            PORTAL_ARGS+=(--real-desktop "$SERVER_DIR/server.env")
            # The client starts <its directory>/x2goclient. In the demo that is a small switch:
            # the real session program for the real desktop, the stand-in for the made-up machines.
            CLIENT_DIR="$BUILD/demo-program"
            mkdir -p "$CLIENT_DIR"
            cp -f "$BUILD/bin/TessaroClient" "$CLIENT_DIR/TessaroClient"
            [ -x "$BUILD/bin/TessaroClientUninstaller" ] && cp -f "$BUILD/bin/TessaroClientUninstaller" "$CLIENT_DIR/"
            cat > "$CLIENT_DIR/x2goclient" <<SWITCH
#!/bin/sh
# Demo only: real X2Go sessions through the shipped session program, the rest through the stand-in.
for arg; do
    case "\$arg" in
        --session-conf=*) grep -q '^standin' "\${arg#--session-conf=}" 2>/dev/null || exec "$BUILD/x2gosession/stage/x2goclient" "\$@" ;;
    esac
done
exec "$BUILD/bin/x2goclient" "\$@"
SWITCH
            chmod 755 "$CLIENT_DIR/x2goclient"
            echo "demo: \"This computer\" is a real X2Go session on a private local server" >&2
        else
            echo "demo: no real desktop (the local X2Go server did not come up)" >&2
            "$SERVER_SCRIPT" down "$SERVER_DIR" || true
        fi
    fi
fi

if [ -x "$ROOT/tools/demo-portal/serve.sh" ]; then
    "$ROOT/tools/demo-portal/serve.sh" "${PORTAL_ARGS[@]}" &
    PORTAL_PID=$!
    # The client loads the portal's start page at once: wait until the portal answers.
    for _ in $(seq 50); do
        curl -fs -o /dev/null http://localhost:18765/versions/version-win && break
        kill -0 "$PORTAL_PID" 2>/dev/null || { PORTAL_PID=""; break; }
        sleep 0.1
    done
fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "demo: the client opens on display ${DISPLAY:-}${WAYLAND_DISPLAY:+ (Wayland: $WAYLAND_DISPLAY)}" >&2
    "$CLIENT_DIR/TessaroClient" "${ARGS[@]}"
else
    # No screen here: a virtual one nobody sees, named so that it can be looked at or served
    # by a VNC server. The line printed works as it stands: the screen only lets in programs
    # that bring its key, the XAUTHORITY file xvfb-run made. It has no window manager, so the
    # real desktop's X2Go agent goes full-screen there.
    xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" sh -c '
        echo "demo: no display set; the client runs on a virtual screen (Xvfb, 1600x1200, no window manager)" >&2
        echo "demo: to look at it: DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY import -window root shot.png" >&2
        exec "$@"' sh "$CLIENT_DIR/TessaroClient" "${ARGS[@]}"
fi
