#!/usr/bin/env bash
# Time from `confirm_overlay` to the overlay's first paint on screen: the first (cold) run and the
# median of the warm runs. Usage: [GAP=MS] [READY=1] tests/bench/overlay_paint.sh [BUILD_DIR] [RUNS]
# (GAP and READY: see overlay_paint_bench.cpp.)
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build}"
runs="${2:-10}"
"$here/tests/bench/build.sh" "$build" overlay_paint_bench
# The overlay is refused without a compositing manager: an X11 desktop with one, unless told otherwise.
if ! out="$(VEYROLA_DESKTOP="${VEYROLA_DESKTOP:-x11}" "$here/tests/support/with-desktop.sh" \
  "$build/tests/overlay_paint_bench" "$runs" 2>"$build/overlay_paint.err")"; then
  echo "overlay_paint: the benchmark failed; its errors:" >&2
  tail -20 "$build/overlay_paint.err" >&2
  exit 1
fi
echo "$out" | grep '^cold_'
echo "$out" | awk '/^warm_/ {print $2}' | sort -n | awk '{w[n++]=$1}
  END { if (n) printf "warm_confirm_to_first_paint_ms median %s (min %s, max %s, runs %d)\n", w[int((n-1)/2)], w[0], w[n-1], n }'
