#!/usr/bin/env bash
# Failed updates against a hostile stand-in, in the real program (the 2.0.9 build made for the
# update test): a package announced at 8 GiB is refused at once, one sent without a length is cut
# off at the size bound, and each failure leaves its reason in the log while the installed
# executable stays as it was, with no temporary file beside it. A proxy variable that carries a
# password and cannot be parsed fails the update check with a log line that shows no password.
set -euo pipefail
source "$(dirname "$0")/../support/e2e_stand_in.sh"
logged() { grep -qF -- "$1" "$log" 2>/dev/null; }
wait_logged() {  # $1: text; 60 s
  for _ in $(seq 1 600); do logged "$1" && return 0; sleep 0.1; done
  fail "no log line with: $1"
}

start_stand_in

# Offers 2.0.10 with a well-formed signature (of the 2.0.10 build), served the hostile way given.
"$here/scripts/sign-release" "$tests/veyrola_e2e_v2_0_10" 2.0.10 "http://127.0.0.1:$port/packages/veyrola" \
  "$keys/updater.sec" >"$work/latest.json" 2>/dev/null
offer() {
  python3 - "$port" "$1" "$work/latest.json" <<'PY' || fail "the stand-in refused the offer"
import json, sys, urllib.request
signature = next(iter(json.load(open(sys.argv[3]))["platforms"].values()))["signature"]
plan = {"version": "2.0.10", "notes": "", "signature": signature, "package": "", "serve": json.loads(sys.argv[2])}
req = urllib.request.Request(f"http://127.0.0.1:{sys.argv[1]}/__control/update", json.dumps(plan).encode(),
                             {"Content-Type": "application/json"})
urllib.request.urlopen(req, timeout=30).read()
PY
}

mkdir -p "$work/bin"
cp "$tests/veyrola_e2e_v2_0_9" "$work/bin/veyrola"
start() {
  rm -f "$log"
  "$@" "$work/bin/veyrola" >>"$work/out.txt" 2>&1 &
  pid=$!
  pids+=("$pid")
}
# UPDATE NOW in the toast at the top of the signed-out view, until the download has begun.
update_now() {
  control_window "$pid"
  wait_logged "update available: 2.0.10 (running 2.0.9)"
  for _ in $(seq 1 30); do
    xdotool mousemove --window "$wid" 200 142 click 1 2>/dev/null || true
    for _ in $(seq 1 10); do logged "install_update: " && return 0; sleep 0.1; done
  done
}
untouched() {
  cmp -s "$work/bin/veyrola" "$tests/veyrola_e2e_v2_0_9" || fail "$1: the installed executable changed"
  [ "$(ls -A "$work/bin")" = veyrola ] || fail "$1: left beside the executable: $(ls -A "$work/bin")"
  kill -0 "$pid" 2>/dev/null || fail "$1: the program ended"
}

for plan in '{"mode": "huge", "size": 8589934592}' '{"mode": "endless"}'; do
  offer "$plan"
  start
  update_now
  wait_logged "[veyrola_lib::updater][ERROR] install_update: update download failed: the package is"
  untouched "$plan"
  echo "update refused: $plan: $(grep -o 'install_update: .*' "$log")"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
done

start env http_proxy='http://user:PASSWORD@[::1' no_proxy= NO_PROXY=
wait_logged "[veyrola_lib::updater][ERROR] check_for_update: "
! grep -q PASSWORD "$log" || fail "the proxy's password is in the log"
grep -q "check_for_update: .*Unsupported proxy syntax in 'http://\[::1'" "$log" || fail "the proxy's address is not named"
echo "update check with a bad proxy: $(grep -o 'check_for_update: .*' "$log")"
