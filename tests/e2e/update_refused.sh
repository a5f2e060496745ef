#!/usr/bin/env bash
# Failed updates against a hostile stand-in, in the real program (the 2.0.9 build made for the
# update test): a package announced at 8 GiB is refused at once, one sent without a length is cut
# off at the size bound, and each failure leaves its reason in the log while the installed
# executable stays as it was, with no temporary file beside it; so does a package whose signature
# names another version (an older release passed off as the new one), and a package server's error
# answer, whose body (here a session cookie) stays out of the log. An installation in a folder that
# cannot be written is told of the new version but offered no download. A proxy variable that
# carries a password and cannot be parsed fails the update check with a log line that shows no
# password.
set -euo pipefail
source "$(dirname "$0")/../support/e2e_stand_in.sh"
logged() { grep -qF -- "$1" "$log" 2>/dev/null; }
wait_logged() {  # $1: text; 60 s
  for _ in $(seq 1 600); do logged "$1" && return 0; sleep 0.1; done
  fail "no log line with: $1"
}

start_stand_in

# Offers 2.0.10 with a well-formed signature (of the 2.0.10 build), served the hostile way given;
# a second argument gives the version the signature names (the release script's trusted comment).
sign() {  # $1: the version signed as; writes $work/latest-$1.json
  "$here/scripts/sign-release" "$tests/veyrola_e2e_v2_0_10" "$1" "http://127.0.0.1:$port/packages/veyrola" \
    "$keys/updater.sec" >"$work/latest-$1.json" 2>/dev/null
}
sign 2.0.10
offer() {
  [ -f "$work/latest-${2:-2.0.10}.json" ] || sign "$2"
  python3 - "$port" "$1" "$work/latest-${2:-2.0.10}.json" "$tests/veyrola_e2e_v2_0_10" <<'PY' || fail "the stand-in refused the offer"
import base64, json, sys, urllib.request
signature = next(iter(json.load(open(sys.argv[3]))["platforms"].values()))["signature"]
package = base64.b64encode(open(sys.argv[4], "rb").read()).decode()
plan = {"version": "2.0.10", "notes": "", "signature": signature, "package": package, "serve": json.loads(sys.argv[2])}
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

# Signed as 2.0.9 (an older release), offered as 2.0.10: refused before anything is fetched.
offer '{"mode": "normal"}' 2.0.9
start
update_now
wait_logged "[veyrola_lib::updater][ERROR] install_update: signature rejected: the package is signed as \"veyrola 2.0.9 "
untouched "signed as 2.0.9"
echo "update refused: $(grep -o 'install_update: .*' "$log")"
kill "$pid"
wait "$pid" 2>/dev/null || true

# A 403 whose body holds a session cookie: the status line only.
offer '{"mode": "status", "status": 403, "body": "<html>Set-Cookie: session=SECRET-COOKIE</html>"}'
start
update_now
wait_logged "[veyrola_lib::updater][ERROR] install_update: update download failed: HTTP 403 Forbidden"
grep -q "SECRET-COOKIE" "$log" "$work/out.txt" && fail "the error answer's body reached the log"
untouched "403"
echo "update refused: $(grep -o 'install_update: .*' "$log")"
kill "$pid"
wait "$pid" 2>/dev/null || true

# An installation whose folder cannot be written (root ignores permission bits: the folder is made
# immutable there): the page learns of 2.0.10 but offers no download, and UPDATE NOW's place does
# nothing.
offer '{"mode": "normal"}'
chmod a-w "$work/bin"
if [ "$(id -u)" = 0 ]; then chattr +i "$work/bin" || fail "cannot make the install folder immutable"; fi
unlock() { chattr -i "$work/bin" 2>/dev/null || true; chmod u+w "$work/bin"; }
package_requests() {
  python3 - "$port" <<'PY'
import json, sys, urllib.request
seen = json.load(urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/__control/log", timeout=30))
print(sum(r.get("path") == "/packages/veyrola" for r in seen))
PY
}
fetched="$(package_requests)"
trap 'unlock; for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
start
control_window "$pid"
wait_logged "update available: 2.0.10 (running 2.0.9)"
wait_logged "[veyrola_lib::updater][INFO] update: not offered for download, the system's package manager updates this installation: the folder $work/bin cannot be written"
for _ in $(seq 1 10); do xdotool mousemove --window "$wid" 200 142 click 1 2>/dev/null || true; sleep 0.2; done
logged "install_update: " && fail "a download was started for an installation that cannot be replaced"
[ "$(package_requests)" = "$fetched" ] || fail "the package was fetched"
untouched "read-only folder"
echo "update not offered for download: $(grep -o 'update: not offered.*' "$log")"
kill "$pid"
wait "$pid" 2>/dev/null || true
unlock

start env http_proxy='http://user:PASSWORD@[::1' no_proxy= NO_PROXY=
wait_logged "[veyrola_lib::updater][ERROR] check_for_update: "
! grep -q PASSWORD "$log" || fail "the proxy's password is in the log"
grep -q "check_for_update: .*Unsupported proxy syntax in 'http://\[::1'" "$log" || fail "the proxy's address is not named"
echo "update check with a bad proxy: $(grep -o 'check_for_update: .*' "$log")"
