#!/usr/bin/env bash
# Extracts LLVM's demangler (lib/Demangle/: the Microsoft demangler and the
# Itanium parser's out-of-line part; include/llvm/Demangle/) from Debian's
# llvm-toolchain-14 source package, the release of Debian's llvm-14 (whose
# llvm-undname the tests compare with), and prints the folder holding lib/ and
# include/ on stdout. The Windows and fuzz builds compile it from there;
# natively Debian's llvm-14-dev has it ready. The source package is 124 MiB
# (12 to 30 s to fetch and extract here); only 13 files (0.4 MiB) are kept, in
# a cache outside git ($KESTRIVO_CACHE, default ~/.cache/kestrivo), so a second
# run costs nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

version=14.0.6
tarball_sha256=d9bce5f42381d781e273c724db1ab0acd66259bf2782b79891664dbf1953d22c
cache=${KESTRIVO_CACHE:-${XDG_CACHE_HOME:-${HOME:-$root}/.cache}/kestrivo}/llvm-demangle-$version
tarball=$cache/llvm-toolchain-14_$version.orig.tar.xz
src=$cache/src

if [ -f "$src/.complete" ] && [ -f "$src/lib/Demangle/ItaniumDemangle.cpp" ]; then
  echo "$src"
  exit 0
fi
mkdir -p "$cache"
source "$root/tools/debian-source.sh"

if [ ! -f "$tarball" ]; then
  fetch_debian_source llvm-toolchain-14 "llvm-toolchain-14_$version.orig.tar.xz" "$tarball.part"
  mv "$tarball.part" "$tarball"
fi
echo "$tarball_sha256  $tarball" | sha256sum --check --quiet - >&2 || {
  echo "llvm-demangle: checksum mismatch for $tarball; delete it and run again" >&2
  exit 1
}

rm -rf "$src" "$cache/extract"
mkdir -p "$cache/extract"
tar -xJf "$tarball" -C "$cache/extract" --wildcards --no-wildcards-match-slash \
  '*/llvm/lib/Demangle/MicrosoftDemangle*.cpp' '*/llvm/lib/Demangle/ItaniumDemangle.cpp' '*/llvm/include/llvm/Demangle/*' '*/llvm/LICENSE.TXT'
top=$(echo "$cache"/extract/*/llvm)
mkdir -p "$src/lib" "$src/include/llvm"
mv "$top/lib/Demangle" "$src/lib/"
mv "$top/include/llvm/Demangle" "$src/include/llvm/"
mv "$top/LICENSE.TXT" "$src/"
rm -rf "$cache/extract" "$tarball"
touch "$src/.complete"
echo "$src"
