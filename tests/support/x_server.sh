# Starts a private X server for the test scripts (sourced by with-desktop.sh and
# with-two-monitors.sh).
#
#   start_x_server LOG SERVER [ARGS…]
#
# runs SERVER (Xvfb or Xorg) with ARGS, its output appended to LOG, and once it accepts connections
# exports DISPLAY and sets x_server_pid. The server picks a free display number itself (-displayfd):
# it takes the first one whose socket it can bind, so two test runs started at once never race for
# one number, as they would if a script looked for a free number and then started the server on it.
# VEYROLA_X_DISPLAY=N (or :N) starts it on display N instead, and fails where N is taken.
# Returns non-zero, with the server stopped, when it does not come up within 60 s (three tries).
start_x_server() {
  # A server that lost its number between binding it and locking it (to a Wayland compositor's
  # XWayland, which locks first) ends at once; another try takes the next number.
  for _ in 1 2 3; do
    start_x_server_once "$@" && return 0
    [ -n "${VEYROLA_X_DISPLAY:-}" ] && return 1
  done
  return 1
}

start_x_server_once() {
  local log="$1" number_file display=()
  shift
  number_file="$(mktemp /tmp/veyrola-display.XXXXXX)"
  [ -n "${VEYROLA_X_DISPLAY:-}" ] && display=(":${VEYROLA_X_DISPLAY#:}")
  # The server writes the number to descriptor 3 when it is ready for clients.
  "$@" "${display[@]}" -displayfd 3 3>"$number_file" >>"$log" 2>&1 &
  x_server_pid=$!
  local n=""
  for _ in $(seq 1 1200); do
    n="$(cat "$number_file")"
    [ -n "$n" ] && break
    kill -0 "$x_server_pid" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$number_file"
  if [ -z "$n" ]; then
    kill "$x_server_pid" 2>/dev/null || true
    wait "$x_server_pid" 2>/dev/null || true
    x_server_pid=""
    return 1
  fi
  export DISPLAY=":$n"
}

# Asks the X server on $DISPLAY for a small answer every second while it runs (x_heartbeat_pid).
# Loaded to the full on two cores, an X server was seen to hold a finished reply to one client
# (xdotool, here, and a program's first requests) for minutes, sending it only once another client
# made it write: a run then waits for nothing. A reply to anyone makes the server send what it
# holds, so no client waits more than a second for one it is owed.
start_x_heartbeat() {
  (
    while xprop -root -len 0 _NET_SUPPORTED >/dev/null 2>&1; do sleep 1; done
  ) &
  x_heartbeat_pid=$!
}
