#!/usr/bin/env bash
# Renders the PNG icons from icons/vexlo-chat.svg, and the Windows icon (16 to 256
# pixels in one .ico) from them. They are committed so that building the program needs
# no SVG renderer; run this after changing the SVG and commit the results. Needs
# rsvg-convert (Debian package librsvg2-bin) and icotool (icoutils).
set -euo pipefail
cd "$(dirname "$0")/icons"

for tool in rsvg-convert:librsvg2-bin icotool:icoutils; do
    if ! command -v "${tool%%:*}" >/dev/null; then
        echo "render-icons.sh: ${tool%%:*} is missing; install the Debian package ${tool##*:}" >&2
        exit 1
    fi
done

for size in 48 256; do
    rsvg-convert --width "$size" --height "$size" --format png \
        --output "vexlo-chat-$size.png" vexlo-chat.svg
    echo "icons/vexlo-chat-$size.png"
done

# The sizes Explorer and the task bar ask for; the largest stays PNG inside the .ico.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for size in 16 24 32; do
    rsvg-convert --width "$size" --height "$size" --format png --output "$scratch/$size.png" vexlo-chat.svg
done
icotool --create --output vexlo-chat.ico "$scratch/16.png" "$scratch/24.png" "$scratch/32.png" \
    vexlo-chat-48.png --raw=vexlo-chat-256.png
echo "icons/vexlo-chat.ico"
