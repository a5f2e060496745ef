# Sourced by the end-to-end scripts that run the builds made for the update test against the
# stand-in service: those builds sit next to the tests (build/tests/veyrola_e2e_v2_0_9 and
# …_v2_0_10, with the key they trust in build/tests/e2e-update) and talk to the stand-in on the port
# they were made for. Source it with the program's path as $1; it sets here, tests, keys, port,
# log and work, ends what was started (pids) and removes work at exit.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
tests="$(dirname "$(realpath "${1:?path to veyrola}")")/tests"
keys="$tests/e2e-update"
port="$(sed -n 's|^const std::string_view kServiceEndpoint = "http://127.0.0.1:\([0-9]*\)";|\1|p' "$keys/veyrola_e2e_v2_0_9_constants.cpp")"
log="$XDG_STATE_HOME/com.korvane.veyrola/logs/veyrola.log"
work="$(mktemp -d /tmp/veyrola-e2e.XXXXXX)"
pids=()
trap 'for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
source "$here/tests/support/process_state.sh"
# The program a script started last, if any, is the one fail() reports on.
fail() {
  echo "FAIL: $*"; echo "--- log"; cat "$log" 2>/dev/null || true; echo "--- output"; cat "$work/out.txt" 2>/dev/null || true
  [ "${#pids[@]}" -gt 0 ] && [ "$(ps -o comm= -p "${pids[-1]}" 2>/dev/null)" != python3 ] && process_state "${pids[-1]}"
  exit 1
}

start_stand_in() {
  python3 "$here/tests/service/service.py" --port "$port" >"$work/service.txt" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 300); do grep -q '^READY ' "$work/service.txt" && break; sleep 0.1; done
  grep -q '^READY ' "$work/service.txt" || fail "the stand-in service did not start on port $port"
}

# Sets wid to the visible control window of process $1 (of any process when none is given),
# waiting up to 30 s; fails when none appears.
control_window() {
  wid=""
  for _ in $(seq 1 300); do
    wid=$(xdotool search --onlyvisible ${1:+--pid "$1"} --name '^Veyrola$' 2>/dev/null | head -1) && [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "no control window"
}

# The stand-in's log of requests holds one for path $1.
requested() { curl -sf "http://127.0.0.1:$port/__control/log" | grep -q "\"path\": \"$1\""; }

# A system browser that follows the sign-in page's redirect back to the program's loopback port,
# and a compositor where none runs (the overlay shows only where one does).
sign_in_through_stand_in_browser() {
  mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
  printf '#!/bin/sh\nexec curl -sL -o /dev/null "$1"\n' >"$work/browser"
  chmod +x "$work/browser"
  printf '[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=%s %%u\nMimeType=x-scheme-handler/http;\n' \
    "$work/browser" >"$XDG_DATA_HOME/applications/veyrola-stand-in-browser.desktop"
  printf '[Default Applications]\nx-scheme-handler/http=veyrola-stand-in-browser.desktop\n' >"$XDG_CONFIG_HOME/mimeapps.list"
  if ! python3 "$here/tests/support/compositing.py"; then
    picom --backend xrender >/dev/null 2>&1 &
    pids+=($!)
  fi
}

# Clicks the foot of the control window $wid (LOGIN WITH TWITCH, then ENABLE: the same place) until
# the command given after $1 (what is awaited) succeeds: a click before the view is drawn does nothing.
click_until() {
  local what="$1"
  shift
  for _ in $(seq 1 8); do
    xdotool mousemove --window "$wid" 303 725 click 1
    for _ in $(seq 1 50); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  done
  fail "gave up waiting for $what"
}
