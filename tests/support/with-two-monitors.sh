#!/usr/bin/env bash
# Runs a command on a private Xorg display (dummy video driver) with two side-by-side monitors of
# 1280x720: DUMMY0 at +0+0 and DUMMY1 at +1280+0. Exits 77 (skipped) when Xorg cannot start here.
# Usage: with-two-monitors.sh COMMAND [ARGS…]
# The display number is the server's own pick, or VEYROLA_X_DISPLAY (tests/support/x_server.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/x_server.sh"
work="$(mktemp -d /tmp/veyrola-xorg.XXXXXX)"
cat >"$work/dummy.conf" <<'CONF'
Section "Device"
  Identifier "dummy0"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "mon0"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1280x720" 74.25 1280 1390 1430 1650 720 725 730 750
EndSection
Section "Screen"
  Identifier "screen0"
  Device "dummy0"
  Monitor "mon0"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2560 720
    Modes "1280x720"
  EndSubSection
EndSection
CONF
if ! start_x_server "$work/out.txt" Xorg -noreset -nolisten tcp -logfile "$work/xorg.log" -config "$work/dummy.conf"; then
  echo "with-two-monitors: Xorg with the dummy driver did not start; see $work/out.txt" >&2
  exit 77
fi
start_x_heartbeat
trap 'kill $x_server_pid $x_heartbeat_pid 2>/dev/null || true; wait $x_server_pid $x_heartbeat_pid 2>/dev/null || true; rm -rf "$work"' EXIT
xrandr --addmode DUMMY1 1280x720
xrandr --output DUMMY0 --mode 1280x720 --pos 0x0 --primary --output DUMMY1 --mode 1280x720 --pos 1280x0
# Clients that connect at once can still be handed the old single-monitor layout; give it a moment.
for _ in $(seq 1 50); do xrandr --listmonitors | grep -q "^Monitors: 2" && break; sleep 0.1; done
sleep 1
export VEYROLA_TWO_MONITORS=1
"$@"
