#!/bin/sh
# Renders the bitmap artwork from the SVG sources beside this script. The PNGs and the
# .ico are committed, so a build needs neither tool; rerun this after changing a source.
# Needs rsvg-convert (Debian librsvg2-bin) and ImageMagick's convert (Debian imagemagick).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

mkdir -p "$root/image"
for n in 1 2 3; do
    rsvg-convert -w 16 -h 28 -o "$root/image/fader_$n.png" "$here/fader_$n.svg"
done

rsvg-convert -w 256 -h 256 -o "$root/icon.png" "$here/app_icon.svg"
rsvg-convert -w 128 -h 128 -o "$root/brisel.png" "$here/app_icon.svg"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" -o "$tmp/icon_$size.png" "$here/app_icon.svg"
done
convert "$tmp"/icon_16.png "$tmp"/icon_24.png "$tmp"/icon_32.png "$tmp"/icon_48.png \
    "$tmp"/icon_64.png "$tmp"/icon_128.png "$tmp"/icon_256.png "$root/icon.ico"
