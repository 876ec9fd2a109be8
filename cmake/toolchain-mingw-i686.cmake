# Cross-build for 32-bit Windows with MinGW-w64 (posix thread model, static runtime).
# This is the release build. tools/test-windows.sh names tools/wine-run.sh as its emulator, which runs
# its executables under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KESTRIVO_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
