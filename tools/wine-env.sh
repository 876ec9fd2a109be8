# Sourced by the Windows scripts: the environment and helpers for running the
# Windows builds under Wine. The x86_64 build runs under 64-bit Wine in a win64
# prefix, the i686 build (the release) under 32-bit Wine in a win32 prefix:
# wine_use_arch picks one (win64 unless told otherwise). Set WINEPREFIX to
# choose the prefix; the default is <build folder>/wineprefix.

# win64: /usr/lib/wine/wine64 (there is no /usr/bin/wine64); win32: /usr/lib/wine/wine
# from the wine32:i386 package.
wine_use_arch() {
  case "$1" in
    win64) WINE_LOADER=/usr/lib/wine/wine64 WINE_SERVER=/usr/lib/wine/wineserver64 ;;
    win32) WINE_LOADER=/usr/lib/wine/wine WINE_SERVER=/usr/lib/wine/wineserver32 ;;
    *) echo "wine_use_arch: win32 or win64, not '$1'" >&2; return 2 ;;
  esac
  export WINEARCH=$1
}
wine_use_arch "${WINEARCH:-win64}"

# win32 or win64 for a Windows executable, from its PE header's machine field.
wine_arch_of() {
  local header
  header=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  case $(od -An -tx2 -j$((header + 4)) -N2 "$1" | tr -d ' ') in
    014c) echo win32 ;;
    8664) echo win64 ;;
    *) echo "not an i386 or x86-64 Windows executable: $1" >&2; return 1 ;;
  esac
}

# Whether this machine starts 32-bit Wine: its loader is installed and the
# kernel runs 32-bit programs. Prints why not when it cannot.
wine32_runs() {
  if [ ! -x /usr/lib/wine/wine ]; then
    echo "32-bit Wine is not installed (/usr/lib/wine/wine, package wine32:i386)"
    return 1
  fi
  if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "this machine cannot start 32-bit programs (/usr/lib/wine/wine --version failed)"
    return 1
  fi
}

# Wine's messages are off unless asked for (the external tests log theirs).
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
# GetACP() is 936 and non-ASCII file names work only with this locale generated.
export LANG=zh_CN.UTF-8
export LC_ALL=zh_CN.UTF-8

# Whether zh_CN.UTF-8 is generated. Without it every Wine process runs in the C
# locale whatever LANG says: GetACP() still answers 936, but Wine reads the UTF-8
# file names on disk as ASCII with the high bit dropped ("标本 测试.dll" turns into
# "f\x07f\x1C, f5\x0Bh/\x15.dll") and cannot open them, and the open dialog shows
# folder names the same way. Says so and fails.
wine_locale_ready() {
  if [ "$(LC_ALL=zh_CN.UTF-8 locale charmap 2>/dev/null)" != UTF-8 ]; then
    echo "the zh_CN.UTF-8 locale is not generated (run tools/install-packages.sh): Wine would garble" \
      "non-ASCII file names" >&2
    return 1
  fi
}

# Creates the prefix once for the current arch: wineboot, then windows without
# frames from a window manager (there is none under Xvfb; Wine draws the frames
# itself and GUI tests run twice as fast), then waits until the wineserver has
# gone so that no later run meets a server started without a display.
wine_prefix_ready() {
  local prefix=$1
  [ -f "$prefix/.kestrivo-ready" ] && return 0
  echo "creating the $WINEARCH Wine prefix $prefix (once, about 15 s)" >&2
  rm -rf "$prefix"
  mkdir -p "$(dirname "$prefix")"
  WINEPREFIX=$prefix env -u DISPLAY "$WINE_LOADER" wineboot -i >/dev/null 2>&1 || true
  WINEPREFIX=$prefix env -u DISPLAY "$WINE_LOADER" reg add 'HKCU\Software\Wine\X11 Driver' \
    /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
  WINEPREFIX=$prefix "$WINE_SERVER" -w
  [ -f "$prefix/system.reg" ] || { echo "wineboot failed for $prefix" >&2; return 1; }
  touch "$prefix/.kestrivo-ready"
}

# Starts a wineserver that lives for the whole session, on the current DISPLAY,
# and the Wine desktop once; later programs then start quickly and do not leave
# helper processes holding a test's output open.
# The desktop (explorer.exe /desktop) stays only while a program uses it: about
# a second after the last one ends, the wineserver closes it, and the next
# program starts a new one while the old one may still be going. Between the
# tests of a session, as slow as a first run on a fresh machine is, that
# happened before almost every test. So a program that does nothing (cmd
# reading its input from a pipe this shell keeps open) holds the desktop from
# here to wine_session_end.
wine_session_begin() {
  "$WINE_SERVER" -k 2>/dev/null || true
  "$WINE_SERVER" -w
  "$WINE_SERVER" -p
  coproc KESTRIVO_DESKTOP_HOLDER { exec "$WINE_LOADER" cmd /k >/dev/null 2>&1; }
  "$WINE_LOADER" cmd /c exit >/dev/null 2>&1 || true
}

wine_session_end() {
  if [ -n "${KESTRIVO_DESKTOP_HOLDER_PID:-}" ]; then
    # Its input ends: cmd ends (and the wineserver stops whatever is left).
    eval "exec ${KESTRIVO_DESKTOP_HOLDER[1]}>&-"
  fi
  "$WINE_SERVER" -k 2>/dev/null || true
  "$WINE_SERVER" -w
}
