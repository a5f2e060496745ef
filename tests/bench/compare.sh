#!/usr/bin/env bash
# Benchmark, not a test: the program side by side with the floor (a bare GTK + WebKitGTK window on
# the same embedded page, tests/bench/floor.cpp) in one desktop session — Xvfb, openbox, picom,
# WebKit's default compositing mode. The two run alternately for several rounds; the medians and
# their ratios are printed for start, overlay, bridge, hotkeys, keys to pixels, the overlay's idle
# cost (a static page and the stand-in service's sticker page, tests/service/; for the moving page
# also the X server's and the compositor's share and the frames that reach the screen) and memory. The
# floor's overlay is a bare transparent WebKit view on the engine's default rendering path, the path
# the program keeps for its transparent overlay. The floor runs a second
# time on the rendering path the program takes here (no GL compositing where GL is software) for the
# bridge figures, and both measure the bridge again with the page's animations stopped.
# Usage: tests/bench/compare.sh [BUILD_DIR] [ROUNDS]
# Environment: CALLS (bridge calls, 10000), WARM (warm overlay runs a round, 6), TOGGLES (overlay
# off/on cycles before the last memory figure, 1000), BIN (run the two programs from this folder
# instead of building them, e.g. copies made from an earlier commit).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build}"
rounds="${2:-5}"
bin="${BIN:-$build/tests}"
[ -n "${BIN:-}" ] || "$here/tests/bench/build.sh" "$build" compare_app floor

if [ -z "${VEYROLA_COMPARE_INSIDE:-}" ]; then
  export VEYROLA_COMPARE_INSIDE=1 BIN="$bin" CALLS="${CALLS:-10000}" WARM="${WARM:-6}" TOGGLES="${TOGGLES:-1000}"
  exec "$here/tests/support/with-desktop.sh" "$0" "$build" "$rounds"
fi

# A desktop like a user's: window manager, compositor, WebKit's default compositing mode.
unset WEBKIT_DISABLE_COMPOSITING_MODE
work="$(mktemp -d /tmp/veyrola-compare.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
openbox >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.05; done
# True once a compositing manager owns the screen's _NET_WM_CM_S0 selection.
compositing() { python3 "$here/tests/support/compositing.py"; }
# Starts the compositor when none runs (at first, and again should it have died during a run: the
# program refuses the overlay without one) and waits until it owns the screen.
ensure_compositor() {
  compositing && return 0
  [ -z "${picom_pid:-}" ] || echo "compare: the compositor was gone; starting it again" >&2
  picom --backend xrender --no-fading-openclose >/dev/null 2>&1 &
  picom_pid=$!
  pids+=($picom_pid)
  for _ in $(seq 1 200); do compositing && return 0; sleep 0.05; done
  echo "compare: the compositor did not start" >&2
  return 1
}
ensure_compositor
sleep 1

# The overlay page on loopback (compare_probe.hpp's kOverlayPage: its square changes colour at each load).
mkdir -p "$work/www"
printf '%s' '<!doctype html><html style="background:transparent"><body style="margin:0;background:transparent"><div id="mark" style="position:absolute;left:0;top:0;width:64px;height:64px"></div><script>const n=(Number(localStorage.getItem('"'loads'"'))||0)+1;localStorage.setItem('"'loads'"',n);mark.style.background=['"'#0000ff','#00ff00','#ff0000'"'][n%3];</script></body></html>' >"$work/www/overlay.html"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
python3 -m http.server --bind 127.0.0.1 --directory "$work/www" "$port" >/dev/null 2>&1 &
pids+=($!)
url="http://127.0.0.1:$port/overlay.html"
# The stand-in service's sample overlay page (moving stickers, a sound every few seconds).
python3 "$here/tests/bench/stickers_page.py" "$work/www/stickers"
stickers="http://127.0.0.1:$port/stickers/"
for _ in $(seq 1 100); do python3 -c "import urllib.request; urllib.request.urlopen('$url')" 2>/dev/null && break; sleep 0.05; done

run() {  # run NAME ROUND
  local out="$work/$1.$2"
  ensure_compositor
  # The X server and the compositor, whose share of the moving overlay's work is measured beside
  # the program's own.
  VEYROLA_BENCH_DESKTOP_PIDS="${VEYROLA_X_PID:-} $picom_pid"
  export VEYROLA_BENCH_DESKTOP_PIDS
  if [ "$1" = floor ] || [ "$1" = floorcpu ]; then
    local path=gl
    [ "$1" = floorcpu ] && path=cpu
    timeout 600 "$bin/floor" "$url" "$WARM" "$CALLS" "$path" "$stickers" >"$out.raw" 2>"$out.err" || { echo "$1 failed in round $2:" >&2; tail -5 "$out.err" >&2; }
  else
    timeout 1200 "$bin/compare_app" "$url" "$WARM" "$CALLS" "$TOGGLES" "$stickers" >"$out.raw" 2>"$out.err" ||
      { echo "program failed in round $2:" >&2; tail -5 "$out.err" >&2; }
  fi
  grep '^fig:' "$out.raw" | sed 's/^fig://' >>"$work/$1.figs" || true
  sleep 1
}
for r in $(seq 1 "$rounds"); do
  # Alternate who goes first, so neither always finds the caches warm.
  if [ $((r % 2)) -eq 1 ]; then run floor "$r"; run program "$r"; else run program "$r"; run floor "$r"; fi
  run floorcpu "$r"
  # Only the first round carries the growth phase (it is long and its figure is per session).
  TOGGLES=0
done

median() { sort -n | awk '{v[NR]=$1} END {if (NR) print v[int((NR+1)/2)]; else print "-"}'; }
fig() { awk -v k="$2" '$1 == k {print $2}' "$work/$1.figs" 2>/dev/null | median; }
fig_all() { awk -v k="$2" '$1 == k {print $2}' "$work/$1.figs" 2>/dev/null || true; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2fx", a / b }'; }
row() {  # row LABEL FIGURE [FLOOR FIGURE [FLOOR]]
  local p f
  p="$(fig program "$2")"
  f="$(fig "${4:-floor}" "${3:-$2}")"
  printf '%-44s %12s %12s %8s\n' "$1" "$p" "$f" "$(ratio "$p" "$f")"
}
echo "medians of $rounds rounds (program, floor, ratio)"
printf '%-44s %12s %12s %8s\n' "measure" "program" "floor" "ratio"
row "start → first paint on screen (ms)" start_first_paint_ms
row "start → page's first script (ms)" start_first_script_ms
row "ENABLE → overlay on screen, cold (ms)" overlay_cold_ms
row "ENABLE → overlay on screen, warm (ms)" overlay_warm_ms
row "F9 → overlay on screen, warm (ms)" overlay_f9_warm_ms overlay_warm_ms
row "bridge round trip, mean (ms)" bridge_mean_ms
row "bridge round trip, mean, vs the relay floor (ms)" bridge_mean_ms bridge_relay_mean_ms
row "bridge round trip, p50 native clock (ms)" bridge_p50_ms
row "bridge round trip, p99 native clock (ms)" bridge_p99_ms
printf '%-44s %12s %12s\n' "bridge p99 / p50" "$(ratio "$(fig program bridge_p99_ms)" "$(fig program bridge_p50_ms)")" \
  "$(ratio "$(fig floor bridge_p99_ms)" "$(fig floor bridge_p50_ms)")"
# The same without the page's animation frames: what the bridge costs when the web process's main
# thread is not painting.
row "bridge, page still, mean (ms)" bridge_still_mean_ms
row "bridge, page still, mean, vs the relay floor (ms)" bridge_still_mean_ms bridge_still_relay_mean_ms
row "bridge, page still, p50 native clock (ms)" bridge_still_p50_ms
row "bridge, page still, p99 native clock (ms)" bridge_still_p99_ms
printf '%-44s %12s %12s\n' "bridge, page still, p99 / p50" \
  "$(ratio "$(fig program bridge_still_p99_ms)" "$(fig program bridge_still_p50_ms)")" \
  "$(ratio "$(fig floor bridge_still_p99_ms)" "$(fig floor bridge_still_p50_ms)")"
# The program paints without GL compositing where GL is only a software renderer (as here); the
# same floor on that path shows what the path itself costs the bridge while the page animates.
echo "against the floor painting without GL compositing, as the program does here:"
row "bridge round trip, mean (ms)" bridge_mean_ms bridge_mean_ms floorcpu
row "bridge round trip, mean, vs the relay floor (ms)" bridge_mean_ms bridge_relay_mean_ms floorcpu
row "bridge round trip, p50 native clock (ms)" bridge_p50_ms bridge_p50_ms floorcpu
row "bridge round trip, p99 native clock (ms)" bridge_p99_ms bridge_p99_ms floorcpu
printf '%-44s %12s %12s\n' "bridge p99 / p50" "$(ratio "$(fig program bridge_p99_ms)" "$(fig program bridge_p50_ms)")" \
  "$(ratio "$(fig floorcpu bridge_p99_ms)" "$(fig floorcpu bridge_p50_ms)")"
row "F8 → page handler (ms)" hotkey_to_handler_ms -
row "F8 → settings file written (ms)" hotkey_to_file_ms -
echo "keys to pixels, root-window pixels under the compositor (the floor: the same change made directly):"
row "F8 → \"MUTED\" on screen (ms)" key_f8_osd_ms
row "F9 → overlay on screen, warm (ms)" overlay_f9_warm_ms overlay_warm_ms
row "F9 → \"OVERLAY DISABLED\" on screen (ms)" key_f9_off_text_ms key_f8_osd_ms
row "F9 → overlay gone, less its 750 ms goodbye (ms)" key_f9_off_gone_ms
row "F11 → control window painted (ms)" key_f11_paint_ms
echo "idle CPU with the overlay on, control window hidden (% of one core, 10 s, whole tree):"
row "static page" overlay_idle_cpu
row "the stand-in's sticker page" overlay_stickers_cpu
row "  the X server and the compositor beside it" overlay_stickers_desktop_cpu
row "  its frames on screen per second" overlay_stickers_fps
# Per frame that reached the screen, with what the X server and the compositor spent on it: the two
# may show the page at different frame rates (the X server saturates first on this software path).
per_frame() {  # per_frame WHO → CPU ms (tree + desktop) per frame on screen, by round, median
  paste <(fig_all "$1" overlay_stickers_cpu) <(fig_all "$1" overlay_stickers_desktop_cpu) <(fig_all "$1" overlay_stickers_fps) |
    awk '$3 > 0 {printf "%.3f\n", 10 * ($1 + $2) / $3}' | median
}
pf_p="$(per_frame program)"
pf_f="$(per_frame floor)"
printf '%-44s %12s %12s %8s\n' "  CPU ms per frame on screen, with X (ms)" "$pf_p" "$pf_f" "$(ratio "$pf_p" "$pf_f")"
row "PSS idle, whole tree (MiB)" pss_idle_mib
row "PSS overlay on, whole tree (MiB)" pss_overlay_mib
p_on="$(awk '$1 == "pss_overlay_mib" {print $2; exit}' "$work/program.figs" 2>/dev/null || true)"
p_after="$(awk '$1 == "pss_after_mib" {print $2; exit}' "$work/program.figs" 2>/dev/null || true)"
if [ -n "$p_after" ] && [ -n "$p_on" ]; then
  printf '%-44s %12s %12s %8s\n' "PSS after toggles + 10,000 calls (MiB)" "$p_after" "(on $p_on)" \
    "$(awk -v a="$p_after" -v b="$p_on" 'BEGIN {printf "%+.1f%%", (a / b - 1) * 100}')"
fi
