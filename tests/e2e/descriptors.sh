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
requested() { curl -sf "http://127.0.0.1:$port/__control/log" | grep -q "\"path\": \"$1\""; }
# Both checks, for the program and every process it started.
clean() {
  local found
  found="$(python3 "$fds" inheritable "$pid"; python3 "$fds" shared "$pid")" || true
  [ -z "$found" ] || fail "$1:"$'\n'"$found"
  echo "descriptors: $1: nothing shared with $(pgrep -P "$pid" | wc -l) child process(es), every descriptor close-on-exec"
}

start_stand_in

# The system browser: follows the sign-in page's redirect back to the program's loopback port.
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
printf '#!/bin/sh\nexec curl -sL -o /dev/null "$1"\n' >"$work/browser"
chmod +x "$work/browser"
printf '[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=%s %%u\nMimeType=x-scheme-handler/http;\n' \
  "$work/browser" >"$XDG_DATA_HOME/applications/veyrola-stand-in-browser.desktop"
printf '[Default Applications]\nx-scheme-handler/http=veyrola-stand-in-browser.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
# The overlay shows only where a compositor runs.
if ! python3 "$here/tests/support/compositing.py"; then
  picom --backend xrender >/dev/null 2>&1 &
  pids+=($!)
fi

"$bin" >"$work/out.txt" 2>&1 &
pid=$!
pids+=("$pid")
control_window "$pid"
# The page has asked for the configuration and reported its start: the client has talked to the service.
wait_until "the page's first requests" requested /track
clean "after start"

# LOGIN WITH TWITCH, then ENABLE: the same place at the foot of the control window. A click that
# comes before the view is drawn does nothing, so each is repeated until what it starts is seen.
click_until() {  # $1: what, then a command
  local what="$1"
  shift
  for _ in $(seq 1 8); do
    xdotool mousemove --window "$wid" 303 725 click 1
    for _ in $(seq 1 50); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  done
  fail "gave up waiting for $what"
}
click_until "sign-in" requested /cms2/desktop/bootstrap
click_until "the overlay" grep -q "show_overlay: overlay window created" "$log"
wait_until "the overlay page" requested /overlay/
clean "with the overlay on"
