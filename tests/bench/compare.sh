#!/usr/bin/env bash
# Benchmark, not a test: the program side by side with the floor (a bare GTK + WebKitGTK window on
# the same embedded page, tests/bench/floor.cpp) in one desktop session — Xvfb, openbox, picom,
# WebKit's default compositing mode. After a short round that fills the caches (its figures are
# dropped) the two run alternately for several rounds; the medians, each with its spread over the
# rounds, and their ratios are printed for start, overlay, bridge, hotkeys,
# keys to pixels, the overlay's idle cost (a static page and the stand-in service's sticker page,
# tests/service/; for the moving page also the X server's and the compositor's share and the frames
# that reach the screen) and memory. Each of the floor's two views paints on the rendering path the
# program gives that window on this machine, so each ratio compares like with like. The moving page
# is also shown by a bare overlay on each path the engine offers (GL compositing on and off), and
# the program's frames are set against the better of the two. A figure that swings more than 20 %
# between rounds is marked unstable. The first round also turns the overlay off and on with F9 a
# hundred times after a warm-up, and prints what the process tree kept per round trip.
# Usage: tests/bench/compare.sh [BUILD_DIR] [ROUNDS]
# Environment: CALLS (bridge calls, 10000), WARM (warm overlay runs a round, 6), ROUND_TRIPS (F9
# round trips for the growth figure, 100), BIN (run the two programs from this folder instead of
# building them, e.g. copies made from an earlier commit).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$here/build}"
rounds="${2:-5}"
bin="${BIN:-$build/tests}"
[ -n "${BIN:-}" ] || "$here/tests/bench/build.sh" "$build" compare_app floor

if [ -z "${VEYROLA_COMPARE_INSIDE:-}" ]; then
  export VEYROLA_COMPARE_INSIDE=1 BIN="$bin" CALLS="${CALLS:-10000}" WARM="${WARM:-6}" ROUND_TRIPS="${ROUND_TRIPS:-100}"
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
  case "$1" in
    floor)
      timeout 600 "$bin/floor" "$url" "$WARM" "$CALLS" program "$stickers" >"$out.raw" 2>"$out.err" ||
        { echo "floor failed in round $2:" >&2; tail -5 "$out.err" >&2; } ;;
    floorgl | floorcpu)
      timeout 300 "$bin/floor" "$url" "$WARM" "$CALLS" "${1#floor}" "$stickers" stickers >"$out.raw" 2>"$out.err" ||
        { echo "$1 failed in round $2:" >&2; tail -5 "$out.err" >&2; } ;;
    *)
      timeout 1800 "$bin/compare_app" "$url" "$WARM" "$CALLS" "$ROUND_TRIPS" "$stickers" >"$out.raw" 2>"$out.err" ||
        { echo "program failed in round $2:" >&2; tail -5 "$out.err" >&2; } ;;
  esac
  grep '^fig:' "$out.raw" | sed 's/^fig://' >>"$work/$1.figs" || true
  sleep 1
}
round_trips_asked="$ROUND_TRIPS"
# A short round whose figures are thrown away: the session starts with empty caches (a private
# HOME: the GL shader cache, the engine's own), and whoever ran first would pay for filling them —
# the first round's figures of that side were the slowest of the run, which marked it unstable.
calls="$CALLS" warm="$WARM"
CALLS=200 WARM=1 ROUND_TRIPS=0
run floor 0
run program 0
rm -f "$work"/*.figs
CALLS="$calls" WARM="$warm" ROUND_TRIPS="$round_trips_asked"
for r in $(seq 1 "$rounds"); do
  # Alternate who goes first, so neither always finds the caches warm.
  if [ $((r % 2)) -eq 1 ]; then run floor "$r"; run program "$r"; else run program "$r"; run floor "$r"; fi
  run floorgl "$r"
  run floorcpu "$r"
  # Only the first round carries the growth phase (it is long and its figure is per session).
  ROUND_TRIPS=0
done

# Per figure and program: the rounds' median, and their spread (max − min) as a share of it.
stats() {  # stats WHO KEY → "median spread%" or "- -"
  awk -v k="$2" '$1 == k {print $2}' "$work/$1.figs" 2>/dev/null | sort -n |
    awk '{v[NR]=$1} END {if (!NR) {print "- -"; exit} m=v[int((NR+1)/2)];
      if (m == 0) printf "%s -\n", m; else printf "%s %.0f%%\n", m, (v[NR]-v[1])/(m<0?-m:m)*100}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2fx", a / b }'; }
unstable() { awk -v a="$1" -v b="$2" 'BEGIN { print ((a+0 > 20 || b+0 > 20) ? "unstable" : "") }'; }
fmt='%-46s %10s %5s %10s %5s %7s %s\n'
line() {  # line LABEL PROGRAM_MEDIAN PROGRAM_SPREAD FLOOR_MEDIAN FLOOR_SPREAD
  printf "$fmt" "$1" "$2" "$3" "$4" "$5" "$(ratio "$2" "$4")" "$(unstable "$3" "$5")"
}
row() {  # row LABEL FIGURE [FLOOR FIGURE [FLOOR]]
  local p f
  read -r -a p <<<"$(stats program "$2")"
  read -r -a f <<<"$(stats "${4:-floor}" "${3:-$2}")"
  line "$1" "${p[0]}" "${p[1]}" "${f[0]}" "${f[1]}"
}
echo "medians of $rounds rounds, each with its spread (max - min, as a share of the median); the floor"
echo "paints each window on the program's own rendering path; 'unstable': a spread over 20 %"
printf "$fmt" "measure" "program" "±" "floor" "±" "ratio" ""
row "start → first paint on screen (ms)" start_first_paint_ms
row "start → page's first script (ms)" start_first_script_ms
row "ENABLE → overlay on screen, cold (ms)" overlay_cold_ms
row "ENABLE → overlay on screen, warm (ms)" overlay_warm_ms
row "F9 → overlay on screen, warm (ms)" overlay_f9_warm_ms overlay_warm_ms
row "  F9 on 1.5 s after off (ms)" overlay_f9_paused_ms overlay_paused_ms
row "bridge round trip, page animating, mean (ms)" bridge_mean_ms
row "  vs the floor's relay (ms)" bridge_mean_ms bridge_relay_mean_ms
row "  p50, native clock (ms)" bridge_p50_ms
row "  p99, native clock (ms)" bridge_p99_ms
row "bridge round trip, page still, mean (ms)" bridge_still_mean_ms
row "  vs the floor's relay (ms)" bridge_still_mean_ms bridge_still_relay_mean_ms
row "  p50, native clock (ms)" bridge_still_p50_ms
row "  p99, native clock (ms)" bridge_still_p99_ms
row "F8 → page handler (ms)" hotkey_to_handler_ms -
row "F8 → settings file written (ms)" hotkey_to_file_ms -
echo "keys to pixels, root-window pixels under the compositor (the floor: the same change made directly):"
row "F8 → \"MUTED\" on screen (ms)" key_f8_osd_ms
row "F9 → \"OVERLAY DISABLED\" on screen (ms)" key_f9_off_text_ms key_f8_osd_ms
row "F9 → overlay gone, less its 750 ms goodbye (ms)" key_f9_off_gone_ms
row "  longest main-loop stall meanwhile (ms)" key_f9_off_stall_ms -
row "F11 → control window painted (ms)" key_f11_paint_ms
echo "memory, whole process tree:"
row "PSS idle (MiB)" pss_idle_mib
row "PSS overlay on (MiB)" pss_overlay_mib
echo "idle CPU with the overlay on, control window hidden (% of one core, 10 s, whole tree):"
row "static page" overlay_idle_cpu
row "the stand-in's sticker page" overlay_stickers_cpu
row "  the X server and the compositor beside it" overlay_stickers_desktop_cpu
# Per frame that reached the screen, with what the X server and the compositor spent on it: two
# paths may show the page at different frame rates (on software GL the X server saturates first).
per_frame() {  # per_frame WHO → CPU ms (tree + desktop) per frame on screen, by round: median spread%
  paste <(awk '$1 == "overlay_stickers_cpu" {print $2}' "$work/$1.figs") \
    <(awk '$1 == "overlay_stickers_desktop_cpu" {print $2}' "$work/$1.figs") \
    <(awk '$1 == "overlay_stickers_fps" {print $2}' "$work/$1.figs") 2>/dev/null |
    awk '$3 > 0 {printf "%.3f\n", 10 * ($1 + $2) / $3}' | sort -n |
    awk '{v[NR]=$1} END {if (!NR) {print "- -"; exit} m=v[int((NR+1)/2)]; printf "%s %.0f%%\n", m, (v[NR]-v[1])/m*100}'
}
echo "the sticker page's frames: the program, the floor on its path, and a bare overlay on each path:"
for who in floorgl floorcpu; do
  read -r -a fps <<<"$(stats "$who" overlay_stickers_fps)"
  read -r -a pf <<<"$(per_frame "$who")"
  printf "$fmt" "  bare overlay, ${who#floor} path: frames/s, CPU ms/frame" "${fps[0]}" "${fps[1]}" "${pf[0]}" "${pf[1]}" "" ""
done
best="$(for who in floorgl floorcpu; do echo "$(stats "$who" overlay_stickers_fps | cut -d' ' -f1) $who"; done |
  awk '$1 != "-"' | sort -n | tail -1 | cut -d' ' -f2)"
row "frames on screen per second" overlay_stickers_fps
[ -z "$best" ] || row "  vs the bare overlay's best path (${best#floor})" overlay_stickers_fps overlay_stickers_fps "$best"
read -r -a pf_p <<<"$(per_frame program)"
read -r -a pf_f <<<"$(per_frame floor)"
line "CPU ms per frame on screen, with X (ms)" "${pf_p[0]}" "${pf_p[1]}" "${pf_f[0]}" "${pf_f[1]}"
if [ -n "$best" ]; then
  read -r -a pf_b <<<"$(per_frame "$best")"
  line "  vs the bare overlay's best path (${best#floor})" "${pf_p[0]}" "${pf_p[1]}" "${pf_b[0]}" "${pf_b[1]}"
fi
row "longest hold on screen in 10 s (ms)" overlay_stickers_hold_ms
[ -z "$best" ] || row "  vs the bare overlay's best path (${best#floor})" overlay_stickers_hold_ms overlay_stickers_hold_ms "$best"
# The F9 growth phase (first round only): what the tree kept per round trip, by kind of process.
growth() { awk -v k="$1" '$1 == k {print $2; exit}' "$work/program.figs" 2>/dev/null; }
if [ -n "$(growth f9_growth_kib)" ]; then
  echo "F9 round trips ($round_trips_asked after 10 to warm up), kept per round trip (KiB, PSS):"
  printf '  whole tree %s (RSS %s); the program %s, web processes %s, network process %s, other %s\n' \
    "$(growth f9_growth_kib)" "$(growth f9_growth_rss_kib)" "$(growth f9_growth_ui_kib)" "$(growth f9_growth_web_kib)" \
    "$(growth f9_growth_network_kib)" "$(growth f9_growth_other_kib)"
  printf '  overlay views let go but not freed: %s; PSS after them and 10,000 calls: %s MiB\n' \
    "$(growth f9_views_kept)" "$(growth pss_after_mib)"
fi
