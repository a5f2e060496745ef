#!/usr/bin/env bash
# Idle cost of the program: CPU of the whole process tree (UI, WebKit web and network processes)
# over 10 s per state, on a desktop like a streamer's (Xvfb, the picom compositor, WebKit's own
# choice of compositing), next to the floor: a bare WebKit window showing the same built page with
# GL compositing on and off. Percent of one core.
# Usage: tests/bench/idle.sh [BUILD_DIR] [BASELINE_BUILD_DIR]
# With a baseline build (e.g. one made from an older commit), its figures are printed beside.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build}"
baseline="${2:-}"

session() {
  # The test session turns WebKit's compositing off and forces software GL; a user's desktop does not.
  unset WEBKIT_DISABLE_COMPOSITING_MODE LIBGL_ALWAYS_SOFTWARE
  picom --backend xrender --no-fading-openclose >/dev/null 2>&1 &
  local picom_pid=$!
  trap 'kill $picom_pid 2>/dev/null || true' EXIT
  sleep 1  # the compositor takes the screen
  run() {  # build dir, program, argument
    local line
    line="$("$1/tests/$2" "$3" 2>/dev/null | grep '^idle_cpu_percent ' || true)"
    echo "${line:-idle_cpu_percent $3 failed}" | awk '{print $3}'
  }
  printf "%-30s %10s %s\n" "state (% of one core, 10 s)" "now" "${BASELINE_LABEL:+baseline}"
  for s in signed-out signed-in hidden overlay; do
    now="$(run "$BUILD" idle_bench "$s")"
    base=""
    [ -n "$BASELINE" ] && base="$(run "$BASELINE" idle_bench "$s")"
    printf '%-30s %10s %s\n' "$s" "$now" "$base"
  done
  for m in gl nogl; do
    printf '%-30s %10s\n' "floor, bare engine, $m" "$(run "$BUILD" idle_floor "$m")"
  done
}
export -f session
BUILD="$build" BASELINE="$baseline" BASELINE_LABEL="$baseline" \
  "$here/tests/support/with-desktop.sh" bash -c session
