#!/usr/bin/env bash
# Runs a command inside a private desktop session: an Xvfb display, a D-Bus session bus and an
# unlocked gnome-keyring (Secret Service). Usage: with-desktop.sh COMMAND [ARGS…]
set -euo pipefail
if [ -z "${VEYROLA_IN_DESKTOP:-}" ]; then
  export VEYROLA_IN_DESKTOP=1
  exec dbus-run-session -- "$0" "$@"
fi

# A display number nobody uses.
for n in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { disp=$n; break; }
done
Xvfb ":$disp" -screen 0 1920x1080x24 -nolisten tcp +extension RANDR >/tmp/veyrola-xvfb-$disp.log 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$disp" ] && break; sleep 0.05; done
export DISPLAY=":$disp"

# Private per-run folders so tests never touch the user's own settings, logs or autostart.
run_home="$(mktemp -d /tmp/veyrola-home.XXXXXX)"
export HOME="$run_home" XDG_CONFIG_HOME="$run_home/.config" XDG_STATE_HOME="$run_home/.local/state" \
  XDG_DATA_HOME="$run_home/.local/share" XDG_CACHE_HOME="$run_home/.cache"
export XDG_RUNTIME_DIR="$run_home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# An unlocked login keyring for the Secret Service. It needs a non-empty password: with an empty
# one the daemon asks a graphical prompter instead of creating the keyring. The keyring lives in the
# private HOME above and is thrown away with it.
if command -v gnome-keyring-daemon >/dev/null; then
  eval "$(printf 'veyrola-test-keyring' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
fi

export WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
# Services the bus starts (the keyring's unlock prompter) show their windows on this display.
dbus-update-activation-environment DISPLAY NO_AT_BRIDGE HOME XDG_RUNTIME_DIR 2>/dev/null || true
"$@"
