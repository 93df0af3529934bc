#!/usr/bin/env bash
# Checks the Debian package of this build.
#   check-package.sh build            cpack, lintian, dpkg-deb -x into the work directory
#   check-package.sh client           the unpacked client, its desktop entry, metadata and icons
#   check-package.sh session-program  the session program beside the client (skipped, exit 77,
#                                     while the source tree has no x2gosession/ folder)
set -euo pipefail
: "${TESSARO_BUILD_DIR:?}" "${TESSARO_SOURCE_DIR:?}" "${TESSARO_PACKAGE_WORK:?}" "${TESSARO_CPACK:?}"
: "${TESSARO_PACKAGE_NAME:?}" "${TESSARO_APP_ID:?}" "${TESSARO_INSTALL_DIR:?}" "${TESSARO_DISPLAY_NAME:?}"
WORK="$TESSARO_PACKAGE_WORK"
ROOT="$WORK/root"
PROGRAM_DIR="$ROOT/usr/$TESSARO_INSTALL_DIR"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Warnings lintian may give for this package, each with the reason it stays. Today it gives none;
# its informational tags are not checked: hardening-no-bindnow and binary-has-unneeded-section
# (the development build is not linked with Debian's flags; `scripts/setup.sh package` uses
# dpkg-buildflags), and spelling-error-in-binary for the log text "ssl errors occured", which
# log readers search for as it stands.
declare -A EXPLAINED_WARNINGS=(
    # The program directory holds the client and the programs it starts from beside itself
    # (session program, update launcher); only the link in /usr/bin is meant to be run directly.
    [executable-in-usr-lib]=1
)

# Runs a program of the unpacked tree with its own HOME, TMPDIR and XDG_RUNTIME_DIR, and no display.
run_unpacked() {
    local home="$WORK/home" tmp="$WORK/tmp"
    rm -rf "$home" "$tmp" && mkdir -p "$home" "$tmp" && chmod 700 "$tmp"
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" TMPDIR="$tmp" XDG_RUNTIME_DIR="$tmp" "$@"
}

build() {
    rm -rf "$WORK" && mkdir -p "$WORK"
    (cd "$TESSARO_BUILD_DIR" && "$TESSARO_CPACK" -G DEB -B "$WORK/cpack" > "$WORK/cpack.log" 2>&1) \
        || { cat "$WORK/cpack.log" >&2; fail "cpack could not build the package"; }
    local debs=("$WORK"/cpack/"$TESSARO_PACKAGE_NAME"_*.deb)
    [ -f "${debs[0]}" ] || fail "no package in $WORK/cpack"
    cp "${debs[0]}" "$WORK/package.deb"
    echo "package: $(basename "${debs[0]}")"

    lintian --tag-display-limit 0 "$WORK/package.deb" > "$WORK/lintian.log" 2>&1 || true
    cat "$WORK/lintian.log"
    if grep -q '^E: ' "$WORK/lintian.log"; then fail "lintian reports errors"; fi
    while read -r tag; do
        [ -n "$tag" ] || continue
        [ -n "${EXPLAINED_WARNINGS[$tag]:-}" ] || fail "lintian warning $tag is not explained"
    done < <(sed -n 's/^W: [^ ]* [^ ]*: \([^ ]*\).*/\1/p' "$WORK/lintian.log" | sort -u)

    local depends
    depends="$(dpkg-deb -f "$WORK/package.deb" Depends)"
    echo "Depends: $depends"
    for dep in libqt5webkit5 libqt5widgets5 libqt5network5 python3-x2go nxproxy; do
        [[ ",$depends," =~ [,\ ]$dep[\ ,\(] ]] || fail "the package does not depend on $dep"
    done
    # The X2Go library only in the versions the session program was tested with.
    [[ "$depends" == *"python3-x2go (>= 0.6.1.3), python3-x2go (<< 0.6.1.3.~)"* ]] \
        || fail "the package does not bound python3-x2go to the tested versions"
    [ "$(dpkg-deb -f "$WORK/package.deb" Package)" = "$TESSARO_PACKAGE_NAME" ] || fail "package name"

    mkdir -p "$ROOT"
    dpkg-deb -x "$WORK/package.deb" "$ROOT"
    dpkg-deb -c "$WORK/package.deb" > "$WORK/contents.txt"
}

client() {
    [ -x "$PROGRAM_DIR/TessaroClient" ] || fail "no client in $PROGRAM_DIR"
    [ -x "$PROGRAM_DIR/TessaroClientUninstaller" ] || fail "no launcher in $PROGRAM_DIR"
    [ ! -e "$PROGRAM_DIR/x2goclient_standin" ] || fail "the stand-in session program is installed"
    [ -L "$ROOT/usr/bin/$TESSARO_PACKAGE_NAME" ] || fail "no link /usr/bin/$TESSARO_PACKAGE_NAME"

    # Started through the link on PATH, as a user would: it answers without a display and finds
    # the launcher in its own program directory, not in the build tree.
    local out
    out="$(run_unpacked "$ROOT/usr/bin/$TESSARO_PACKAGE_NAME" --version)" || fail "--version exits non-zero"
    echo "$out"
    grep -qx "$TESSARO_DISPLAY_NAME [0-9.]*" <<<"$out" || fail "--version names no version"
    grep -qx "launcher: $PROGRAM_DIR/TessaroClientUninstaller" <<<"$out" || fail "launcher not found beside the client"
    grep -q "^session program: $PROGRAM_DIR/x2goclient" <<<"$out" || fail "session program looked up elsewhere"
    [ -z "$(ls -A "$WORK/home")" ] || fail "--version wrote into the home directory"
    out="$(run_unpacked "$ROOT/usr/bin/$TESSARO_PACKAGE_NAME" --help)" || fail "--help exits non-zero"
    grep -q -- "--skip-update" <<<"$out" || fail "--help lists no options"

    local desktop="$ROOT/usr/share/applications/$TESSARO_APP_ID.desktop"
    desktop-file-validate "$desktop" || fail "desktop entry does not validate"
    grep -qx "Exec=$TESSARO_PACKAGE_NAME" "$desktop" || fail "desktop entry does not start the command on PATH"
    appstreamcli validate --no-net --pedantic "$ROOT/usr/share/metainfo/$TESSARO_APP_ID.metainfo.xml" \
        || fail "AppStream metadata does not validate"
    for size in 16 22 24 32 48 64 128 256; do
        local png="$ROOT/usr/share/icons/hicolor/${size}x${size}/apps/$TESSARO_APP_ID.png"
        [ -f "$png" ] || fail "no ${size}x${size} icon"
        file "$png" | grep -q "PNG image data, $size x $size" || fail "$png is not a ${size}x${size} PNG"
    done
    echo "client checks passed"
}

session_program() {
    if [ ! -d "$TESSARO_SOURCE_DIR/x2gosession" ]; then
        echo "SKIPPED: the source tree has no x2gosession/ folder, so the package has no session program yet"
        exit 77
    fi
    [ -x "$PROGRAM_DIR/x2goclient" ] || fail "no session program in $PROGRAM_DIR"
    local out
    out="$(run_unpacked "$ROOT/usr/bin/$TESSARO_PACKAGE_NAME" --version)" || fail "--version exits non-zero"
    grep -qx "session program: $PROGRAM_DIR/x2goclient" <<<"$out" || fail "session program not found beside the client"
    echo "session program checks passed"
}

case "${1:-}" in
    build) build ;;
    client) client ;;
    session-program) session_program ;;
    *) echo "usage: $0 build|client|session-program" >&2; exit 2 ;;
esac
