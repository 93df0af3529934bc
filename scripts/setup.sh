#!/usr/bin/env bash
# One installer for everything: Debian packages, build, tests, demo.
#   scripts/setup.sh deps    install the Debian packages (idempotent)
#   scripts/setup.sh build   deps + build the demo-brand client and tests
#   scripts/setup.sh test    build + run every test (and the Windows cross-compile)
#   scripts/setup.sh run     build what the demo runs + start the demo portal and the client on it
#                            (--no-real-desktop: without the real local X2Go session)
#   scripts/setup.sh package deps + the Debian package of the default brand in build-package/
#                            (another brand: TESSARO_BRAND_DIR=<dir> scripts/setup.sh package)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TESSARO_BUILD_DIR:-$ROOT/build}"
JOBS="${TESSARO_JOBS:-$(nproc)}"

install_deps() {
    mapfile -t packages < <(grep -v '^\s*#' "$ROOT/scripts/packages.txt" | grep -v '^\s*$')
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo apt-get update
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}

# Only the shipped programs: no tests, benchmarks or developer tools.
SHIPPED_ONLY=(-DTESSARO_BUILD_TESTS=OFF -DTESSARO_BUILD_BENCH=OFF -DTESSARO_BUILD_TOOLS=OFF)

configure() {
    cmake -S "$ROOT" -B "$BUILD" -DTESSARO_BRAND_DIR="$ROOT/resources/brands/demo" -DCMAKE_BUILD_TYPE=RelWithDebInfo
}

build() {
    configure
    cmake --build "$BUILD" -j "$JOBS"
}

# What the demo starts: the client, its update launcher, the stand-in and the real session program.
build_demo() {
    configure
    cmake --build "$BUILD" -j "$JOBS" --target TessaroClient TessaroClientUninstaller x2goclient_standin x2gosession
}

run_tests() {
    # The default brand must build too; it is what ships.
    cmake -S "$ROOT" -B "$BUILD-default" "${SHIPPED_ONLY[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$BUILD-default" -j "$JOBS"
    "$ROOT/scripts/cross-compile-windows.sh" "$BUILD-windows"
    (cd "$BUILD" && ctest --output-on-failure -j "$JOBS" --timeout 600)
}

build_package() {
    local out="${TESSARO_PACKAGE_BUILD_DIR:-$ROOT/build-package}"
    local brand="${TESSARO_BRAND_DIR:-$ROOT/resources/brands/harbent}"
    # Debian's build flags (hardening among them) for the shipped programs.
    CFLAGS="" CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
        cmake -S "$ROOT" -B "$out" "${SHIPPED_ONLY[@]}" -DCMAKE_BUILD_TYPE=Release \
              -DTESSARO_BRAND_DIR="$brand"
    cmake --build "$out" -j "$JOBS"
    (cd "$out" && cpack -G DEB)
    ls "$out"/*.deb
}

run_demo() {
    exec "$ROOT/scripts/run-demo.sh" "$BUILD" "$@"
}

cmd="${1:-build}"
case "$cmd" in
    deps) install_deps ;;
    build) install_deps; build ;;
    test) install_deps; build; run_tests ;;
    run) install_deps; build_demo; run_demo "${@:2}" ;;
    package) install_deps; build_package ;;
    *) echo "usage: $0 deps|build|test|run|package" >&2; exit 2 ;;
esac
