#!/usr/bin/env bash
# Cross-compiles the Windows launcher, and the maintenance-program double its tests run
# under wine, with mingw-w64:  launcher/cross-compile.sh <outdir>
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
OUT="${1:?usage: $0 <outdir>}"
mkdir -p "$OUT"

CXX="${TESSARO_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
command -v "$CXX" >/dev/null || CXX=x86_64-w64-mingw32-g++
WINDRES="${CXX%-g++*}-windres"

# GUI subsystem, Unicode entry point, no DLLs beyond the system's.
FLAGS=(-std=c++17 -Wall -Wextra -Wpedantic -Werror -O2 -municode -mwindows -static -s -I"$ROOT")

"$WINDRES" -I "$HERE" -O coff "$HERE/TessaroClientUninstaller.rc" -o "$OUT/TessaroClientUninstaller.res.o"
"$CXX" "${FLAGS[@]}" "$HERE/LauncherWin.cpp" "$OUT/TessaroClientUninstaller.res.o" \
    -o "$OUT/TessaroClientUninstaller.exe" -lshell32
"$CXX" "${FLAGS[@]}" "$ROOT/tests/support/programs/UninstallerCoreDouble.cpp" -o "$OUT/UninstallerCoreDouble.exe" -lshell32
