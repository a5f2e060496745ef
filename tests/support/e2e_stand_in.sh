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
fail() { echo "FAIL: $*"; echo "--- log"; cat "$log" 2>/dev/null || true; echo "--- output"; cat "$work/out.txt" 2>/dev/null || true; exit 1; }

start_stand_in() {
  python3 "$here/tests/service/service.py" --port "$port" >"$work/service.txt" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do grep -q '^READY ' "$work/service.txt" && break; sleep 0.1; done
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
