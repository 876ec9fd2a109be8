#!/usr/bin/env bash
# The list's keys and menu, as a user drives them (openbox running): on a DLL
# whose names need escapes, "copy row" and "copy all rows" give one line of
# five cells a row; find goes the way the dialog says, F3 that way and
# Shift+F3 the other, the found row shown selected while the dialog is open,
# and a search that finds nothing says so; saving a .def file says where it
# went, a failed save says so until the next action; Ctrl+O opens the dialog
# in the folder of the file listed last.
# Usage: list_keys.sh WINE_RUN KESTRIVO_EXE PROBE_EXE OTHER_DLL OTHER_ROWS
set -euo pipefail
WINE_RUN=$1 KESTRIVO_EXE=$2 PROBE_EXE=$3
other=$4 other_rows=$5
source "$(dirname "$0")/app_session.sh"

start_window_manager
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrivo-list-keys.XXXXXX")
trap 'stop_app; end_window_manager; rm -rf "$work"' EXIT
win() { echo "Z:${1//\//\\}"; }
probe fixture names "$(win "$work/names.dll")" >/dev/null
cp "$other" "$work/other.dll"

failure_screenshot="$(dirname "$KESTRIVO_EXE")/../screenshots/kestrivo-list-keys-failed.png"
expect_selected() { # ROW SHOWN_WITHOUT_FOCUS
  local state=""
  for attempt in $(seq 1 30); do
    state=$(probe selected)
    [ "$state" = "selected $1 shown-without-focus $2" ] && return 0
    sleep 0.1
  done
  fail "$state, expected row $1 ($2)"
}
menu_command() { # LETTER: the context menu from the keyboard, then one item
  xdotool key shift+F10
  probe menu 5000 >/dev/null || fail "no context menu"
  xdotool key "$1"
  sleep 0.5
}

start_app "$(win "$work/names.dll")"
find_app_window 30000
[ "$word" = list-center ] || fail "no window: $word $x $y"
probe rows 7 30000 >/dev/null || fail "the fixture was not listed"
# Focus the list (a click below the rows), then select the second row.
xdotool mousemove --sync 0 0 mousemove --sync "$x" "$y" click 1
xdotool key Home Down
expect_selected 1 0

# Copied rows: names escaped as kestrivo-dump writes them, one line a row.
menu_command r
copied=$(probe clipboard)
[ "$copied" = $'0002\tTab\\there\t2\t00001010\t00000210' ] || fail "copied row: $(printf %q "$copied")"
menu_command a
probe clipboard >"$work/all.txt"
[ "$(wc -l <"$work/all.txt")" -eq 8 ] || fail "copied rows are not 8 lines: $(cat -A "$work/all.txt")"
awk -F'\t' 'NF != 5 { bad = 1 } END { exit bad }' "$work/all.txt" || fail "a copied line is not 5 cells: $(cat -A "$work/all.txt")"
grep -q $'^0004\tLine\\\\nfeed\t' "$work/all.txt" || fail "the line feed is not escaped"
grep -q $'^0006\tBack\\\\\\\\slash\t' "$work/all.txt" || fail "the backslash is not escaped"
grep -q $'^0007\tLead.*\t2\t00001060\t00000260$' "$work/all.txt" || fail "the half character took the tab"

# Find "Alpha" (rows 0, 2, 4) going down, then F3 and Shift+F3.
xdotool key Home
expect_selected 0 0
xdotool key ctrl+f
probe box 5000 >/dev/null || fail "no find dialog"
expect_selected 0 1
xdotool type Alpha
xdotool key Return
expect_selected 2 1
xdotool key Escape
probe nobox 5000 >/dev/null || fail "the find dialog stayed"
expect_selected 2 0
xdotool key F3
expect_selected 4 0
xdotool key F3
expect_selected 0 0
xdotool key shift+F3
expect_selected 4 0

# Up in the dialog: it finds upwards, and so does F3 afterwards.
xdotool key ctrl+f
probe box 5000 >/dev/null || fail "no find dialog"
xdotool key alt+u Return
expect_selected 2 1
xdotool key Escape
probe nobox 5000 >/dev/null || fail "the find dialog stayed"
xdotool key F3
expect_selected 0 0
xdotool key shift+F3
expect_selected 2 0

# Nothing found: said in part 5 until the next command; the selection stays.
xdotool key ctrl+f
probe box 5000 >/dev/null || fail "no find dialog"
xdotool type zzz
xdotool key Return
sleep 0.5
expect_status 5 "找不到: zzz"
expect_selected 2 1
xdotool key Escape
probe nobox 5000 >/dev/null || fail "the find dialog stayed"
xdotool key ctrl+c
expect_status 5 "参数: 快速"

# .def saved: part 5 says so.
menu_command s
probe box 5000 >/dev/null || fail "no save dialog"
xdotool type "$(win "$work/saved.def")"
xdotool key Return
probe nobox 5000 >/dev/null || fail "the save dialog stayed"
expect_status 5 "已保存 saved.def"
head -1 "$work/saved.def" | grep -q '^LIBRARY' || fail "saved.def is not a module definition"
xdotool key ctrl+c
expect_status 5 "参数: 快速"

# A file another program holds cannot be written: said until the next command.
probe hold "$(win "$work/held.def")" 20000 >/dev/null &
holder=$!
helper_pids+=("$holder")
sleep 1
menu_command s
probe box 5000 >/dev/null || fail "no save dialog"
xdotool type "$(win "$work/held.def")"
xdotool key Return
# The dialog asks whether to replace the file that is there: yes.
sleep 1
[ "$(probe boxes)" = "boxes 0" ] || xdotool key Return
probe nobox 5000 >/dev/null || fail "the save dialog stayed"
expect_status 5 "无法写入 .def 文件"
sleep 1
expect_status 5 "无法写入 .def 文件"
# (after the nested dialogs the window manager leaves no window focused: a
# click, which is the next action too)
xdotool mousemove --sync "$x" "$y" click 1
expect_status 5 "参数: 快速"
kill "$holder" 2>/dev/null || true

# Ctrl+O: the dialog opens in the folder of the file listed last, so a bare
# name there is enough.
xdotool key ctrl+o
probe box 5000 >/dev/null || fail "no open dialog"
xdotool type other.dll
xdotool key Return
probe rows "$other_rows" 10000 >/dev/null || fail "other.dll was not listed"
expect_status 1 "other.dll"

probe close 30000
expect_app_exit_zero
