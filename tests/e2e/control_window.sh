#!/usr/bin/env bash
# The control window: title "Veyrola", 607 × 823, not resizable by the user, showing the page;
# a close request ends the process with code 0 and the close line in the log.
set -euo pipefail
bin="${1:?path to veyrola}"
tools="$(dirname "$bin")/tests"
log="$XDG_STATE_HOME/com.korvane.veyrola/logs/veyrola.log"
out="$(mktemp)"
"$bin" >"$out" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
wid=""
for _ in $(seq 1 150); do
  wid=$(xdotool search --onlyvisible --name '^Veyrola$' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || { echo "FAIL: no control window"; cat "$out"; exit 1; }
sleep 1
geometry=$(xwininfo -id "$wid")
width=$(awk '/Width:/ {print $2}' <<<"$geometry")
height=$(awk '/Height:/ {print $2}' <<<"$geometry")
[ "$width" = 607 ] && [ "$height" = 823 ] || { echo "FAIL: size ${width}x${height}"; exit 1; }
hints=$(xprop -id "$wid" WM_NORMAL_HINTS)
grep -q "minimum size: 607 by 823" <<<"$hints" && grep -q "maximum size: 607 by 823" <<<"$hints" \
  || { echo "FAIL: the user can resize the window: $hints"; exit 1; }
xprop -id "$wid" _NET_WM_NAME | grep -q '"Veyrola"' || { echo "FAIL: title"; exit 1; }

"$tools/x11_request_close" "$wid"
for _ in $(seq 1 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then echo "FAIL: still running after the close request"; exit 1; fi
set +e
wait $pid
rc=$?
set -e
[ "$rc" = 0 ] || { echo "FAIL: exit code $rc"; cat "$out"; exit 1; }
grep -q "\[veyrola_lib\]\[INFO\] control window close requested — quitting" "$log" \
  || { echo "FAIL: no close line in the log"; cat "$log"; exit 1; }
grep -q "\[veyrola_lib\]\[INFO\] Veyrola v2.0.9 \[PROD\] starting" "$log" || { echo "FAIL: no start line"; exit 1; }
echo "control window: 607x823, fixed size, closes with exit code 0"
