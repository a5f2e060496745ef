# Sourced by end-to-end scripts: `process_state PID` says what became of a program that did not do
# what the test waited for — still running (with each thread's backtrace, so a hang shows where),
# ended with its exit code, or ended by a signal (with the kernel's line for a crash).
process_state() {
  local pid="$1" rc=0
  if kill -0 "$pid" 2>/dev/null; then
    echo "--- the program ($pid) is still running; its threads:"
    timeout 60 gdb -q -batch -p "$pid" -ex "thread apply all bt 12" 2>/dev/null | grep -E '^(Thread|#)' || true
    return 0
  fi
  wait "$pid" 2>/dev/null || rc=$?
  if [ "$rc" -gt 128 ]; then
    echo "--- the program ($pid) was ended by signal $((rc - 128)) ($(kill -l $((rc - 128)) 2>/dev/null))"
  else
    echo "--- the program ($pid) ended with exit code $rc"
  fi
  dmesg 2>/dev/null | grep -F "[$pid]" | tail -3 || true
}
