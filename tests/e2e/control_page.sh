#!/usr/bin/env bash
# The control window shows the embedded page: a screenshot of it is not a blank window, and its
# colours are the page's violet rather than a white or black error page.
set -euo pipefail
bin="${1:?path to veyrola}"
out="$(mktemp -d /tmp/veyrola-page.XXXXXX)"
"$bin" >"$out/run.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

wid=""
for _ in $(seq 1 100); do
  wid=$(xdotool search --onlyvisible --name '^Veyrola$' 2>/dev/null | head -1) && [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || { echo "no control window appeared"; cat "$out/run.log"; exit 1; }

# The page renders after the window maps; take pictures until it shows or give up.
colours=0
for _ in $(seq 1 60); do
  if import -window "$wid" "$out/shot.png" 2>/dev/null; then
    colours=$(identify -format '%k' "$out/shot.png")
    [ "$colours" -gt 200 ] && break
  fi
  sleep 0.5
done
[ "$colours" -gt 200 ] || { echo "control window looks blank ($colours colours), see $out/shot.png"; cat "$out/run.log"; exit 1; }

# Mean colour of the picture: the page is violet (more blue than green, clearly not white).
read -r r g b < <(identify -format '%[fx:int(255*mean.r)] %[fx:int(255*mean.g)] %[fx:int(255*mean.b)]\n' "$out/shot.png")
if [ "$b" -le "$g" ] || [ "$r" -ge 200 ]; then
  echo "control window does not show the page (mean colour $r $g $b), see $out/shot.png"
  exit 1
fi
echo "control window $wid shows the page: $colours colours, mean $r $g $b"
rm -rf "$out"
