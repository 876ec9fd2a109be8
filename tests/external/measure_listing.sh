#!/usr/bin/env bash
# Measures the real kestrivo.exe listing one file dropped from outside (XDND):
# the time from the drop until the list holds ROWS rows (the probe asks every
# 100 ms), and the Wine process's peak resident memory (VmHWM). Prints figures;
# run it inside the test session of tools/test-windows.sh or as shown here:
#   source tools/wine-env.sh; wine_use_arch win32; export WINEPREFIX=$PWD/build-win32/wineprefix
#   xvfb-run -a -s "-screen 0 1024x768x24" bash -c 'source tools/wine-env.sh; wine_use_arch win32;
#     wine_session_begin; bash tests/external/measure_listing.sh tools/wine-run.sh build-win32/app/kestrivo.exe
#     build-win32/tests/external/window_probe.exe build-win32/tests/external/xdnd-drop FILE ROWS; wine_session_end'
# Usage: measure_listing.sh WINE_RUN KESTRIVO_EXE PROBE_EXE XDND_DROP FILE ROWS
set -euo pipefail
WINE_RUN=$1 KESTRIVO_EXE=$2 PROBE_EXE=$3
xdnd_drop=$4 file=$5 rows=$6
source "$(dirname "$0")/app_session.sh"

start_app
find_app_window 30000
[ "$word" = list-center ] || { echo "no window: $word $x $y"; exit 1; }
# The Linux process that runs kestrivo.exe under Wine (Wine names it after the exe).
wine_pid=$(pgrep -n -x kestrivo.exe || true)

probe rows "$rows" 600000 >/dev/null &
waiter=$!
helper_pids+=("$waiter")
start=$(date +%s%N)
"$xdnd_drop" "$x" "$y" "$file" >/dev/null
wait "$waiter"
end=$(date +%s%N)
echo "listed $rows rows of $(basename "$file") in $(((end - start) / 1000000)) ms (to within the probe's 100 ms)"
if [ -n "$wine_pid" ] && [ -r "/proc/$wine_pid/status" ]; then
  echo "peak resident memory of kestrivo.exe: $(awk '/VmHWM/ {print int($2 / 1024)}' "/proc/$wine_pid/status") MiB" \
    "(the copy of the file included)"
fi
probe close 30000 >/dev/null
expect_app_exit_zero >/dev/null
