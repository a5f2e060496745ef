#!/usr/bin/env bash
# Start-up figures over several runs: time from process start to the control page's script, and
# the peak resident memory of the process tree (WebKit helpers included).
# Usage: tests/bench/startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build}"
runs="${2:-5}"
"$here/tests/support/with-desktop.sh" bash -c '
  for i in $(seq 1 '"$runs"'); do "'"$build"'/tests/startup_bench" 2>/dev/null; done' \
  | awk '/startup_to_page_script_ms/ {t[n++]=$2} /peak_tree_rss_mib/ {m[k++]=$2}
         END { asort(t); asort(m); printf "runs %d\nstartup_to_page_script_ms median %s (min %s, max %s)\npeak_tree_rss_mib median %s (min %s, max %s)\n", n, t[int((n+1)/2)], t[1], t[n], m[int((k+1)/2)], m[1], m[k] }'
