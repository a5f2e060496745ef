#!/usr/bin/env bash
# UPDATE NOW against the stand-in service: the installed 2.0.9 build downloads a signed 2.0.10
# build, replaces itself and a few seconds later 2.0.10 is running: one instance, its control
# window shown, its start line in the log, and nothing the old image had open. Uses the two builds
# made for it next to the tests (build/tests/veyrola_e2e_v2_0_9 and …_v2_0_10) and the key they
# trust (build/tests/e2e-update).
set -euo pipefail
source "$(dirname "$0")/../support/e2e_stand_in.sh"
start_stand_in

# Offer 2.0.10, signed with the release script and the key both builds trust.
"$here/scripts/sign-release" "$tests/veyrola_e2e_v2_0_10" 2.0.10 "http://127.0.0.1:$port/packages/veyrola" \
  "$keys/updater.sec" >"$work/latest.json" 2>/dev/null
python3 - "$work/latest.json" "$tests/veyrola_e2e_v2_0_10" "$port" <<'PY' || fail "the stand-in refused the offer"
import base64, json, sys, urllib.request
manifest = json.load(open(sys.argv[1]))
signature = next(iter(manifest["platforms"].values()))["signature"]
plan = {"version": "2.0.10", "notes": "", "signature": signature,
        "package": base64.b64encode(open(sys.argv[2], "rb").read()).decode()}
req = urllib.request.Request(f"http://127.0.0.1:{sys.argv[3]}/__control/update", json.dumps(plan).encode(),
                             {"Content-Type": "application/json"})
urllib.request.urlopen(req, timeout=30).read()
PY

# The installed program: a copy of the 2.0.9 build in a folder of its own.
mkdir -p "$work/bin"
cp "$tests/veyrola_e2e_v2_0_9" "$work/bin/veyrola"
"$work/bin/veyrola" >>"$work/out.txt" 2>&1 &
pid=$!
pids+=("$pid")
control_window "$pid"
for _ in $(seq 1 150); do grep -q "update available: 2.0.10 (running 2.0.9)" "$log" 2>/dev/null && break; sleep 0.1; done
grep -q "update available: 2.0.10 (running 2.0.9)" "$log" || fail "the page did not find the update"

# What the old image holds: nothing of it may reach the new one across the exec.
fds="$here/tests/support/descriptors.py"
python3 "$fds" snapshot "$pid" "$work/before.txt"
found="$(python3 "$fds" inheritable "$pid")" || fail "2.0.9 holds descriptors without close-on-exec:"$'\n'"$found"

# UPDATE NOW: the wide orange button of the toast at the top of the signed-out view. The toast
# slides in, so click until the new version starts (once it has, the old window is gone).
for _ in $(seq 1 20); do
  grep -q "Veyrola v2.0.10" "$log" && break
  xdotool mousemove --window "$wid" 200 142 click 1 2>/dev/null || true
  for _ in $(seq 1 10); do grep -q "Veyrola v2.0.10" "$log" && break 2; sleep 0.1; done
done

started=""
for _ in $(seq 1 200); do
  grep -q "Veyrola v2.0.10 \[PROD\] starting" "$log" && { started=1; break; }
  sleep 0.1
done
[ -n "$started" ] || fail "2.0.10 never started"
cmp -s "$work/bin/veyrola" "$tests/veyrola_e2e_v2_0_10" || fail "the installed executable is not the 2.0.10 build"

# One instance, the new one, with its control window.
control_window
running="$(pgrep -f -x "$work/bin/veyrola" | xargs)"
[ "$running" = "$pid" ] || fail "expected the one instance $pid (the new image in the same process), found: $running"
[ "$(grep -c "Veyrola v2.0.10 \[PROD\] starting" "$log")" = 1 ] || fail "2.0.10 started more than once"
# The new image starts clean: no socket or pipe of the old one, no file open twice (the log, the
# lock), and nothing of its own that a process it starts could inherit.
found="$(python3 "$fds" crossed "$pid" "$work/before.txt"; python3 "$fds" inheritable "$pid"; python3 "$fds" shared "$pid")" || true
[ -z "$found" ] || fail "descriptors of 2.0.10:"$'\n'"$found"
echo "update: 2.0.10 holds $(ls /proc/"$pid"/fd | wc -l) descriptors, none from 2.0.9"
echo "update: 2.0.9 installed 2.0.10 and 2.0.10 is running (pid $running) with its control window"
