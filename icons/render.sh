#!/usr/bin/env bash
# Renders the artwork in icons/src/ into the committed PNG, ICO and ICNS files.
# Needs rsvg-convert (librsvg2-bin), python3, png2icns (icnsutils) and frontend/node_modules
# (for the Poppins face of the wordmark). Run it after changing an SVG and commit the results.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
src="$here/src"
assets="$root/frontend/src/assets"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# App icon sizes.
for s in 16 24 32 48 64 128 256 512; do
  rsvg-convert -w "$s" -h "$s" "$src/app-icon.svg" -o "$tmp/icon-$s.png"
done
cp "$tmp/icon-32.png" "$here/32x32.png"
cp "$tmp/icon-128.png" "$here/128x128.png"
cp "$tmp/icon-256.png" "$here/128x128@2x.png"

# ICO: PNG-compressed 32-bit images, 32 first (it is the default window icon), then 16, 24, 48, 64, 256.
python3 - "$here/icon.ico" "$tmp"/icon-{32,16,24,48,64,256}.png <<'PY'
import struct, sys
out, pngs = sys.argv[1], sys.argv[2:]
blobs = [open(p, 'rb').read() for p in pngs]
head = struct.pack('<HHH', 0, 1, len(blobs))
offset = 6 + 16 * len(blobs)
entries = b''
for blob in blobs:
    w, h = struct.unpack('>II', blob[16:24])
    entries += struct.pack('<BBBBHHII', w % 256, h % 256, 0, 0, 1, 32, len(blob), offset)
    offset += len(blob)
open(out, 'wb').write(head + entries + b''.join(blobs))
PY

png2icns "$here/icon.icns" "$tmp"/icon-{16,32,48,128,256,512}.png >/dev/null

# The wordmark is set in Poppins Black; fontconfig/pango want a plain TrueType file, so the WOFF
# from the npm package is unpacked into a private font folder first.
mkdir -p "$tmp/fonts"
python3 - "$root/frontend/node_modules/@fontsource/poppins/files/poppins-latin-900-normal.woff" "$tmp/fonts/poppins-900.ttf" <<'PY'
import struct, sys, zlib
d = open(sys.argv[1], 'rb').read()
flavor, num = struct.unpack('>4xI4xH', d[:14])
tables = []
for i in range(num):
    tag, off, clen, olen, csum = struct.unpack('>4sIIII', d[44 + 20 * i:64 + 20 * i])
    data = d[off:off + clen]
    tables.append((tag, csum, zlib.decompress(data) if clen < olen else data))
es = max(i for i in range(16) if 2 ** i <= num)
out = struct.pack('>IHHHH', flavor, num, 16 * 2 ** es, es, num * 16 - 16 * 2 ** es)
pos, body = 12 + 16 * num, b''
for tag, csum, data in tables:
    out += struct.pack('>4sIII', tag, csum, pos + len(body), len(data))
    body += data + b'\0' * (-len(data) % 4)
open(sys.argv[2], 'wb').write(out + body)
PY
cat > "$tmp/fonts/fonts.conf" <<CONF
<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig><dir>$tmp/fonts</dir><include ignore_missing="yes">/etc/fonts/fonts.conf</include><cachedir>$tmp/fonts/cache</cachedir></fontconfig>
CONF
mkdir -p "$assets"
FONTCONFIG_FILE="$tmp/fonts/fonts.conf" rsvg-convert -w 1240 -h 317 "$src/wordmark.svg" -o "$assets/vyr-logo.png"
# The mascot at the largest size the page shows it (240 CSS px at the page's zoom of 1.265), twice
# over for HiDPI screens: a larger picture is only scaled down again on every repaint.
rsvg-convert -w 608 -h 555 "$src/mascot.svg" -o "$assets/mascot-3d-glasses.png"

