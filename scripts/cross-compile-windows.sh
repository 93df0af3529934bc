#!/usr/bin/env bash
# Compiles the Qt-free Windows sources with mingw-w64, so the Windows code paths keep building.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="${1:-$ROOT/build-windows}"
mkdir -p "$OUT"
CXX=x86_64-w64-mingw32-g++-posix
command -v "$CXX" >/dev/null || CXX=x86_64-w64-mingw32-g++
FLAGS=(-std=c++17 -Wall -Wextra -Werror -O2 -I"$ROOT")
"$CXX" "${FLAGS[@]}" -c "$ROOT/platform/PlatformWin.cpp" -o "$OUT/PlatformWin.o"
if [ -x "$ROOT/launcher/cross-compile.sh" ]; then
    "$ROOT/launcher/cross-compile.sh" "$OUT"
fi
echo "windows sources compiled into $OUT"
