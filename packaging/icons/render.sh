#!/bin/sh
# Renders the PNG sizes of the icon from ventraide.svg (needs rsvg-convert, package librsvg2-bin).
# The PNGs are kept in the tree so that a build needs no SVG renderer.
set -eu
cd "$(dirname "$0")"
for s in 32 48 64 128 256; do rsvg-convert -w "$s" -h "$s" ventraide.svg -o "ventraide-$s.png"; done
