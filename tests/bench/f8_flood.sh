#!/usr/bin/env bash
# Benchmark, not a test: F8's latency (key press to the control page's command at the native side)
# with a quiet overlay page and with one that floods the page bridge, side by side.
# Usage: tests/bench/f8_flood.sh [BUILD_DIR] [PRESSES]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build}"
presses="${2:-30}"
"$here/tests/bench/build.sh" "$build" bench_f8_flood
# The overlay is refused without a compositing manager: an X11 desktop with one, unless told otherwise.
VEYROLA_DESKTOP="${VEYROLA_DESKTOP:-x11}" "$here/tests/support/with-desktop.sh" \
  "$build/tests/bench_f8_flood" "$presses" 2> >(grep -v -e dbus -e SpiRegistry >&2)
