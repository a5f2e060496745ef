#!/usr/bin/env bash
# The program starts under a desktop session, opens the control window and keeps running.
set -euo pipefail
bin="${1:?path to veyrola}"
"$bin" >/tmp/veyrola-smoke.out 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  xdotool search --name '^Veyrola$' >/dev/null 2>&1 && break
  sleep 0.1
done
wid=$(xdotool search --name '^Veyrola$' | head -1)
kill $pid 2>/dev/null || true
[ -n "$wid" ] || { echo "no control window appeared"; cat /tmp/veyrola-smoke.out; exit 1; }
echo "control window $wid"
