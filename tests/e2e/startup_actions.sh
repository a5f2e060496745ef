#!/usr/bin/env bash
# Hotkeys pressed while the page is still starting are not lost: with a stored session and a
# service that sends its bootstrap answer slowly (a byte every 20 ms, five seconds in all), F8 and
# Control+Alt+Down pressed meanwhile are carried out once the answer has come: the settings file
# then says muted, volume 95. Uses the build made for the stand-in service next to the tests
# (build/tests/veyrola_e2e_v2_0_9).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
tests="$(dirname "$(realpath "${1:?path to veyrola}")")/tests"
bin="$tests/veyrola_e2e_v2_0_9"
port="$(sed -n 's|^const std::string_view kServiceEndpoint = "http://127.0.0.1:\([0-9]*\)";|\1|p' "$tests/e2e-update/veyrola_e2e_v2_0_9_constants.cpp")"
log="$XDG_STATE_HOME/com.korvane.veyrola/logs/veyrola.log"
settings="$XDG_CONFIG_HOME/com.korvane.veyrola/settings.json"
work="$(mktemp -d /tmp/veyrola-startup.XXXXXX)"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- log"; cat "$log" 2>/dev/null || true; echo "--- settings"; cat "$settings" 2>/dev/null || true; exit 1; }
[ -x "$bin" ] || fail "no $bin (made only where minisign is installed)"

# until SECONDS COMMAND…: polls COMMAND until it succeeds or the time is up.
until_true() { local end=$((SECONDS + $1)); shift; until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.1; done; }
bootstrap_asked() { curl -s "http://127.0.0.1:$port/__control/log" | grep -q '"/cms2/desktop/bootstrap"'; }
stored() { python3 -c 'import json, sys; s = json.load(open(sys.argv[1]))["settings"]; sys.exit(0 if [s["muted"], s["volume"]] == [True, 95] else 1)' "$settings" 2>/dev/null; }

python3 "$here/tests/service/service.py" --port "$port" >"$work/service.txt" 2>&1 &
pids+=($!)
until_true 30 grep -q '^READY ' "$work/service.txt" || fail "the stand-in service did not start on port $port"

# A signed-in user: a session in the keyring; the service answers its bootstrap slowly.
python3 - "$port" <<'PY'
import json, sys, urllib.request
port = sys.argv[1]
record = {"overlayUrl": f"http://127.0.0.1:{port}/overlay/", "zorbelUrl": f"http://127.0.0.1:{port}/zorbel/",
          "displayName": "StandInStreamer", "userId": "100200300", "padding": "x" * 100}
plan = {"path": "/cms2/desktop/bootstrap", "mode": "trickle", "interval": 0.02, "json": record}
urllib.request.urlopen(urllib.request.Request(f"http://127.0.0.1:{port}/__control/next", json.dumps(plan).encode(),
                                              {"Content-Type": "application/json"}), timeout=10).read()
PY
printf 'vyr.startup-e2e' | secret-tool store --label=Veyrola service com.korvane.veyrola account session_jws

"$bin" >"$work/out.txt" 2>&1 &
pids+=($!)
until_true 30 bootstrap_asked || fail "the page did not ask for the bootstrap record"
until_true 10 grep -q 'hotkeys: registered Control+Alt+ArrowDown' "$log" || fail "the hotkeys were not registered"
xdotool key F8 ctrl+alt+Down
until_true 30 stored || fail "the actions pressed during start-up were not carried out"
echo "start-up: F8 and Control+Alt+Down pressed while the bootstrap answer was coming were carried out"
