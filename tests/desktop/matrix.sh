#!/usr/bin/env bash
# Runs the desktop tests on each desktop named, with two monitors, one desktop at a time, and prints
# the matrix: desktop × check → pass, FAIL or skip (with the reason). Ends non-zero when a check
# failed or a desktop did not run. Usage: matrix.sh BUILD_DIR DESKTOP…  (desktops of with-desktop.sh)
set -uo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(realpath "${1:?build folder}")"
shift
out="$(mktemp -d /tmp/veyrola-matrix.XXXXXX)"
status=0
for desktop in "$@"; do
  echo "== desktop tests on $desktop"
  started=$SECONDS
  VEYROLA_SCREENS=2 VEYROLA_DESKTOP="$desktop" "$here/tests/support/with-desktop.sh" \
    "$build/tests/veyrola_desktop" --gtest_output="json:$out/$desktop.json" >"$out/$desktop.txt" 2>&1
  rc=$?
  echo "   ($((SECONDS - started)) s, exit $rc; output in $out/$desktop.txt)"
  if [ "$rc" != 0 ]; then
    status=1
    grep -A12 -E "Failure|gave up" "$out/$desktop.txt" | head -60
  fi
done
python3 - "$out" "$@" <<'PY'
import json, os, sys
out, desktops = sys.argv[1], sys.argv[2:]
results, checks = {}, []
for d in desktops:
    try:
        report = json.load(open(os.path.join(out, d + ".json")))
    except (OSError, ValueError):
        results[d] = None
        continue
    for suite in report.get("testsuites", []):
        for t in suite.get("testsuite", []):
            name = suite["name"] + "." + t["name"]
            if name not in checks:
                checks.append(name)
            if t.get("result") == "SKIPPED" or t.get("status") == "NOTRUN":
                mark = "skip"
            else:
                mark = "FAIL" if t.get("failures") else "pass"
            results.setdefault(d, {})[name] = mark
width = max(len(c) for c in checks) if checks else 10
print()
print("check".ljust(width), *[d.ljust(14) for d in desktops])
for c in checks:
    print(c.ljust(width), *[((results.get(d) or {}).get(c, "did not run")).ljust(14) for d in desktops])
# Why a check was skipped: the line after gtest's "Skipped".
for d in desktops:
    try:
        lines = open(os.path.join(out, d + ".txt"), errors="replace").read().splitlines()
    except OSError:
        continue
    for i, line in enumerate(lines):
        if line.endswith(": Skipped") and i + 1 < len(lines):
            print("skipped on %s: %s" % (d, lines[i + 1].strip()))
PY
exit "$status"
