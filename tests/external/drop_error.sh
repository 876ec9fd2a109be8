#!/usr/bin/env bash
# Drops what the program cannot list (a folder, then two files at once) on the
# running kestrivo.exe from outside, as a file manager does (XDND under Xvfb).
# The drag source must be let go at once, before the error box is dismissed;
# the box must then close on the Enter key, and the program go on running.
# Usage: drop_error.sh WINE_RUN KESTRIVO_EXE PROBE_EXE XDND_DROP FILE1 FILE2
set -euo pipefail
WINE_RUN=$1 KESTRIVO_EXE=$2 PROBE_EXE=$3
xdnd_drop=$4 file1=$5 file2=$6
source "$(dirname "$0")/app_session.sh"

folder=$(mktemp -d "${TMPDIR:-/tmp}/kestrivo-dropped-folder.XXXXXX")
cleanup_test() { rmdir "$folder"; }

start_app
find_app_window 30000
[ "$word" = list-center ] || { echo "no window: $word $x $y"; exit 1; }

drop_and_dismiss() {
  echo "dropping $* at $x,$y"
  local start=$SECONDS status=0
  # The drag source waits for the program to finish the drop (up to 60 s).
  timeout 30 "$xdnd_drop" "$x" "$y" "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "the drag source was not let go (exit $status after $((SECONDS - start)) s)"
    return 1
  fi
  echo "drag source let go after $((SECONDS - start)) s"
  local box_x box_y
  read -r word box_x box_y < <(probe box 10000)
  [ "$word" = box ] || { echo "no error box: $word"; return 1; }
  # Keyboard input, as a user would: focus the box, press Enter.
  xdotool mousemove --sync 0 0 mousemove --sync "$box_x" "$box_y" >/dev/null
  xdotool key Return
  probe nobox 5000
}

drop_and_dismiss "$folder"
drop_and_dismiss "$file1" "$file2"

# Still alive and answering: it closes normally.
probe find 5000 >/dev/null
probe close 30000
expect_app_exit_zero
