#!/bin/bash
# Measures the argument column against the truth that MinGW-w64's import
# libraries hold: `__imp__Name@N` is a function popping N bytes, `__imp__Name`
# one that pops none (cdecl). For each DLL, the precise analysis and the quick
# estimate of Wine's i386 build are compared with it, over the names both have.
#
#   tools/compare-import-libs.sh [BUILD_DIR] [DISAGREEMENTS_FILE]
#
# BUILD_DIR holds kestrivo-precise (default build-native). Prints one line per
# DLL and the total; each disagreement of the precise column is written to
# DISAGREEMENTS_FILE (default /tmp/precise-disagreements.tsv) as
# dll, name, truth, precise, kind, quick.
set -euo pipefail

build=${1:-build-native}
disagreements=${2:-/tmp/precise-disagreements.tsv}
wine=${WINE_I386_DIR:-/usr/lib/i386-linux-gnu/wine/i386-windows}
libs=${MINGW_I686_LIB:-/usr/i686-w64-mingw32/lib}
dlls=${DLLS:-kernel32 user32 gdi32 advapi32 ntdll ole32 shell32 comctl32 msvcrt}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: > "$disagreements"

printf '%-10s %6s %8s %8s\n' dll rows precise quick
for dll in $dlls; do
  i686-w64-mingw32-nm "$libs/lib$dll.a" 2>/dev/null |
    awk '$2 == "I" && $3 ~ /^__imp_/ {
           s = substr($3, 7); sub(/^_/, "", s)
           if (s ~ /^@/) next                            # fastcall: not in the DLLs measured
           n = 0
           if (match(s, /@[0-9]+$/)) { n = substr(s, RSTART + 1); s = substr(s, 1, RSTART - 1) }
           print s "\t" n / 4
         }' | sort -u -t$'\t' -k1,1 > "$work/truth"
  "$build/kestrivo-precise" --system "$wine" "$wine/$dll.dll" | cut -f2- | sort -t$'\t' -k1,1 > "$work/ours"
  join -t$'\t' "$work/truth" "$work/ours" > "$work/joined"
  awk -F'\t' -v dll="$dll" -v out="$disagreements" '
    { rows++; if ($2 == $3) precise++; if ($2 == $5) quick++
      if ($2 != $3) print dll "\t" $1 "\t" $2 "\t" $3 "\t" $4 "\t" $5 >> out }
    END { printf "%-10s %6d %7.1f%% %7.1f%%\n", dll, rows, 100 * precise / rows, 100 * quick / rows
          print rows, precise + 0, quick + 0 > "/dev/stderr" }' "$work/joined" 2>> "$work/totals"
done
awk '{ r += $1; p += $2; q += $3 } END { printf "%-10s %6d %7.1f%% %7.1f%%\n", "all", r, 100 * p / r, 100 * q / r }' \
  "$work/totals"

# Speed: the precise analysis of every export (with the listing that names
# them, no row output) against `objdump -p` on the same files: processor time
# (user + system) of ten runs in a row, per run, so that a run far shorter
# than the clock's 10 ms steps still measures; and the precise run's peak memory.
per_run() {
  /usr/bin/time -f '%U %S' -o "$work/time" sh -c 'for _ in 1 2 3 4 5 6 7 8 9 10; do "$@" > /dev/null 2>&1; done' \
    sh "$@"
  awk '{ printf "%.4f", ($1 + $2) / 10 }' "$work/time"
}
peak_mib() {
  /usr/bin/time -f '%M' -o "$work/time" "$@" > /dev/null 2>&1
  awk '{ printf "%.1f", $1 / 1024 }' "$work/time"
}
report() {
  local what=$1 ours=$2 theirs=$3 peak=$4
  awk -v what="$what" -v o="$ours" -v t="$theirs" -v m="$peak" 'BEGIN {
    printf "%-26s precise %7.4f s (peak %6.1f MiB)   objdump -p %7.4f s   ratio %.1f\n", what, o, m, t,
           o / (t > 0 ? t : 0.0001)
  }'
}
stdcxx=${LIBSTDCXX:-/usr/lib/gcc/i686-w64-mingw32/12-win32/libstdc++-6.dll}
if [ -f "$stdcxx" ]; then
  report "$(basename "$stdcxx")" "$(per_run "$build/kestrivo-precise" --no-quick --summary "$stdcxx")" \
    "$(per_run i686-w64-mingw32-objdump -p "$stdcxx")" "$(peak_mib "$build/kestrivo-precise" --no-quick --summary "$stdcxx")"
fi
report "$(ls "$wine"/*.dll | wc -l) DLLs of $(basename "$wine")" \
  "$(per_run "$build/kestrivo-precise" --no-quick --summary --system "$wine" "$wine"/*.dll)" \
  "$(per_run i686-w64-mingw32-objdump -p "$wine"/*.dll)" \
  "$(peak_mib "$build/kestrivo-precise" --no-quick --summary --system "$wine" "$wine"/*.dll)"
