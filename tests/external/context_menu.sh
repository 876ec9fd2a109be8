#!/usr/bin/env bash
# Lists a DLL in the running kestrivo.exe (a real XDND drop), opens the list's
# context menu with the right mouse button over a row (xdotool), takes a
# screenshot with the menu open, closes the menu with Esc and the program.
# With ITEM_KEY it chooses the item of that access key instead, types TEXT in
# the list (which jumps to the first name starting with it) and takes the
# screenshot of the list after that.
# Usage: context_menu.sh WINE_RUN KESTRIVO_EXE PROBE_EXE XDND_DROP FILE ROWS SCREENSHOT [ITEM_KEY [TEXT]]
set -euo pipefail
WINE_RUN=$1 KESTRIVO_EXE=$2 PROBE_EXE=$3
xdnd_drop=$4 file=$5 rows=$6 screenshot=$7 item_key=${8:-} text=${9:-}
source "$(dirname "$0")/app_session.sh"

start_app
find_app_window 30000
[ "$word" = list-center ] || { echo "no window: $word $x $y"; exit 1; }
"$xdnd_drop" "$x" "$y" "$file"
probe rows "$rows" 120000

# The middle of the list is on a row once the list is full.
# (--sync waits for a move: start from the corner, the drag left the pointer here)
xdotool mousemove --sync 0 0 mousemove --sync "$x" "$y" click 3
probe menu 10000

if [ -n "$item_key" ]; then
  xdotool key "$item_key"
  [ -z "$text" ] || xdotool type "$text"
  save_steady_screenshot "$screenshot"
else
  save_steady_screenshot "$screenshot"
  xdotool key Escape
fi
probe close 30000
expect_app_exit_zero
