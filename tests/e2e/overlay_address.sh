#!/usr/bin/env bash
# An overlay address that carries a user name and password (as the service may hand it out) is
# shown whole to the overlay but never reaches the log or standard output: the overlay's line names
# the first 40 characters of what is left. Signed in through a stand-in browser against the
# stand-in service. Uses the 2.0.9 build made for the update test, which talks to the stand-in.
set -euo pipefail
source "$(dirname "$0")/../support/e2e_stand_in.sh"
bin="$tests/veyrola_e2e_v2_0_9"

start_stand_in
python3 - "$port" <<'PY' || fail "the stand-in refused the bootstrap record"
import json, sys, urllib.request
port = sys.argv[1]
record = {"overlayUrl": f"http://streamer:OVERLAY-PASSWORD@127.0.0.1:{port}/overlay/",
          "zorbelUrl": f"http://127.0.0.1:{port}/zorbel/", "displayName": "StandInStreamer", "userId": "100200300"}
urllib.request.urlopen(urllib.request.Request(f"http://127.0.0.1:{port}/__control/set", json.dumps({"bootstrap": record}).encode(),
                                              {"Content-Type": "application/json"}), timeout=10).read()
PY

sign_in_through_stand_in_browser

"$bin" >"$work/out.txt" 2>&1 &
pid=$!
pids+=("$pid")
control_window "$pid"

# LOGIN WITH TWITCH, then ENABLE.
click_until "sign-in" requested /cms2/desktop/bootstrap
click_until "the overlay" grep -q "show_overlay: overlay window created" "$log"
for _ in $(seq 1 300); do requested /overlay/ && break; sleep 0.1; done
requested /overlay/ || fail "the overlay page was not asked for"

shown="http://127.0.0.1:$port/overlay/"
grep -qF "[veyrola_lib::overlay][INFO] show_overlay: monitor=0 opacity=100 url_len=${#shown} url_head=${shown:0:40}" "$log" ||
  fail "no overlay line with the address's first 40 characters less its user part"
! grep -q "OVERLAY-PASSWORD\|streamer:" "$log" "$work/out.txt" || fail "the overlay address's password reached the log"
echo "overlay address: logged as $(grep -o 'url_head=.*' "$log" | head -1), no password in the log or on standard output"
