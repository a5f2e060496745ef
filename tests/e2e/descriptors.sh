#!/usr/bin/env bash
# Nothing of the program passes into its web processes: signed in through a stand-in browser
# against the stand-in service, with the overlay on (its web process starts after the program has
# talked to the service, so its connections were open then), no WebKitWebProcess or
# WebKitNetworkProcess holds a descriptor that is one of the program's (the log file, a socket to
# the service, a socket pair), and every descriptor of the program is close-on-exec, so none can
# pass into a process started later either. Uses the 2.0.9 build made for the update test, which
# talks to the stand-in (see update_restart.sh).
set -euo pipefail
source "$(dirname "$0")/../support/e2e_stand_in.sh"
bin="$tests/veyrola_e2e_v2_0_9"
fds="$here/tests/support/descriptors.py"
wait_until() {  # $1: what, then a command; polls for 30 s
  local what="$1"
  shift
  for _ in $(seq 1 300); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  fail "gave up waiting for $what"
}
# Both checks, for the program and every process it started.
clean() {
  local found
  found="$(python3 "$fds" inheritable "$pid"; python3 "$fds" shared "$pid")" || true
  [ -z "$found" ] || fail "$1:"$'\n'"$found"
  echo "descriptors: $1: nothing shared with $(pgrep -P "$pid" | wc -l) child process(es), every descriptor close-on-exec"
}

start_stand_in

sign_in_through_stand_in_browser

"$bin" >"$work/out.txt" 2>&1 &
pid=$!
pids+=("$pid")
control_window "$pid"
# The page has asked for the configuration and reported its start: the client has talked to the service.
wait_until "the page's first requests" requested /track
clean "after start"

# LOGIN WITH TWITCH, then ENABLE.
click_until "sign-in" requested /cms2/desktop/bootstrap
click_until "the overlay" grep -q "show_overlay: overlay window created" "$log"
wait_until "the overlay page" requested /overlay/
clean "with the overlay on"
