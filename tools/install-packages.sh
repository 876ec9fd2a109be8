#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmark need.
# Safe to run again: it only installs what is missing. Needs root (apt).
set -euo pipefail

packages=(
  # native build and tests
  cmake ninja-build pkg-config gcc g++ googletest libcapstone-dev ccache
  clang libclang-rt-14-dev llvm clang-format
  # the DLLs built with the Microsoft ABI (clang-cl with lld-link and llvm-dlltool)
  lld
  # LLVM's demangler for the native build (the Windows builds compile it from
  # Debian's source package)
  llvm-14-dev
  # Windows cross-build (static, posix thread model) and the DLL fixtures
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  # its win32-thread twin ships the runtime DLLs the reference listings were taken from
  g++-mingw-w64-i686-win32
  # running the Windows builds in a virtual X server: 64-bit Wine, and 32-bit Wine
  # (wine32:i386, for the i686 release; the i386 architecture is added below)
  wine64 wine32:i386 fonts-wine libxrender1 libxrandr2 libxi6 libxcursor1 libxcomposite1 libxinerama1
  libxfixes3 libxxf86vm1 xvfb xauth xdotool imagemagick fonts-wqy-microhei locales libx11-dev
  # a window manager, for the tests of which window is above which
  openbox
  # benchmark
  hyperfine time
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# wine32:i386 needs the i386 architecture in dpkg before apt can see it.
added_i386=false
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  added_i386=true
fi

if [ "${#missing[@]}" -gt 0 ] || $added_i386; then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# 32-bit Wine (the i386 architecture's wine32) runs the i686 programs of the
# .def round trip; without it that test links but skips the run.
if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
  echo "installing: wine32:i386"
  $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq wine32:i386
fi

# Chinese texts and non-ASCII file names under Wine need the UTF-8 zh_CN locale.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf8$'; then
  $SUDO sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  $SUDO locale-gen >/dev/null
fi
