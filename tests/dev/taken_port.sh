#!/usr/bin/env bash
# scripts/dev with the stand-in service's port taken: it ends at once, before building anything,
# with one line that names the port and what to do, and no Python traceback.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
out="$(mktemp)"
holder=""
trap 'kill "$holder" 2>/dev/null || true; rm -f "$out" "$out.port"' EXIT

python3 -c 'import socket, time
s = socket.create_server(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
time.sleep(600)' >"$out.port" &
holder=$!
for _ in $(seq 1 300); do [ -s "$out.port" ] && break; sleep 0.1; done
port="$(cat "$out.port")"
[ -n "$port" ] || { echo "FAIL: could not take a port"; exit 1; }

# In a process group of its own, so that nothing it started outlives the test.
VEYROLA_DEMO_PORT="$port" setsid "$here/scripts/dev" >"$out" 2>&1 &
dev=$!
for _ in $(seq 1 1200); do kill -0 "$dev" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$dev" 2>/dev/null; then
  kill -- "-$dev" 2>/dev/null || true
  echo "FAIL: scripts/dev was still running after two minutes"; cat "$out"; exit 1
fi
rc=0
wait "$dev" || rc=$?
[ "$rc" = 1 ] || { echo "FAIL: scripts/dev ended with $rc"; cat "$out"; exit 1; }
grep -q "port $port.*VEYROLA_DEMO_PORT" "$out" || { echo "FAIL: the message does not say what to do:"; cat "$out"; exit 1; }
if grep -q "Traceback" "$out"; then echo "FAIL: a traceback:"; cat "$out"; exit 1; fi
echo "scripts/dev: a taken port $port is named with what to do"
