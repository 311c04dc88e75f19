#!/usr/bin/env bash
# Renders the PNG icons from icons/vexlo-chat.svg. The PNGs are committed so that
# building the program needs no SVG renderer; run this after changing the SVG and
# commit the results. Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/icons"

if ! command -v rsvg-convert >/dev/null; then
    echo "render-icons.sh: rsvg-convert is missing; install the Debian package librsvg2-bin" >&2
    exit 1
fi

for size in 48 256; do
    rsvg-convert --width "$size" --height "$size" --format png \
        --output "vexlo-chat-$size.png" vexlo-chat.svg
    echo "icons/vexlo-chat-$size.png"
done
