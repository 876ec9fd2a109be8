#!/usr/bin/env bash
# The listed file is not locked, and the list follows it: the program is started
# on a DLL named on its command line, a row is clicked; another program then
# overwrites the DLL (a rebuild of it with more exports), which succeeds, and
# the list shows the new file by itself with the selected row, the last, still
# selected by its name, now further down; the DLL is
# deleted, which succeeds, and the list says it is gone (no box: nobody asked);
# it comes back and is listed again. F5 lists the file at once: on a file just
# deleted it shows the error box. With the precise counts, which read the DLL
# the listed one imports from beside it, that DLL can be deleted too.
# Usage: file_watch.sh WINE_RUN KESTRIVO_EXE PROBE_EXE FIRST_DLL SECOND_DLL
set -euo pipefail
WINE_RUN=$1 KESTRIVO_EXE=$2 PROBE_EXE=$3
first=$4 second=$5
source "$(dirname "$0")/app_session.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrivo-watch.XXXXXX")
trap 'stop_app; rm -rf "$work"' EXIT
listed="$work/listed.dll"
cp "$first" "$listed"
# What the listed DLL imports, beside it.
cp "$(dirname "$first")/libgcc_s_dw2-1.dll" "$work/"
win() { echo "Z:${1//\//\\}"; }

failure_screenshot="$(dirname "$KESTRIVO_EXE")/../screenshots/kestrivo-watch-failed.png"
selected_row() { probe selected | awk '{print $2}'; }

start_app "$(win "$listed")"
find_app_window 30000
[ "$word" = list-center ] || fail "no window: $word $x $y"
first_rows=""
for attempt in $(seq 1 100); do
  first_rows=$(probe status 3)
  [ -n "$first_rows" ] && break
  sleep 0.1
done
[ -n "$first_rows" ] && [ "$first_rows" -gt 0 ] || fail "the file named on the command line was not listed"
probe rows "$first_rows" 1000 >/dev/null

# Click a row, then End: the last row is selected.
xdotool mousemove --sync 0 0 mousemove --sync "$x" "$y" click 1
for attempt in $(seq 1 50); do [ "$(selected_row)" -ge 0 ] && break; sleep 0.1; done
xdotool key End
for attempt in $(seq 1 50); do [ "$(selected_row)" -eq $((first_rows - 1)) ] && break; sleep 0.1; done
row=$(selected_row)
[ "$row" -eq $((first_rows - 1)) ] || fail "row $row selected, not the last"
name=$(probe cell "$row" 1)
echo "row $row selected: $name"

# Another program overwrites the listed DLL: it may, and the list follows.
probe copy "$(win "$second")" "$(win "$listed")" || fail "the listed DLL could not be overwritten"
second_rows=""
for attempt in $(seq 1 100); do
  shown=$(probe status 3)
  [ "$shown" != "$first_rows" ] && second_rows=$shown && break
  sleep 0.1
done
[ -n "$second_rows" ] || fail "the list did not follow the overwritten file"
probe rows "$second_rows" 1000 >/dev/null || fail "the list does not hold $second_rows rows"
now=$(selected_row)
[ "$now" -ge 0 ] && [ "$now" != "$row" ] && [ "$(probe cell "$now" 1)" = "$name" ] ||
  fail "row $now is selected, not the one named $name"
echo "listed again by itself: $second_rows rows, $name selected in row $now (was $row)"

# Deleted: it may be, and the list says so without a box.
probe delete "$(win "$listed")" || fail "the listed DLL could not be deleted"
probe rows 0 10000 >/dev/null || fail "the list still shows the deleted file"
expect_status 5 "文件不存在"
[ "$(probe boxes)" = "boxes 0" ] || fail "a box came up for a change nobody asked for"

# Back again: listed again.
probe copy "$(win "$first")" "$(win "$listed")" >/dev/null || fail "the DLL could not be put back"
probe rows "$first_rows" 10000 >/dev/null || fail "the file put back was not listed again"
expect_status 5 "参数: 快速"

# F5 lists at once, before the watch's next look: deleted just now, the box says it.
xdotool mousemove --sync "$x" "$y" click 1
probe delete "$(win "$listed")" >/dev/null
xdotool key F5
probe box 5000 >/dev/null || fail "F5 on the deleted file showed no box"
expect_status 5 "文件不存在"
xdotool key Return
probe nobox 5000 >/dev/null || fail "the box did not close"

# The precise counts read the imported DLL beside the listed one; neither is held.
probe copy "$(win "$first")" "$(win "$listed")" >/dev/null || fail "the DLL could not be put back"
probe rows "$first_rows" 10000 >/dev/null || fail "the file put back was not listed again"
xdotool mousemove --sync "$x" "$y" click 1 key shift+F10
probe menu 5000 >/dev/null || fail "no context menu"
xdotool key p
for attempt in $(seq 1 300); do [ "$(probe status 5)" = "参数: 精确" ] && break; sleep 0.1; done
expect_status 5 "参数: 精确"
probe rows "$first_rows" 1000 >/dev/null || fail "the precise listing has other rows"
probe delete "$(win "$work/libgcc_s_dw2-1.dll")" || fail "the DLL the precise counts read could not be deleted"
probe delete "$(win "$listed")" || fail "the DLL listed with precise counts could not be deleted"

probe close 30000
expect_app_exit_zero
