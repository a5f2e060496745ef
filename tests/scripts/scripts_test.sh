#!/usr/bin/env bash
# The two commands' answers that need no build: scripts/test --help lists every stage with its
# rough duration and builds nothing, an unknown stage is refused with the list, and scripts/run
# keeps a failed build's output in a log it names, showing only its end.
set -uo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d /tmp/veyrola-scripts-test.XXXXXX)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# check NAME EXPECTED_EXIT COMMAND… : runs the command (output in $work/NAME.out) and checks its exit.
check() {
  local name="$1" expected="$2" rc=0
  shift 2
  "$@" >"$work/$name.out" 2>&1 || rc=$?
  [ "$rc" = "$expected" ] || { fail "$name ended with $rc, not $expected:"; cat "$work/$name.out"; }
}

stages=(unit page integration desktop wayland e2e asan)
for args in "--help" "nosuch"; do
  name="test-${args#--}"
  expected=0
  [ "$args" = nosuch ] && expected=2
  BUILD_DIR="$work/build-$name" check "$name" "$expected" "$here/scripts/test" $args
  [ -e "$work/build-$name" ] && fail "scripts/test $args made a build folder"
  listed="$(sed -n 's/^  \([a-z0-9]*\) *~[0-9]* min .*/\1/p' "$work/$name.out" | tr '\n' ' ')"
  [ "$listed" = "${stages[*]} " ] || fail "scripts/test $args lists '$listed', not '${stages[*]}'"
  if [ -e "$here/tests/wayland/matrix.sh" ]; then
    grep -q "^  wayland .*not in this checkout" "$work/$name.out" && fail "wayland is marked missing though its script exists"
  else
    grep -q "^  wayland .*not in this checkout" "$work/$name.out" || fail "wayland is not marked missing"
  fi
done
grep -q "no stage named 'nosuch'" "$work/test-nosuch.out" || fail "the unknown stage is not named"

# A build that fails at once: the folder was configured with another generator.
mkdir -p "$work/demo"
printf 'CMAKE_GENERATOR:INTERNAL=Unix Makefiles\nCMAKE_HOME_DIRECTORY:INTERNAL=%s\n' "$here" >"$work/demo/CMakeCache.txt"
BUILD_DIR="$work/demo" VEYROLA_DEMO_PORT=1 check run-failed 1 "$here/scripts/run"
grep -q "the build failed; its whole output is in $work/demo/build.log" "$work/run-failed.out" ||
  { fail "scripts/run does not name the build log:"; cat "$work/run-failed.out"; }
grep -qi "generator" "$work/demo/build.log" || fail "the build log does not hold the build's error"
[ "$(grep -c . "$work/run-failed.out")" -le 45 ] || fail "scripts/run showed more than the build log's end"

[ "$failed" = 0 ] && echo "scripts: help, unknown stage and a failed demo build answer as they should"
exit "$failed"
