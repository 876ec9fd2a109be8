#!/usr/bin/env bash
# The error box under a window manager (openbox), with the program started on a
# DLL named on its command line, as "Open with" starts it. For each drop the
# program cannot list (a missing file, a folder, two files at once, a file
# another program holds): status
# parts 3 to 5 tell the outcome while the box is up; the box is above the
# window, which is always on top, and has the keyboard focus; further drops
# are refused while it is up, and Enter closes it, after which the window is
# always on top again. Damaged files are said to
# be damaged, without a box. The first box is left as a screenshot.
# Usage: error_box.sh WINE_RUN KESTRIVO_EXE PROBE_EXE XDND_DROP DLL ROWS OTHER_DLL SCREENSHOT
set -euo pipefail
WINE_RUN=$1 KESTRIVO_EXE=$2 PROBE_EXE=$3
xdnd_drop=$4 dll=$5 rows=$6 other=$7 screenshot=$8
source "$(dirname "$0")/app_session.sh"

start_window_manager
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrivo-error-box.XXXXXX")
mkdir "$work/a folder"
trap 'stop_app; end_window_manager; rm -rf "$work"' EXIT

failure_screenshot="${screenshot%.png}-failed.png"
# X window ids as the window manager stacks them, bottom first.
stacking() { xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g'; }
x_window_named() { xdotool search --onlyvisible --name "^$1\$" | head -1; }

start_app "Z:${dll//\//\\}"
find_app_window 30000
[ "$word" = list-center ] || fail "no window: $word $x $y"
probe rows "$rows" 60000 || fail "the file named on the command line was not listed"
expect_status 1 "$(basename "$dll")"
expect_status 3 "$rows"

# A point of the list that the box (centred on the screen) leaves free.
free_y=$((y - 170))
first=true
check_box() { # DROPPED_FILE... ; then STATUS5 in $reason
  echo "dropping $* at $x,$y"
  timeout 30 "$xdnd_drop" "$x" "$y" "$@" >/dev/null || fail "the drag source was not let go"
  probe box 10000 >/dev/null || fail "no error box"
  # Before the box is dismissed the status bar agrees with the empty list.
  probe rows 0 2000 >/dev/null || fail "the list is not empty"
  expect_status 3 0
  expect_status 4 ""
  expect_status 5 "$reason"

  # The box is above the main window and active.
  local box main active order
  box=$(x_window_named "信息：")
  main=""
  for w in $(xdotool search --onlyvisible --class kestrivo.exe); do
    if [ "$(xdotool getwindowname "$w")" != "信息：" ]; then main=$w; fi
  done
  [ -n "$box" ] && [ -n "$main" ] || fail "no X windows for the box ($box) and the window ($main)"
  order=$(stacking)
  echo "stacking (bottom first): $order; window $(printf 0x%x "$main"), box $(printf 0x%x "$box")"
  local main_at box_at i=0
  for w in $order; do
    [ $((w)) -eq "$main" ] && main_at=$i
    [ $((w)) -eq "$box" ] && box_at=$i
    i=$((i + 1))
  done
  [ -n "${main_at:-}" ] && [ -n "${box_at:-}" ] && [ "$box_at" -gt "$main_at" ] || fail "the box is not above the window"
  active=$(xdotool getactivewindow)
  [ "$active" = "$box" ] || fail "the active window is $active, not the box $box"
  if $first; then
    save_steady_screenshot "$screenshot"
    first=false
  fi

  # While the box is up the window takes no drop, good or bad.
  if timeout 30 "$xdnd_drop" "$x" "$free_y" "$dll" >/dev/null 2>&1; then fail "a drop was taken under the box"; fi
  if timeout 30 "$xdnd_drop" "$x" "$free_y" "$work/missing.dll" >/dev/null 2>&1; then fail "a drop was taken"; fi
  [ "$(probe boxes)" = "boxes 1" ] || fail "$(probe boxes) while one was expected"

  # Enter, with no click first: the box has the keyboard focus.
  xdotool key Return
  probe nobox 5000 >/dev/null || fail "Enter did not close the box"
  sleep 1
  [ "$(probe boxes)" = "boxes 0" ] || fail "another box came up"
  probe rows 0 1000 >/dev/null || fail "a refused drop was listed"
  expect_status 5 "$reason"
  # The window is always on top again.
  local above=""
  for attempt in $(seq 1 20); do
    above=$(xprop -id "$main" _NET_WM_STATE)
    [[ $above == *_NET_WM_STATE_ABOVE* ]] && break
    sleep 0.1
  done
  [[ $above == *_NET_WM_STATE_ABOVE* ]] || fail "the window is no longer always on top: $above"
}

reason="文件不存在" check_box "$work/missing.dll"
expect_status 1 "missing.dll"
reason="是文件夹, 不是文件" check_box "$work/a folder"
reason="一次只能打开一个文件" check_box "$dll" "$other"
# A file another program holds, shared with nobody.
cp "$other" "$work/held.dll"
probe hold "Z:${work//\//\\}\\held.dll" 15000 >/dev/null &
helper_pids+=("$!")
sleep 1
reason="无法读取: 被占用或无权限" check_box "$work/held.dll"

# Damaged files: said so, no box.
probe fixture cut "Z:${work//\//\\}\\cut.dll" >/dev/null
timeout 30 "$xdnd_drop" "$x" "$y" "$work/cut.dll" >/dev/null || fail "the cut file's drop"
sleep 1
[ "$(probe boxes)" = "boxes 0" ] || fail "a box for a damaged file"
probe rows 0 2000 >/dev/null || fail "rows for a file without its export table"
expect_status 4 "PE32"
expect_status 5 "导出表超出文件末尾"

size=$(probe fixture count "Z:${work//\//\\}\\count.dll" | sed -n 's/^size //p')
timeout 30 "$xdnd_drop" "$x" "$y" "$work/count.dll" >/dev/null || fail "the counted file's drop"
# The walk takes as many names as 4-byte entries fit in the file.
probe rows $((size / 4)) 10000 >/dev/null || fail "not $((size / 4)) rows"
expect_status 3 $((size / 4))
expect_status 5 "名称数已截短, 原为 16777216"

probe close 30000
expect_app_exit_zero
