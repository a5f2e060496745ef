#!/usr/bin/env bash
# One instance: a second start hands over and ends with 0 while the first keeps running, and its
# arguments reach no log; a killed instance does not keep the next start from running.
set -euo pipefail
bin="$(realpath "${1:?path to veyrola}")"
log="$XDG_STATE_HOME/com.korvane.veyrola/logs/veyrola.log"
pids=()
trap 'for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done' EXIT

start_instance() {  # starts the program in the background and waits for its control window
  "$bin" >>"$XDG_RUNTIME_DIR/out.txt" 2>&1 &
  started=$!
  pids+=("$started")
  for _ in $(seq 1 150); do
    xdotool search --onlyvisible --pid "$started" --name '^Veyrola$' >/dev/null 2>&1 && return 0
    kill -0 "$started" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL: instance $started shows no control window"; cat "$XDG_RUNTIME_DIR/out.txt"; exit 1
}

expect_hand_over() {  # a start with arguments from another folder ends with 0 and leaves no trace
  local rc=0
  (cd / && timeout 20 "$bin" --handed-over-e2e-arg "https://e2e-arg.invalid/x y") >>"$XDG_RUNTIME_DIR/out.txt" 2>&1 || rc=$?
  [ "$rc" = 0 ] || { echo "FAIL: the second start ended with $rc"; exit 1; }
  kill -0 "$1" 2>/dev/null || { echo "FAIL: the running instance ended"; exit 1; }
  if grep -q "e2e-arg" "$log" "$XDG_RUNTIME_DIR/out.txt"; then echo "FAIL: the arguments reached the log"; exit 1; fi
  [ "$(grep -c "starting" "$log")" = "$2" ] || { echo "FAIL: expected $2 start lines"; cat "$log"; exit 1; }
}

start_instance
first=$started
expect_hand_over "$first" 1

# A crash leaves the socket file behind; the next start must run all the same.
kill -9 "$first"
wait "$first" 2>/dev/null || true
start_instance
third=$started
expect_hand_over "$third" 2
echo "second start: handed over with exit code 0; a killed instance does not block the next start"
