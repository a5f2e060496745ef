#!/usr/bin/env bash
# The Debian package holds the program at /usr/bin/veyrola with its desktop entry and icons,
# carries the version, and names the shared libraries it needs.
set -euo pipefail
bin="${1:?path to veyrola}"
build="$(cd "$(dirname "$bin")" && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
deb="$(ls "$out"/veyrola_*.deb)"
fail() { echo "package: $*"; exit 1; }
[ "$(dpkg-deb -f "$deb" Package)" = veyrola ] || fail "wrong package name"
[ "$(dpkg-deb -f "$deb" Version)" = 2.0.9 ] || fail "wrong version: $(dpkg-deb -f "$deb" Version)"
depends="$(dpkg-deb -f "$deb" Depends)"
grep -q libwebkit2gtk-4.1 <<<"$depends" || fail "no dependency on WebKitGTK: $depends"
contents="$(dpkg-deb -c "$deb")"
grep -qE '^-rwxr-xr-x .* \./usr/bin/veyrola$' <<<"$contents" || { echo "$contents"; fail "no executable /usr/bin/veyrola"; }
grep -q ' \./usr/share/applications/veyrola\.desktop$' <<<"$contents" || fail "no desktop entry"
grep -q ' \./usr/share/icons/hicolor/.*/apps/veyrola\.png$' <<<"$contents" || fail "no themed icon"
echo "package $(basename "$deb") ok"
