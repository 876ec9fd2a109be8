# Sourced by the out-of-process tests: start kestrivo.exe under Wine and make sure
# it is gone when the test ends, whatever happened.
# Needs WINE_RUN, KESTRIVO_EXE and PROBE_EXE set.

# Without an X display Wine cannot create windows: skip (ctest shows it as skipped).
if [ -z "${DISPLAY:-}" ]; then
  echo "no DISPLAY: run the tests inside xvfb-run (tools/test-windows.sh does)"
  exit 77
fi

WINE_RUN=$(realpath "$WINE_RUN") KESTRIVO_EXE=$(realpath "$KESTRIVO_EXE") PROBE_EXE=$(realpath "$PROBE_EXE")

# What a failed test leaves in the build folder: the screen at the failure and
# Wine's log of the run (every Wine program the test started, with Wine's error
# messages and warnings, each line with its time and process), named after the test.
artifacts=${KESTRIVO_TEST_ARTIFACTS:-$(dirname "$KESTRIVO_EXE")/../test-artifacts}
mkdir -p "$artifacts"
artifacts=$(realpath "$artifacts")
test_name=${KESTRIVO_TEST_NAME:-$(basename "$0" .sh)}
wine_log=$artifacts/$test_name.wine.log
: >"$wine_log"
export WINEDEBUG=+timestamp,+pid,err+all,warn+all,fixme-all
log_step() { echo "[$(date +%T.%3N)] test: $*" >>"$wine_log"; }

app_pid=""
helper_pids=()
stop_app() {
  for pid in "${helper_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    echo "stopping kestrivo.exe left running"
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
}

# At the end, whatever happened: on failure the screen and the log are kept
# and named; on success the log goes. A test adds its own cleanup as
# `cleanup_test`.
finish_session() {
  local status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    local shot=$artifacts/$test_name-failed.png
    import -window root "$shot" 2>/dev/null && echo "screenshot at the failure: $shot"
  fi
  stop_app
  if [ -n "$app_errors" ]; then
    cat "$app_errors" >>"$wine_log"
    rm -f "$app_errors"
  fi
  if declare -F cleanup_test >/dev/null; then cleanup_test || true; fi
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    log_step "failed with status $status"
    echo "Wine's log of this run: $wine_log"
  else
    rm -f "$wine_log"
  fi
  exit "$status"
}
trap finish_session EXIT

# Wine now and then cannot start a process at all ("failed to map the shared
# user data": its fixed address was taken in the new process); such a start
# is made again, up to twice, rather than taken for the probe's answer.
probe() {
  log_step "probe $*"
  local errors output status attempt
  errors=$(mktemp)
  for attempt in 1 2 3; do
    status=0
    output=$("$WINE_RUN" "$PROBE_EXE" "$@" 2>"$errors") || status=$?
    cat "$errors" >>"$wine_log"
    grep -q 'failed to map the shared user data' "$errors" || break
    log_step "probe did not start (try $attempt); again"
  done
  rm -f "$errors"
  [ -z "$output" ] || printf '%s\n' "$output" | tr -d '\r'
  return "$status"
}

# An earlier failed test may have left a window behind; the probe would find that one.
if probe find 0 >/dev/null; then
  echo "a Kestrivo window is already open before the test starts"
  exit 1
fi

# Saves the X screen as $1 once two grabs in a row show the same pixels (at
# most about 5 s): Wine puts a repainted window or a menu on the screen a
# moment later.
save_steady_screenshot() {
  mkdir -p "$(dirname "$1")"
  local previous="" current
  for attempt in $(seq 1 25); do
    current=$(import -window root -depth 8 rgb:- | md5sum)
    [ "$current" = "$previous" ] && break
    previous=$current
    sleep 0.2
  done
  import -window root "$1"
  echo "screenshot: $1"
}

# Starts kestrivo.exe with the given command line; find_app_window then waits
# for its window.
app_args=()
app_errors=""
app_starts=0
start_app() {
  app_args=("$@")
  app_starts=0
  launch_app
}
launch_app() {
  app_starts=$((app_starts + 1))
  log_step "start kestrivo.exe ${app_args[*]} (start $app_starts)"
  [ -z "$app_errors" ] || cat "$app_errors" >>"$wine_log"
  app_errors=$(mktemp)
  # From the program's own folder, as from Explorer; arguments are its command line.
  (cd "$(dirname "$KESTRIVO_EXE")" && exec "$WINE_RUN" "$KESTRIVO_EXE" "${app_args[@]}" 2>"$app_errors") &
  app_pid=$!
}

# Waits up to $1 ms for the window of the kestrivo.exe start_app started and
# sets word, x and y from what `probe find` answers ("list-center X Y"). Call it
# in the test's own shell (not in a pipe or $(...)): it may start the program
# again. When Wine could not start the
# program at all (the process ended with "failed to map the shared user data",
# the same failure probe() starts again), the program is started again, up to
# twice: that is Wine's failure, not the program's.
find_app_window() {
  local deadline=$((SECONDS + ($1 + 999) / 1000)) answer
  while :; do
    if answer=$(probe find 1000); then
      read -r word x y <<<"$answer"
      echo "window found: $answer"
      return 0
    fi
    if ! kill -0 "$app_pid" 2>/dev/null; then
      wait "$app_pid" 2>/dev/null || true
      if grep -q 'failed to map the shared user data' "$app_errors" && [ "$app_starts" -lt 3 ]; then
        log_step "kestrivo.exe did not start; again"
        echo "Wine could not start kestrivo.exe (failed to map the shared user data); starting it again"
        launch_app
        deadline=$((SECONDS + ($1 + 999) / 1000))
        continue
      fi
      app_pid=""
      echo "kestrivo.exe ended before its window appeared"
      return 1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "no Kestrivo window after $1 ms"
      return 1
    fi
  done
}

# Waits for the Wine process of kestrivo.exe; its exit code (low 8 bits) must be 0.
expect_app_exit_zero() {
  local status=0
  wait "$app_pid" || status=$?
  app_pid=""
  if [ "$status" -ne 0 ]; then
    echo "kestrivo.exe ended with exit code $status"
    return 1
  fi
  echo "kestrivo.exe ended with exit code 0"
}

# Starts openbox on the display (a window manager stacks and focuses windows as
# a desktop does) and lets it manage kestrivo.exe's windows (the prefix leaves
# windows unmanaged, for the tests without one); skips the test when openbox is
# not installed. The test's exit trap must call end_window_manager.
start_window_manager() {
  command -v openbox >/dev/null || { echo "openbox is not installed (tools/install-packages.sh)"; exit 77; }
  probe managed on >/dev/null
  openbox --sm-disable >/dev/null 2>&1 &
  helper_pids+=("$!")
  for attempt in $(seq 1 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  echo "openbox did not start"
  return 1
}
end_window_manager() {
  probe managed off >/dev/null || true
}

# Ends the test with a message, leaving the screen as $failure_screenshot (by
# default in the temp folder).
fail() {
  echo "FAIL: $*"
  local shot=${failure_screenshot:-${TMPDIR:-/tmp}/kestrivo-failed.png}
  mkdir -p "$(dirname "$shot")"
  import -window root "$shot" && echo "screen at the failure: $shot"
  exit 1
}

# Fails unless status bar part PART reads TEXT.
expect_status() {
  local shown
  shown=$(probe status "$1")
  [ "$shown" = "$2" ] || fail "status part $1 reads '$shown', expected '$2'"
}
