#!/usr/bin/env bash
# Idle cost of the program: CPU of the whole process tree (UI, WebKit web and network processes)
# over 10 s per state, on a desktop like a streamer's (Xvfb, the openbox window manager, the picom
# compositor, WebKit's own choice of compositing), next to the floor: a bare WebKit window showing
# the same built page with GL compositing on and off. Percent of one core.
# States: the control window in front with the focus (signed out, signed in); signed in while
# another window has the focus, full screen over it (a game) or beside it; hidden; the overlay on
# with a static page and with the stand-in service's sticker page, the latter beside the bare
# engine's transparent overlay showing the same page.
# Usage: tests/bench/idle.sh [BUILD_DIR] [BASELINE_BUILD_DIR]
# With a baseline build (e.g. one made from an older commit), its figures are printed beside.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build}"
baseline="${2:-}"
"$here/tests/bench/build.sh" "$build" idle_bench idle_floor
[ -z "$baseline" ] || "$here/tests/bench/build.sh" "$baseline" idle_bench idle_floor

session() {
  # The test session turns WebKit's compositing off and forces software GL; a user's desktop does not.
  unset WEBKIT_DISABLE_COMPOSITING_MODE LIBGL_ALWAYS_SOFTWARE
  openbox --sm-disable >/dev/null 2>&1 &
  local wm_pid=$!
  picom --backend xrender --no-fading-openclose >/dev/null 2>&1 &
  local picom_pid=$!
  local www
  www="$(mktemp -d)"
  python3 "$HERE/tests/bench/stickers_page.py" "$www/stickers"
  local port
  port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
  python3 -m http.server --bind 127.0.0.1 --directory "$www" "$port" >/dev/null 2>&1 &
  local server_pid=$!
  local stickers="http://127.0.0.1:$port/stickers/"
  trap 'kill $picom_pid $wm_pid $server_pid 2>/dev/null || true; rm -rf "$www"' EXIT
  sleep 1  # the window manager and the compositor take the screen
  run() {  # build dir, program, arguments
    local line dir="$1" program="$2"
    shift 2
    line="$("$dir/tests/$program" "$@" 2>/dev/null | grep '^idle_cpu_percent ' || true)"
    echo "${line:-idle_cpu_percent $1 failed}" | awk '{print $3}'
  }
  printf "%-30s %10s %s\n" "state (% of one core, 10 s)" "now" "${BASELINE_LABEL:+baseline}"
  for s in signed-out signed-in under beside hidden overlay; do
    now="$(run "$BUILD" idle_bench "$s")"
    base=""
    [ -n "$BASELINE" ] && base="$(run "$BASELINE" idle_bench "$s")"
    printf '%-30s %10s %s\n' "$s" "$now" "$base"
  done
  now="$(IDLE_BENCH_OVERLAY_URL="$stickers" run "$BUILD" idle_bench overlay)"
  base=""
  [ -n "$BASELINE" ] && base="$(IDLE_BENCH_OVERLAY_URL="$stickers" run "$BASELINE" idle_bench overlay)"
  printf '%-30s %10s %s\n' "overlay, sticker page" "$now" "$base"
  for m in gl nogl; do
    printf '%-30s %10s\n' "floor, bare engine, $m" "$(run "$BUILD" idle_floor "$m")"
  done
  printf '%-30s %10s\n' "floor, bare overlay, stickers" "$(run "$BUILD" idle_floor overlay "$stickers")"
}
export -f session
HERE="$here" BUILD="$build" BASELINE="$baseline" BASELINE_LABEL="$baseline" \
  "$here/tests/support/with-desktop.sh" bash -c session
