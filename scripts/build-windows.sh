#!/usr/bin/env bash
# Cross-builds the Windows program (gamvex.exe, gamvexctl.exe and the picture
# helper) from this Linux machine with MinGW-w64 against the prebuilt Qt in
# ../shared/toolchains, warnings as errors, and packs the per-user installer
# (CPack's NSIS generator, Debian's makensis); beside it the portable zip
# (the folder the installer installs, with the "portable" marker that keeps
# the settings in it) and the winget manifest of that installer in
# BUILD_DIR/winget, checked against it (scripts/winget-manifest-windows.sh).
#
#   scripts/build-windows.sh [BUILD_DIR [CMAKE_ARGS...]]   (default: build-win)
#
# The Qt archive is unpacked into BUILD_DIR (never into the source tree).
# Prints the installer's path as the last line. Exit 77 when the archive,
# MinGW-w64 or makensis are missing, unless GAMVEX_SKIP_IS_FAILURE=1 (CI),
# then that is a failure.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-win}
[ $# -gt 0 ] && shift
archive=${GAMVEX_QT_MINGW_ARCHIVE:-$repo/../shared/toolchains/qt6-mingw64-6.4.2.tar.xz}

unavailable() {
    if [ "${GAMVEX_SKIP_IS_FAILURE:-0}" = 1 ]; then
        echo "build-windows.sh: FAIL: $* (GAMVEX_SKIP_IS_FAILURE=1)" >&2
        exit 1
    fi
    echo "build-windows.sh: SKIP: $*" >&2
    exit 77
}

[ -f "$archive" ] || unavailable "no Qt for MinGW-w64 at $archive (the Windows build needs it)"
command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
    unavailable "no MinGW-w64 compiler (g++-mingw-w64-x86-64)"
command -v makensis >/dev/null || unavailable "no makensis (nsis)"

mkdir -p "$build"
# Unpacked again only when the archive changed.
stamp=$build/qt6-mingw64/.unpacked-from
wanted="$(stat -c '%s %Y' "$archive") $archive"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
    rm -rf "$build/qt6-mingw64"
    tar -C "$build" -xJf "$archive"
    echo "$wanted" >"$stamp"
fi

cmake -S "$repo" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$build/qt6-mingw64/mingw64-toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DGAMVEX_WERROR=ON "$@" >/dev/null
cmake --build "$build" -j"${GAMVEX_JOBS:-$(nproc)}"
(cd "$build" && cpack -G NSIS >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
installer=$build/gamvex-$version-win64.exe
[ -f "$installer" ] || { echo "build-windows.sh: no installer at $installer" >&2; exit 1; }

# The portable zip: what the installer installs, stripped as it strips, in a
# folder of its own, with the marker beside the programs.
stage=$build/portable-stage
rm -rf "$stage"
cmake --install "$build" --prefix "$stage/Gamvex" --strip >/dev/null
printf '%s\r\n' "While this file is here, Gamvex keeps its settings in settings.ini in this folder." \
    "Remove it to keep them in %APPDATA%\\Gamvex instead." >"$stage/Gamvex/portable"
portable_zip=$build/gamvex-$version-win64-portable.zip
rm -f "$portable_zip"
(cd "$stage" && cmake -E tar cf "$portable_zip" --format=zip Gamvex)
rm -rf "$stage"

"$repo/scripts/winget-manifest-windows.sh" make "$installer" "$version" "$build/winget" \
    ${GAMVEX_INSTALLER_URL:+"$GAMVEX_INSTALLER_URL"}
"$repo/scripts/winget-manifest-windows.sh" check "$installer" "$version" "$build/winget"
echo "$portable_zip"
echo "$installer"
