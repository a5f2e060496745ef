#!/usr/bin/env bash
# Builds benchmark programs in an existing build folder. Ordinary builds (scripts/build, CI) leave
# the benchmarks out, so this turns them on there first (CMake option VEYROLA_BENCHMARKS) and then
# builds only the targets named. Usage: tests/bench/build.sh BUILD_DIR TARGET...
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="$1"
shift
if ! grep -q '^VEYROLA_BENCHMARKS:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null; then
  cmake -S "$here" -B "$build" -DVEYROLA_BENCHMARKS=ON >/dev/null
fi
cmake --build "$build" --target "$@" >/dev/null
