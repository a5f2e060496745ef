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
    "$build/tests/veyrola_desktop" --gtest_filter='-Wayland*' --gtest_output="json:$out/$desktop.json" \
    >"$out/$desktop.txt" 2>&1
  rc=$?
  echo "   ($((SECONDS - started)) s, exit $rc; output in $out/$desktop.txt)"
  if [ "$rc" != 0 ]; then
    status=1
    grep -A12 -E "Failure|gave up" "$out/$desktop.txt" | head -60
  fi
done
python3 "$here/tests/desktop/table.py" "$out" "$@"
exit "$status"
