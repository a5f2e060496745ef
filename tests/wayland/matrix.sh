#!/usr/bin/env bash
# Runs the Wayland-session tests on each compositor named, one at a time, and prints the matrix:
# compositor × check → pass, FAIL or skip (with the reason). The game is a native Wayland window and
# input is injected at the compositor (tests/tools/wl_input). Ends non-zero when a check failed or a
# compositor did not run. Usage: matrix.sh BUILD_DIR [COMPOSITOR…]  (mutter, kwin, sway; all three
# when none is named)
#
# Each compositor runs in a mount and network namespace of its own: its XWayland takes the first
# free display number (:0 up), and its sockets stay in a private /tmp/.X11-unix (not a private
# /tmp, which would hide a checkout or build folder under /tmp), so two runs side by side do not
# meet there; lock files stay shared and taken numbers are skipped. The loopback servers of the
# tests run in the private network.
set -uo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(realpath "${1:?build folder}")"
shift
[ "$#" -gt 0 ] || set -- mutter kwin sway
out="$build/wayland-matrix"
rm -rf "$out" && mkdir -p "$out"
status=0
for compositor in "$@"; do
  case "$compositor" in
    mutter) desktop=mutter-wayland input=mutter ;;
    kwin) desktop=kwin-wayland input=kde ;;
    sway) desktop=sway input=wlr ;;
    *) echo "wayland matrix: no compositor named '$compositor'" >&2; status=1; continue ;;
  esac
  echo "== Wayland session tests on $compositor"
  started=$SECONDS
  unshare --mount --net -- env VEYROLA_DESKTOP="$desktop" VEYROLA_INPUT="$input" \
    bash -c 'mkdir -p -m 1777 /tmp/.X11-unix && mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && ip link set lo up && exec "$@"' matrix \
    "$here/tests/support/with-desktop.sh" "$build/tests/veyrola_desktop" --gtest_filter='Wayland*' \
    --gtest_output="json:$out/$compositor.json" >"$out/$compositor.txt" 2>&1
  rc=$?
  echo "   ($((SECONDS - started)) s, exit $rc; output in $out/$compositor.txt)"
  if [ "$rc" != 0 ]; then
    status=1
    grep -A12 -E "Failure|gave up" "$out/$compositor.txt" | head -60
  fi
done
python3 "$here/tests/desktop/table.py" "$out" "$@"
exit "$status"
