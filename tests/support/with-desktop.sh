#!/usr/bin/env bash
# Runs a command inside a private desktop session: a display, a D-Bus session bus and an unlocked
# gnome-keyring (Secret Service). Usage: with-desktop.sh COMMAND [ARGS…]
#
# VEYROLA_DESKTOP picks the display:
#   fast (default)  Xvfb alone: no window manager, WebKit's compositing mode off, scale 1.
#   x11             Xvfb with a user's desktop on it: openbox, picom, WebKit's default
#                   compositing mode and a display scale of 2.
#   mutter          GNOME's window manager on Xvfb (mutter --x11), which composites itself.
#   xfwm4           Xfce's window manager on Xvfb with its own compositor.
#   i3              the tiling window manager i3 on Xvfb (borders, title bars and key bindings as
#                   shipped) with picom.
#   kwin            KDE's window manager on Xvfb (kwin_x11), compositing with OpenGL.
#   wayland         a headless Wayland compositor (weston) whose XWayland server is the display,
#                   with WAYLAND_DISPLAY set as in a Wayland session.
#   sway            a headless tiling Wayland compositor (sway) with XWayland, likewise.
#   mutter-wayland  GNOME's compositor as a headless Wayland session with XWayland, likewise.
#   kwin-wayland    KDE's compositor on a virtual output with XWayland, likewise; its input
#                   permission checks are off, so that tests may inject input through it. Its global
#                   shortcuts are on, and the desktop portal offers them (GlobalShortcuts); the
#                   other Wayland sessions have no portal backend that does.
# Every desktop but fast runs WebKit's default compositing mode; only x11 runs at scale 2. Each window
# manager keeps the key bindings it ships (openbox's, i3's and sway's stock configuration files, the
# GNOME, Xfce and KDE defaults): the program's hotkeys must work beside them. What the stock i3 and
# sway files start besides (a bar, autostart programs, a wallpaper) is left out.
# VEYROLA_SCREENS=2 gives the desktop two monitors of 1920x1080 side by side that can be unplugged
# and plugged again: on X11 an Xorg server with the dummy video driver and two outputs (Xvfb has one;
# where Xorg cannot start, the display stays Xvfb with one monitor), under sway a second output.
# VEYROLA_SCREEN sets the screen's size (default 1920x1080, a laptop's is 1366x768), and
# VEYROLA_SCALE the x11 desktop's display scale (default 2).
# The X server (Xvfb or Xorg) picks a free display number itself, so runs started at once never
# share one; VEYROLA_X_DISPLAY=N puts it on display N instead (tests/support/x_server.sh). Its
# process is VEYROLA_X_PID for the command run.
set -euo pipefail
if [ -z "${VEYROLA_IN_DESKTOP:-}" ]; then
  export VEYROLA_IN_DESKTOP=1
  exec dbus-run-session -- "$0" "$@"
fi
desktop="${VEYROLA_DESKTOP:-fast}"
case "$desktop" in
  fast | x11 | mutter | xfwm4 | i3 | kwin | wayland | sway | mutter-wayland | kwin-wayland) ;;
  *) echo "with-desktop: no desktop named '$desktop'" >&2; exit 2 ;;
esac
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

# Waits (up to 60 s: a window manager may take ten seconds to start on a busy machine) for a
# condition given as a command.
wait_for() {
  for _ in $(seq 1 1200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  echo "with-desktop: gave up waiting for: $* (DISPLAY=${DISPLAY:-}); what the desktop printed:" >&2
  tail -n 20 "$run_home"/*.log >&2 2>/dev/null || true
  return 1
}

# True once a compositing manager owns the screen's _NET_WM_CM_S0 selection.
compositing() { python3 "$(dirname "${BASH_SOURCE[0]}")/compositing.py"; }

# The window manager's check window names it once it manages the screen.
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
# Starts a command in the background, to be stopped at exit.
start() { "$@" >>"$run_home/desktop.log" 2>&1 & pids+=($!); }

source "$(dirname "${BASH_SOURCE[0]}")/x_server.sh"

# A stock i3 or sway configuration file with its key bindings and modes, without what it starts or
# shows besides: exec lines, the bar, wallpapers and the included drop-in files.
stock_bindings() {
  awk '/^[[:space:]]*bar[[:space:]]*\{/ { skip = 1 }
       skip { if ($0 ~ /^[[:space:]]*\}/) skip = 0; next }
       /^[[:space:]]*(exec|exec_always|include|output|swaybg_command)[[:space:]]/ { next }
       { print }' "$1"
}

# An Xorg server with the dummy video driver, its outputs DUMMY0 and DUMMY1 side by side.
# Fails (and leaves no server behind) where Xorg cannot start.
start_two_outputs() {
  printf '%s\n' 'Section "Device"' ' Identifier "dummy"' ' Driver "dummy"' ' VideoRam 256000' 'EndSection' \
    'Section "Monitor"' ' Identifier "monitor"' ' HorizSync 5.0-1000.0' ' VertRefresh 5.0-200.0' \
    ' Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync' 'EndSection' \
    'Section "Screen"' ' Identifier "screen"' ' Device "dummy"' ' Monitor "monitor"' ' DefaultDepth 24' \
    ' SubSection "Display"' '  Depth 24' '  Virtual 3840 1080' '  Modes "1920x1080"' ' EndSubSection' 'EndSection' \
    >"$run_home/xorg.conf"
  if ! start_x_server "$run_home/desktop.log" Xorg -noreset -nolisten tcp -logfile "$run_home/xorg.log" \
    -config "$run_home/xorg.conf"; then
    echo "with-desktop: Xorg with the dummy driver did not start (see $run_home/xorg.log): one monitor" >&2
    return 1
  fi
  pids+=("$x_server_pid")
  xrandr --addmode DUMMY1 1920x1080 &&
    xrandr --output DUMMY0 --mode 1920x1080 --pos 0x0 --primary --output DUMMY1 --mode 1920x1080 --pos 1920x0 &&
    # A full query (not the current configuration's) makes the server take the new layout in: until
    # then a client that starts sees one monitor.
    xrandr >/dev/null
}

# The display: an Xvfb server, or the XWayland server of a headless Wayland compositor.
case "$desktop" in
  wayland)
    unset DISPLAY
    export WAYLAND_DISPLAY="wayland-veyrola"
    start weston --backend=headless-backend.so --no-config --xwayland --idle-time=0 --width="${screen%x*}" --height="${screen#*x}" \
      --socket="$WAYLAND_DISPLAY" --log="$run_home/weston.log"
    # XWayland starts with the first X client; weston names its display in the log at once.
    wait_for grep -q "xserver listening on display" "$run_home/weston.log"
    export DISPLAY="$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$run_home/weston.log" | tail -1)"
    wait_for xdpyinfo
    ;;
  sway)
    # sway refuses to run as root: there it runs as nobody, in a runtime folder of its own, and lets
    # this user onto its XWayland server.
    sway_run="$run_home/sway-run"
    mkdir -p "$sway_run" && chmod 700 "$sway_run"
    as=()
    if [ "$(id -u)" = 0 ]; then
      chmod 711 "$run_home"
      chown 65534:65534 "$sway_run"
      as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    {
      stock_bindings /etc/sway/config
      printf '%s\n' 'xwayland enable' 'output HEADLESS-1 resolution 1920x1080 position 0 0' \
        "exec sh -c 'xhost +si:localuser:$(id -un) >/dev/null; echo \"\$DISPLAY\" > $sway_run/display'"
    } >"$run_home/sway.conf"
    chmod 644 "$run_home/sway.conf"
    unset DISPLAY
    start env XDG_RUNTIME_DIR="$sway_run" HOME="$sway_run" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
      WLR_RENDERER=pixman "${as[@]}" sway --config "$run_home/sway.conf"
    wait_for test -s "$sway_run/display"
    export DISPLAY="$(cat "$sway_run/display")"
    wait_for xdpyinfo
    export WAYLAND_DISPLAY="$(ls "$sway_run" | grep -m1 '^wayland-[0-9]*$')"
    WAYLAND_DISPLAY="$sway_run/$WAYLAND_DISPLAY"
    wait_for sh -c "ls '$sway_run'/sway-ipc.*.sock"
    SWAYSOCK="$(ls "$sway_run"/sway-ipc.*.sock)"
    export SWAYSOCK
    if [ "${VEYROLA_SCREENS:-1}" = 2 ]; then
      swaymsg -q create_output && swaymsg -q output HEADLESS-2 resolution 1920x1080 position 1920 0
      wait_for sh -c 'xrandr --listmonitors | grep -q "^Monitors: 2"'
    fi
    ;;
  mutter-wayland)
    unset DISPLAY
    export WAYLAND_DISPLAY="wayland-veyrola"
    # mutter hands its XWayland display and the key to it to the command it starts.
    monitors=(--virtual-monitor 1920x1080)
    [ "${VEYROLA_SCREENS:-1}" = 2 ] && monitors+=(--virtual-monitor 1920x1080)
    start mutter --wayland --headless "${monitors[@]}" --wayland-display="$WAYLAND_DISPLAY" \
      -- sh -c 'echo "$DISPLAY $XAUTHORITY" >"$0"; while kill -0 "$PPID" 2>/dev/null; do sleep 1; done' \
      "$run_home/xwayland"
    wait_for test -s "$run_home/xwayland"
    read -r DISPLAY XAUTHORITY <"$run_home/xwayland"
    export DISPLAY XAUTHORITY
    wait_for xdpyinfo
    ;;
  kwin-wayland)
    unset DISPLAY
    export WAYLAND_DISPLAY="wayland-veyrola"
    # A copy of the binary has no file capabilities, so kwin reads its environment as given (the
    # permission checks' switch among it).
    cp "$(command -v kwin_wayland)" "$run_home/kwin_wayland"
    outputs=1
    [ "${VEYROLA_SCREENS:-1}" = 2 ] && outputs=2
    QT_QPA_PLATFORM=offscreen KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 start "$run_home/kwin_wayland" --virtual --xwayland \
      --width "${screen%x*}" --height "${screen#*x}" --output-count "$outputs" --socket "$WAYLAND_DISPLAY" \
      --no-lockscreen --exit-with-session \
      "sh -c 'echo \"\$DISPLAY \$XAUTHORITY\" >$run_home/xwayland; while kill -0 \$PPID 2>/dev/null; do sleep 1; done'"
    wait_for test -s "$run_home/xwayland"
    read -r DISPLAY XAUTHORITY <"$run_home/xwayland"
    [ -n "$XAUTHORITY" ] || unset XAUTHORITY
    export DISPLAY ${XAUTHORITY:+XAUTHORITY}
    wait_for xdpyinfo
    # The desktop portal the bus starts picks KDE's backend, whose global shortcuts kwin keeps (its
    # own are on for that); the backend is a Qt program on this Wayland display.
    dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP=KDE QT_QPA_PLATFORM=wayland 2>/dev/null || true
    ;;
  *)
    if [ "${VEYROLA_SCREENS:-1}" != 2 ] || ! start_two_outputs; then
      # -noreset: by default the server starts over each time its last client leaves (the heartbeat's
      # xprop does every second), and a client that connects meanwhile is turned away ("unable to open
      # display"): on two busy cores that took a window manager down as it started.
      start_x_server "$run_home/xvfb.log" Xvfb -noreset -screen 0 "${screen}x24" -nolisten tcp +extension RANDR ||
        { echo "with-desktop: Xvfb did not start (see $run_home/xvfb.log)" >&2; exit 1; }
      pids+=("$x_server_pid")
    fi
    export VEYROLA_X_PID="$x_server_pid"
    ;;
esac
# The other Wayland sessions have no portal backend with global shortcuts (GNOME's of mutter 43 and
# sway's have none), but xdg-desktop-portal 1.16 would fall back to KDE's backend, installed here for
# kwin: the portal the bus starts for them finds no backend at all.
case "$desktop" in
  wayland | sway | mutter-wayland)
    mkdir -p "$run_home/no-portals"
    dbus-update-activation-environment XDG_DESKTOP_PORTAL_DIR="$run_home/no-portals" 2>/dev/null || true
    ;;
esac
start_x_heartbeat
pids+=("$x_heartbeat_pid")
# Services the bus starts (a window manager's helpers, the keyring's unlock prompter, the
# accessibility registry) use this display, with its key where it has one.
dbus-update-activation-environment DISPLAY ${XAUTHORITY:+XAUTHORITY} HOME XDG_RUNTIME_DIR 2>/dev/null || true

# The window manager and the compositor on an Xvfb display.
case "$desktop" in
  x11)
    # Openbox as shipped: its stock rc.xml (the private HOME has none of its own).
    start openbox --sm-disable
    wait_for wm_running
    start picom --backend xrender --no-fading-openclose
    wait_for compositing
    export GDK_SCALE="${VEYROLA_SCALE:-2}"
    ;;
  mutter)
    start mutter --x11 --replace --sm-disable
    wait_for wm_running
    wait_for compositing
    ;;
  xfwm4)
    start xfwm4 --replace --compositor=on --vblank=off
    wait_for wm_running
    wait_for compositing
    ;;
  i3)
    stock_bindings /etc/i3/config >"$run_home/i3.conf"
    start i3 -c "$run_home/i3.conf"
    wait_for wm_running
    start picom --backend xrender --no-fading-openclose
    wait_for compositing
    ;;
  kwin)
    QT_QPA_PLATFORM=xcb start kwin_x11 --replace
    wait_for wm_running
    wait_for compositing
    ;;
esac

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
dbus-update-activation-environment DISPLAY ${XAUTHORITY:+XAUTHORITY} NO_AT_BRIDGE HOME XDG_RUNTIME_DIR 2>/dev/null || true
status=0
"$@" || status=$?
exit "$status"
