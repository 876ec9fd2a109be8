# Cross-build for 32-bit Windows with MinGW-w64 (posix thread model, static runtime).
# This is the release build. tools/test-windows.sh names tools/wine-run.sh as its emulator, which runs
# its executables under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KESTRIVO_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)

# SSE (any processor since the Pentium III) for its prefetch instruction: on the
# plain i686 baseline the listing's name prefetch compiles to nothing, and the
# hostile 64 MiB table of 16.9 million scattered names took 3.7-4.0 s to list in
# a 32-bit build instead of 3.0-3.2 s. Floating point stays on the x87.
set(CMAKE_C_FLAGS_INIT "-msse")
set(CMAKE_CXX_FLAGS_INIT "-msse")
