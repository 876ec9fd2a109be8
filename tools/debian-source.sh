#!/usr/bin/env bash
# Sourced by the scripts that build a library from Debian's source package.
# fetch_debian_source PACKAGE FILE DEST: downloads the source package PACKAGE of
# the system's suite through apt and moves its file FILE (for instance the
# .orig tarball) to DEST. apt runs with a private deb-src list and private index
# and cache folders: the system's apt configuration and indexes stay untouched,
# and an apt run by someone else at the same time is not disturbed.
fetch_debian_source() {
  local package=$1 file=$2 dest=$3
  local work
  work=$(dirname "$dest")/apt-$package
  rm -rf "$work"
  mkdir -p "$work/lists/partial" "$work/archives/partial" "$work/download" "$work/parts"
  # Same archive and suite as the system's first deb entry, as a deb-src entry.
  local sources=/etc/apt/sources.list.d/debian.sources
  local uri suite keyring
  uri=$(awk '/^URIs:/ {print $2; exit}' "$sources")
  suite=$(awk '/^Suites:/ {print $2; exit}' "$sources")
  keyring=$(awk '/^Signed-By:/ {print $2; exit}' "$sources")
  [ -n "$uri" ] && [ -n "$suite" ] || { echo "$package: no deb entry found in $sources" >&2; return 1; }
  {
    echo "Types: deb-src"
    echo "URIs: $uri"
    echo "Suites: $suite"
    echo "Components: main"
    [ -z "$keyring" ] || echo "Signed-By: $keyring"
  } >"$work/parts/$package-src.sources"
  local opts=(
    -o Dir::Etc::SourceList=/dev/null
    -o Dir::Etc::SourceParts="$work/parts"
    -o Dir::State::Lists="$work/lists"
    -o Dir::Cache="$work"
    -o Dir::Cache::archives="$work/archives"
    -o Debug::NoLocking=1
    -o APT::Sandbox::User=root
  )
  echo "$package: fetching the source package from $suite" >&2
  apt-get "${opts[@]}" -qq update
  (cd "$work/download" && apt-get "${opts[@]}" -qq source --download-only "$package" >&2)
  mv "$work/download/$file" "$dest"
  rm -rf "$work"
}
