#!/usr/bin/env bash
# Cross-builds Kestrivo for Windows and runs the Windows tests under Wine.
#   build-win64: x86_64 with every test; they run under 64-bit Wine (win64 prefix).
#   build-win32: i686, the shipped program, with the Windows suite (in-process
#                GUI tests and the tests that drive the real exe from outside);
#                it runs under 32-bit Wine (win32 prefix).
# Each build's tests run in an Xvfb session of their own.
# Exits non-zero when a build or a test fails. When this machine cannot start
# 32-bit programs the i686 build is made but not run, and the last line says so.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source tools/wine-env.sh

stage() { echo "==> [$((SECONDS / 60))m$((SECONDS % 60))s] $*"; }

win64=${KESTRIVO_WIN64_BUILD:-build-win64}
win32=${KESTRIVO_WIN32_BUILD:-build-win32}

wine_locale_ready

stage "Capstone for x86_64 and i686"
capstone64=$(bash tools/build-capstone-mingw.sh x86_64)
capstone32=$(bash tools/build-capstone-mingw.sh i686)
stage "LLVM's demangler sources"
demangle=$(bash tools/fetch-llvm-demangle.sh)

# Both builds are Release: the tested exe is built like the shipped one, and
# without debug info the cross build takes about a third less time.
stage "configure and build $win64 (x86_64, tests)"
cmake -S . -B "$win64" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKESTRIVO_CAPSTONE_ROOT="$capstone64" -DKESTRIVO_LLVM_DEMANGLE_SOURCE="$demangle" \
  -DKESTRIVO_TESTS=ON >/dev/null
cmake --build "$win64"

stage "configure and build $win32 (i686, release and the Windows suite)"
cmake -S . -B "$win32" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKESTRIVO_CAPSTONE_ROOT="$capstone32" -DKESTRIVO_LLVM_DEMANGLE_SOURCE="$demangle" \
  -DKESTRIVO_TESTS=ON \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$root/tools/wine-run.sh" >/dev/null
cmake --build "$win32" --target kestrivo_windows_suite
for exe in "$win32/app/kestrivo.exe" "$win32/kestrivo-dump.exe"; do
  if [ -f "$exe" ]; then echo "i686 $(basename "$exe"): $(stat -c %s "$exe") bytes ($exe)"; fi
done

# Runs ctest (with the given arguments) for one build under Wine of its arch, in
# one X server with one persistent wineserver (see wine_session_begin).
run_suite() {
  local arch=$1 build=$2
  shift 2
  wine_use_arch "$arch"
  export WINEPREFIX=$root/$build/wineprefix
  wine_prefix_ready "$WINEPREFIX"
  xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    source tools/wine-env.sh
    wine_session_begin
    status=0
    ctest --test-dir "$@" --output-on-failure || status=$?
    wine_session_end
    exit $status
  ' session "$build" "$@"
}

status=0
stage "tests of $win64 under 64-bit Wine in Xvfb"
run_suite win64 "$win64" || status=1

i686_result="i686 release built and its Windows suite run under 32-bit Wine"
if why=$(wine32_runs); then
  stage "Windows suite of $win32 (i686 release) under 32-bit Wine in Xvfb"
  run_suite win32 "$win32" -L windows || status=1
else
  i686_result="i686 release built but NOT run: $why"
fi

for shot in "$win64"/screenshots/*.png "$win32"/screenshots/*.png; do
  if [ -f "$shot" ]; then echo "screenshot: $root/$shot"; fi
done
stage "done"
echo "$i686_result"
exit "$status"
