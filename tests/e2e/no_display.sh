#!/usr/bin/env bash
# A start without a display it can open ends at once with the fatal exit code and says why on
# standard error (logging has not started yet, so the log cannot say it).
set -euo pipefail
bin="${1:?path to veyrola}"
err="$(mktemp)"
trap 'rm -f "$err"' EXIT
rc=0
DISPLAY=:9999 WAYLAND_DISPLAY= timeout 60 "$bin" 2>"$err" >/dev/null || rc=$?
[ "$rc" = 101 ] || { echo "FAIL: exit code $rc, not 101"; cat "$err"; exit 1; }
grep -qx "veyrola: cannot open the display ':9999'" "$err" || { echo "FAIL: standard error does not say why:"; cat "$err"; exit 1; }
echo "no display: ended with 101 and said: $(cat "$err")"
