#!/usr/bin/env bash
# Start-up figures over several runs: time from process start to the control page's script, and
# the peak resident memory of the process tree (WebKit helpers included).
# Usage: tests/bench/startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build}"
runs="${2:-5}"
"$here/tests/bench/build.sh" "$build" startup_bench
out="$(mktemp)"
"$here/tests/support/with-desktop.sh" bash -c '
  for i in $(seq 1 '"$runs"'); do "'"$build"'/tests/startup_bench" 2>/dev/null; done' >"$out" 2>/dev/null
summary() {
  sort -n | awk -v name="$1" '{v[NR]=$1} END {printf "%s: median %s, min %s, max %s (%d runs)\n", name, v[int((NR+1)/2)], v[1], v[NR], NR}'
}
awk '/startup_to_page_script_ms/ {print $2}' "$out" | summary "start to page script (ms)"
awk '/peak_tree_rss_mib/ {print $2}' "$out" | summary "peak memory of the process tree (MiB)"
rm -f "$out"
