#!/usr/bin/env bash
# Runs the whole test command (.ci/run) RUNS times, each from a fresh clone of
# REPO at COMMIT in a folder of its own, and prints per run whether it passed
# and how long it took, then a summary line. It shows whether the test run
# fails only for faults: run it on a quiet machine and with --hog.
#
# Usage: tools/ci-soak.sh [--runs N] [--hog] [--fresh-home] [--keep] [REPO [COMMIT]]
#   REPO        what to clone (a path or anything git clone takes); default: this checkout
#   COMMIT      what to check out; default: HEAD of this checkout (it must be committed)
#   --runs N    how many runs, one after the other (default 5)
#   --hog       keep one processor busy beside each run (a shell loop; killed after the run)
#   --fresh-home  run with HOME and XDG_CACHE_HOME in the run's folder: nothing of
#               earlier runs outside the clone is used (Capstone's MinGW build, Wine's
#               per-user files, font caches), as on a fresh machine; the run then
#               builds Capstone again (a few minutes)
#   --keep      keep each run's folder (by default only a failed run's folder is kept)
#
# Every run starts from a clean clone, so its build folders (build-native,
# build-win64, build-win32) and its Wine prefixes (inside the build folders) are
# new. Without --fresh-home the Capstone build in ~/.cache/kestrivo is shared
# with the other runs; it is never deleted. Each run's output is in its folder
# (run.log); a failed run's log path is printed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

runs=5 hog=false fresh_home=false keep=false
repo="" commit=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=${2:?--runs needs a number}; shift 2 ;;
    --hog) hog=true; shift ;;
    --fresh-home) fresh_home=true; shift ;;
    --keep) keep=true; shift ;;
    -h | --help) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "ci-soak: unknown option $1" >&2; exit 2 ;;
    *)
      if [ -z "$repo" ]; then repo=$1; elif [ -z "$commit" ]; then commit=$1; else
        echo "ci-soak: too many arguments" >&2
        exit 2
      fi
      shift
      ;;
  esac
done
repo=${repo:-$here}
commit=${commit:-$(git -C "$here" rev-parse HEAD)}

hog_pid=""
stop_hog() {
  if [ -n "$hog_pid" ]; then
    kill "$hog_pid" 2>/dev/null || true
    wait "$hog_pid" 2>/dev/null || true
    hog_pid=""
  fi
}
trap stop_hog EXIT

echo "ci-soak: $runs run(s) of .ci/run from clean clones of $repo at $commit" \
  "($($hog && echo "one processor kept busy" || echo "no hog")$($fresh_home && echo ", fresh HOME" || true))"
passed=0
times=()
for run in $(seq 1 "$runs"); do
  folder=$(mktemp -d "${TMPDIR:-/tmp}/kestrivo-soak.XXXXXX")
  if ! git clone -q "$repo" "$folder/src" || ! git -C "$folder/src" checkout -q "$commit"; then
    echo "run $run/$runs: FAIL (clone or checkout of $commit failed; $folder)"
    times+=("-")
    continue
  fi
  environment=()
  if $fresh_home; then
    mkdir -p "$folder/home"
    environment=(HOME="$folder/home" XDG_CACHE_HOME="$folder/home/.cache")
  fi
  if $hog; then
    bash -c 'while :; do :; done' &
    hog_pid=$!
  fi
  start=$SECONDS
  status=0
  (cd "$folder/src" && env "${environment[@]}" bash .ci/run) >"$folder/run.log" 2>&1 || status=$?
  taken=$((SECONDS - start))
  stop_hog
  took="$((taken / 60))m$((taken % 60))s"
  times+=("$took")
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    echo "run $run/$runs: PASS in $took"
    $keep || rm -rf "$folder"
  else
    echo "run $run/$runs: FAIL (exit $status) in $took; log: $folder/run.log"
    grep -E '^(FAILED|some test stages)|\*\*\*Failed|\(Failed\)|^screenshot at the failure|^Wine.s log' \
      "$folder/run.log" | sed 's/^/    /' | head -20 || true
  fi
done
echo "ci-soak: $passed of $runs runs passed; times: ${times[*]}"
[ "$passed" -eq "$runs" ]
