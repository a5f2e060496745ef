#!/usr/bin/env bash
# The settings file and the device id: the first start writes settings.json with the default
# record and a fresh lower-case hyphenated UUID; a second start keeps it and does not write the
# file; a settings folder that cannot be written gives the standard-error line and the program
# still starts (and closes with exit code 0), saying in the log that settings will not be kept; a
# file that cannot be read (nested far too deep, a folder, huge, a FIFO) neither stops nor holds a
# start and is kept beside the new one; a link planted at the log's name is moved aside, never
# written through.
set -euo pipefail
bin="${1:?path to veyrola}"
tools="$(dirname "$bin")/tests"
dir="$XDG_CONFIG_HOME/com.korvane.veyrola"
file="$dir/settings.json"
log="$XDG_STATE_HOME/com.korvane.veyrola/logs/veyrola.log"
out="$(mktemp)"
err="$(mktemp)"
pid=""
trap '[ -n "$pid" ] && kill $pid 2>/dev/null || true' EXIT

source "$(dirname "$0")/../support/process_state.sh"
fail() {
  echo "FAIL: $*"; echo "-- stdout"; cat "$out"; echo "-- stderr"; cat "$err"
  [ -n "$pid" ] && process_state "$pid"
  echo "-- settings folder"; ls -la "$dir" 2>&1 || true
  echo "-- log (end)"; tail -20 "$log" 2>/dev/null || true
  exit 1
}

# Starts the program, waits for its control window, asks it to close and checks exit code 0.
# The close handler is attached by the setup hook, which runs before any X event is handled, so
# a clean exit also shows the setup hook ran to its end.
run_once() {
  "$bin" >"$out" 2>"$err" &
  pid=$!
  local wid=""
  for _ in $(seq 1 150); do
    wid=$(xdotool search --onlyvisible --name '^Veyrola$' 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && break
    kill -0 $pid 2>/dev/null || fail "the program ended before showing its window"
    sleep 0.1
  done
  [ -n "$wid" ] || fail "no control window"
  "$tools/x11_request_close" "$wid"
  for _ in $(seq 1 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -0 $pid 2>/dev/null && fail "still running after the close request"
  local rc=0
  wait $pid || rc=$?
  pid=""
  [ "$rc" = 0 ] || fail "exit code $rc"
}

settings_json() { python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))["settings"], sort_keys=True))' "$file"; }
device_id() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["settings"]["device_id"])' "$file"; }

# 1. First start.
rm -rf "$dir"
run_once
[ -f "$file" ] || fail "no settings file after the first start"
id="$(device_id)"
[[ "$id" =~ ^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$ ]] || fail "device id '$id'"
expected=$(python3 -c 'import json,sys; print(json.dumps({"url":"","monitor_index":0,"muted":False,
  "hotkeys":{"toggle_overlay":"F9","mute":"F8","back_to_settings":"F11","volume_up":"Control+Shift+ArrowUp",
  "volume_down":"Control+Shift+ArrowDown"},"opacity":100,"volume":100,"device_id":sys.argv[1],
  "installed_tracked":False}, sort_keys=True))' "$id")
[ "$(settings_json)" = "$expected" ] || fail "first record: $(settings_json)"
grep -q "failed to persist device_id" "$err" && fail "device id save reported failed"
grep -q "\[veyrola_lib\]\[INFO\] Veyrola v2.0.9 \[PROD\] starting" "$log" || fail "no start line in the log"

# 2. Second start: same id, file not written (every save replaces the file, so the inode moves).
before="$(stat -c '%i %Y %s' "$file") $(sha256sum <"$file")"
sleep 1.1
run_once
after="$(stat -c '%i %Y %s' "$file") $(sha256sum <"$file")"
[ "$before" = "$after" ] || fail "the second start wrote the file ($before → $after)"
[ "$(device_id)" = "$id" ] || fail "device id changed"

# 3. A settings folder that cannot be written. Root ignores permission bits, so there the folder
#    is made immutable as well (or, where the file system keeps no such flag, a plain file stands
#    where the folder should be).
rm -rf "$dir"
mkdir -p "$dir" && chmod a-w "$dir"
if [ "$(id -u)" = 0 ] && ! chattr +i "$dir" 2>/dev/null; then rmdir "$dir" && : >"$dir"; fi
trap 'chattr -i "$dir" 2>/dev/null || true; [ -n "$pid" ] && kill $pid 2>/dev/null || true' EXIT
run_once
chattr -i "$dir" 2>/dev/null || true
grep -q "^analytics: failed to persist device_id: ." "$err" || fail "no device-id line on standard error"
grep -q "failed to persist device_id" "$log" && fail "the device-id line belongs on standard error only"
grep -q "\[veyrola_lib::settings\]\[WARN\] settings: cannot be written, changes last until the program ends: ." "$log" ||
  fail "the log does not say that settings will not be kept"
[ -d "$dir" ] && chmod u+w "$dir"
rm -rf "$dir"
echo "settings file: first start writes a fresh UUID, second keeps it unwritten, unwritable folder reported on stderr: $(grep "failed to persist" "$err")"

# 4. Settings files that cannot be read: every start reaches its window with the defaults, and the
#    file is kept beside the new one as settings.json.bad, with a line in the log that says so.
unreadable() {  # $1: what it is, $2: makes "$file"
  rm -rf "$dir" "$log"
  mkdir -p "$dir"
  eval "$2"
  local kind size
  kind="$(stat -c %F "$file")"
  size="$(stat -c %s "$file")"
  run_once
  [[ "$(device_id)" =~ ^[0-9a-f-]{36}$ ]] || fail "$1: no new record with a device id"
  [ "$(stat -c %F "$file.bad" 2>/dev/null)" = "$kind" ] || fail "$1: not kept as settings.json.bad"
  [ "$kind" != "regular file" ] || [ "$(stat -c %s "$file.bad")" = "$size" ] || fail "$1: the kept copy differs"
  grep -q "\[veyrola_lib::settings\]\[WARN\] settings: $file could not be read (.*); kept it as $file.bad before writing a new one" "$log" ||
    fail "$1: no log line"
  echo "settings file: $1 kept: $(grep -o "could not be read ([^)]*)" "$log")"
}
nested() { python3 -c 'import sys; sys.stdout.write("{\"settings\":" + "[" * 100000 + "]" * 100000 + "}")' >"$file"; }
unreadable "nested 100,000 deep" nested
unreadable "a folder" 'mkdir -p "$file/inside"'
unreadable "a 200 MB file" 'truncate -s 200M "$file"'
unreadable "a FIFO" 'mkfifo "$file"'
rm -rf "$dir"

# 5. A link planted at the log's name, pointing at another file: that file is left as it was, the
#    link is kept aside as veyrola.log.bad, and the new log says so.
victim="$(mktemp)"
echo "not yours" >"$victim"
rm -rf "$(dirname "$log")"
mkdir -p "$(dirname "$log")"
ln -s "$victim" "$log"
run_once
[ "$(cat "$victim")" = "not yours" ] || fail "the log was written through the planted link"
[ -L "$log.bad" ] && [ "$(readlink "$log.bad")" = "$victim" ] || fail "the planted link was not kept as veyrola.log.bad"
[ -f "$log" ] && [ ! -L "$log" ] || fail "no new log file"
grep -q "\[veyrola_lib\]\[WARN\] log: $log was not a plain file; moved it aside as $log.bad and began a new log" "$log" ||
  fail "the log does not say that it moved the link aside"
rm -f "$victim" "$log.bad"
echo "settings file: a link at the log's name was moved aside: $(grep -o 'log: .*' "$log" | head -1)"
