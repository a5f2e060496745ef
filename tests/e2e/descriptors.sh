#!/usr/bin/env bash
# Nothing of the program passes into its web processes: signed in through a stand-in browser
# against the stand-in service, with the overlay on (its web process starts after the program has
# talked to the service, so its connections were open then), no WebKitWebProcess or
# WebKitNetworkProcess holds a descriptor that is one of the program's (the log file, a socket to
# the service, a socket pair), and every descriptor of the program is close-on-exec, so none can
# pass into a process started later either. Uses the 2.0.9 build made for the update test, which
# talks to the stand-in (see update_restart.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${VEYROLA_BIN:-$(dirname "$(realpath "${1:?path to veyrola}")")/tests/veyrola_e2e_v2_0_9}"
port="$(sed -n 's|^const std::string_view kServiceEndpoint = "http://127.0.0.1:\([0-9]*\)";|\1|p' \
  "$(dirname "$bin")/e2e-update/veyrola_e2e_v2_0_9_constants.cpp")"
fds="$here/tests/support/descriptors.py"
log="$XDG_STATE_HOME/com.korvane.veyrola/logs/veyrola.log"
work="$(mktemp -d /tmp/veyrola-fds.XXXXXX)"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- log"; cat "$log" 2>/dev/null || true; exit 1; }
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

python3 "$here/tests/service/service.py" --port "$port" >"$work/service.txt" 2>&1 &
pids+=($!)
wait_until "the stand-in service" grep -q '^READY ' "$work/service.txt"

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
wid=""
for _ in $(seq 1 300); do
  wid=$(xdotool search --onlyvisible --pid "$pid" --name '^Veyrola$' 2>/dev/null | head -1) && [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || fail "no control window"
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
