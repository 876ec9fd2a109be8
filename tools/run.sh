#!/usr/bin/env bash
# Builds the release (the i686 kestrivo.exe) and starts it under 32-bit Wine on
# the current X display. Close its window (or press Esc) to end it.
# On a machine that cannot start 32-bit programs it says so and starts the
# x86_64 build under 64-bit Wine instead.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash tools/install-packages.sh

if [ -z "${DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
No X display (DISPLAY is not set), so Wine cannot show the window.
Run this from a desktop session, or give it a virtual screen:
    xvfb-run -a -s "-screen 0 1024x768x24" bash tools/run.sh
(under xvfb-run nothing is visible; take a picture with: import -window root shot.png)
MSG
  exit 1
fi

source tools/wine-env.sh
wine_locale_ready
if why=$(wine32_runs); then
  arch=i686 wine=win32 build=${KESTRIVO_WIN32_BUILD:-build-win32}
else
  echo "The i686 release cannot run here: $why." >&2
  echo "Starting the x86_64 build of the same source instead." >&2
  arch=x86_64 wine=win64 build=${KESTRIVO_WIN64_BUILD:-build-win64}
fi
capstone=$(bash tools/build-capstone-mingw.sh "$arch")
demangle=$(bash tools/fetch-llvm-demangle.sh)
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-$arch.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKESTRIVO_CAPSTONE_ROOT="$capstone" -DKESTRIVO_LLVM_DEMANGLE_SOURCE="$demangle" >/dev/null
cmake --build "$build" --target kestrivo

wine_use_arch "$wine"
export WINEPREFIX=$root/$build/wineprefix
wine_prefix_ready "$WINEPREFIX"

cat <<MSG
Starting $build/app/kestrivo.exe ($arch) under $wine Wine; drop a DLL on the window.
The release is the i686 build: one self-contained file (static runtime). Copy
$build/app/kestrivo.exe to Windows and double-click it; it needs no DLL beside it.
MSG
cd "$build/app"
exec "$WINE_LOADER" kestrivo.exe
