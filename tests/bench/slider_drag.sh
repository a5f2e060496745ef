#!/usr/bin/env bash
# Benchmark, not a test: the main loop while a slider is dragged for five seconds (settings
# changes at 60 a second, each written to the settings file). Usage: tests/bench/slider_drag.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build}"
"$here/tests/bench/build.sh" "$build" bench_slider_drag
"$here/tests/support/with-desktop.sh" "$build/tests/bench_slider_drag" 2> >(grep -v -e dbus -e SpiRegistry >&2)
