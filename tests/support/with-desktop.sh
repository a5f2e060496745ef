#!/usr/bin/env bash
# Runs a command inside a private desktop session: a display, a D-Bus session bus and an unlocked
# gnome-keyring (Secret Service). Usage: with-desktop.sh COMMAND [ARGS…]
#
# VEYROLA_DESKTOP picks the display:
#   fast (default)  Xvfb alone: no window manager, WebKit's compositing mode off, scale 1.
#   x11             Xvfb with a user's desktop on it: openbox, picom, WebKit's default
#                   compositing mode and a display scale of 2.
#   wayland         a headless Wayland compositor (weston) whose XWayland server is the display,
#                   with WAYLAND_DISPLAY set as in a Wayland session.
# VEYROLA_SCREEN sets the screen's size (default 1920x1080, a laptop's is 1366x768), and
# VEYROLA_SCALE the x11 desktop's display scale (default 2).
set -euo pipefail
if [ -z "${VEYROLA_IN_DESKTOP:-}" ]; then
  export VEYROLA_IN_DESKTOP=1
  exec dbus-run-session -- "$0" "$@"
fi
desktop="${VEYROLA_DESKTOP:-fast}"
screen="${VEYROLA_SCREEN:-1920x1080}"

# Private per-run folders so tests never touch the user's own settings, logs or autostart.
run_home="$(mktemp -d /tmp/veyrola-home.XXXXXX)"
export HOME="$run_home" XDG_CONFIG_HOME="$run_home/.config" XDG_STATE_HOME="$run_home/.local/state" \
  XDG_DATA_HOME="$run_home/.local/share" XDG_CACHE_HOME="$run_home/.cache"
export XDG_RUNTIME_DIR="$run_home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

# Waits (up to 10 s) for a condition given as a command.
wait_for() {
  for _ in $(seq 1 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  echo "with-desktop: gave up waiting for: $*" >&2
  return 1
}

# True once a compositing manager owns the screen's _NET_WM_CM_S0 selection.
compositing() { python3 "$(dirname "${BASH_SOURCE[0]}")/compositing.py"; }

if [ "$desktop" = wayland ]; then
  unset DISPLAY
  export WAYLAND_DISPLAY="wayland-veyrola"
  weston --backend=headless-backend.so --no-config --xwayland --idle-time=0 --width="${screen%x*}" --height="${screen#*x}" \
    --socket="$WAYLAND_DISPLAY" --log="$run_home/weston.log" >/dev/null 2>&1 &
  pids+=($!)
  # XWayland starts with the first X client; weston names its display in the log at once.
  wait_for grep -q "xserver listening on display" "$run_home/weston.log"
  export DISPLAY="$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$run_home/weston.log" | tail -1)"
  wait_for xdpyinfo
else
  # A display number nobody uses.
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { disp=$n; break; }
  done
  Xvfb ":$disp" -screen 0 "${screen}x24" -nolisten tcp +extension RANDR >/tmp/veyrola-xvfb-$disp.log 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$disp" ] && break; sleep 0.05; done
  export DISPLAY=":$disp"
fi

if [ "$desktop" = x11 ]; then
  # Openbox with its look and behaviour but none of its key bindings: the hotkey tests check the
  # program's grabs, not which combinations a window manager keeps for itself.
  printf '%s\n' '<?xml version="1.0"?>' '<openbox_config xmlns="http://openbox.org/3.4/rc"><keyboard/></openbox_config>' \
    >"$run_home/openbox.xml"
  openbox --sm-disable --config-file "$run_home/openbox.xml" >/dev/null 2>&1 &
  pids+=($!)
  wait_for sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
  picom --backend xrender --no-fading-openclose >/dev/null 2>&1 &
  pids+=($!)
  wait_for compositing
  export GDK_SCALE="${VEYROLA_SCALE:-2}"
fi

# An unlocked login keyring for the Secret Service. It needs a non-empty password: with an empty
# one the daemon asks a graphical prompter instead of creating the keyring. The keyring lives in the
# private HOME above and is thrown away with it.
if command -v gnome-keyring-daemon >/dev/null; then
  eval "$(printf 'veyrola-test-keyring' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
fi

export LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
[ "$desktop" = fast ] && export WEBKIT_DISABLE_COMPOSITING_MODE=1
# Services the bus starts (the keyring's unlock prompter) show their windows on this display.
dbus-update-activation-environment DISPLAY NO_AT_BRIDGE HOME XDG_RUNTIME_DIR 2>/dev/null || true
status=0
"$@" || status=$?
exit "$status"
