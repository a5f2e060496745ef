#!/usr/bin/env bash
# Hotkeys pressed while the page is still starting are not lost: F8 pressed the moment the log says
# it is registered (the page may not listen yet), and, with a stored session and a service that
# sends its bootstrap answer slowly (a byte every 20 ms, five seconds in all), Control+Shift+Down
# pressed meanwhile are carried out: the settings file then says muted, volume 95. Uses the build made for the stand-in service next to the tests (build/tests/veyrola_e2e_v2_0_9).
set -euo pipefail
source "$(dirname "$0")/../support/e2e_stand_in.sh"
settings="$XDG_CONFIG_HOME/com.korvane.veyrola/settings.json"

# until SECONDS COMMAND…: polls COMMAND until it succeeds or the time is up.
until_true() { local end=$((SECONDS + $1)); shift; until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.1; done; }
bootstrap_asked() { curl -s "http://127.0.0.1:$port/__control/log" | grep -q '"/cms2/desktop/bootstrap"'; }
stored() {
  python3 -c 'import json, sys; s = json.load(open(sys.argv[1]))["settings"]; sys.exit(0 if [s["muted"], s["volume"]] == [True, 95] else 1)' \
    "$settings" 2>/dev/null
}

start_stand_in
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

"$tests/veyrola_e2e_v2_0_9" >"$work/out.txt" 2>&1 &
pids+=($!)
until_true 30 grep -q 'hotkeys: registered F8' "$log" || fail "F8 was not registered"
xdotool key F8
until_true 30 bootstrap_asked || fail "the page did not ask for the bootstrap record"
until_true 10 grep -q 'hotkeys: registered Control+Shift+ArrowDown' "$log" || fail "the hotkeys were not registered"
xdotool key ctrl+shift+Down
until_true 30 stored || fail "the actions pressed during start-up were not carried out: $(cat "$settings")"
echo "start-up: F8 pressed as soon as it was registered, and Control+Shift+Down pressed while the bootstrap answer was on its way, were carried out"
