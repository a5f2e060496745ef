#!/usr/bin/env bash
# A development build (its page comes from the development server) does not build or embed the
# page: nothing the program is made from depends on the page's code, so a page edit rebuilds
# nothing. (The login success page carries two of the page's pictures; they count as artwork.)
# Configures such a build in a folder of its own and asks ninja what the program needs.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
dir="$(mktemp -d /tmp/veyrola-devbuild.XXXXXX)"
trap 'rm -rf "$dir"' EXIT

cmake -S "$here" -B "$dir" -G Ninja -DVEYROLA_TESTS=OFF -DVEYROLA_DEV_BUILD=ON >"$dir/configure.log" 2>&1 \
  || { echo "FAIL: configure"; cat "$dir/configure.log"; exit 1; }
ninja -C "$dir" -t inputs veyrola >"$dir/inputs.txt"
grep -q "src/main.cpp" "$dir/inputs.txt" || { echo "FAIL: ninja listed no inputs"; cat "$dir/inputs.txt"; exit 1; }
if grep -E "frontend/(src/.*\.(svelte|ts|css)|index\.html|package)" "$dir/inputs.txt"; then
  echo "FAIL: the development build depends on the page's sources (above)"
  exit 1
fi
echo "development build: no page sources among its $(wc -l <"$dir/inputs.txt") inputs"
