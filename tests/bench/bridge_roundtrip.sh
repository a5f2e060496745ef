#!/usr/bin/env bash
# Benchmark, not a test: page → native → page round trip of `app_env` in the real web view under
# a private desktop session. Usage: tests/bench/bridge_roundtrip.sh [BUILD_DIR] [CALLS]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build}"
calls="${2:-2000}"
"$here/tests/bench/build.sh" "$build" bench_bridge_roundtrip
"$here/tests/support/with-desktop.sh" "$build/tests/bench_bridge_roundtrip" "$calls" 2> >(grep -v -e dbus -e SpiRegistry >&2)
