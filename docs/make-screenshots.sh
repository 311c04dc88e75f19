#!/usr/bin/env bash
# Renews the user manual's pictures of the three windows from the real program, under a
# private Xvfb display with a small window manager.
#   docs/make-screenshots.sh [path/to/vexlo-chat]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
vexlo_install_packages "${VEXLO_BUILD_PACKAGES[@]}" xvfb xauth openbox xdotool xclip x11-utils imagemagick

binary=${1:-}
if [ -z "$binary" ]; then
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXLO_BUILD_TESTS=OFF >/dev/null
    cmake --build build/release
    binary=build/release/app/vexlo-chat
fi

display=:$((150 + RANDOM % 100))
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; }
trap cleanup EXIT

Xvfb "$display" -screen 0 1024x700x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done
export LC_ALL=C.UTF-8

port=$((20000 + RANDOM % 20000))

# The id of the first visible window of the program with this title (as the window
# manager reads it, from _NET_WM_NAME) other than the one given second, waiting up
# to ten seconds for it.
window() {
    local id
    for _ in $(seq 100); do
        for id in $(xdotool search --onlyvisible --class vexlo-chat 2>/dev/null || true); do
            [ "$id" = "${2:-}" ] && continue
            if [ "$(xprop -id "$id" _NET_WM_NAME 2>/dev/null)" = "_NET_WM_NAME(UTF8_STRING) = \"$1\"" ]; then
                echo "$id"
                return 0
            fi
        done
        sleep 0.1
    done
    echo "no window named $1" >&2
    return 1
}

# Raises a window and takes its picture with the frame; an obscured window has no
# contents on a bare X server.
shoot() {
    xdotool windowactivate --sync "$1" 2>/dev/null || true
    sleep 0.5
    import -window "$1" -frame "docs/images/$2"
}
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
# Types a text into the focused box by pasting it: xdotool's typing of characters
# outside the keyboard map is unreliable, Chinese above all.
# Ctrl held while Enter goes down and up again: "xdotool key ctrl+Return" would let go
# of Ctrl first, and only a release of Enter with Ctrl held sends.
send_message() { xdotool keydown ctrl key Return keyup ctrl; }
say() {
    printf '%s' "$1" | xclip -selection clipboard -i
    xdotool key ctrl+v
}

# The server copy: the dialog as it opens, then the chat window once a client has
# sent a message.
env -u LC_ALL LANG=zh_CN.UTF-8 "$binary" >/dev/null 2>&1 &
pids+=($!)
login=$(window "登录")
shoot "$login" login.png
xdotool windowactivate --sync "$login"
click "$login" 60 96              # 服务端
click "$login" 300 98             # 端口
xdotool key ctrl+a && xdotool type "$port"
xdotool key Return
server=$(window "Vexlo在线聊天 2003")

# The client copy on the same machine.
env -u LC_ALL LANG=zh_CN.UTF-8 "$binary" >/dev/null 2>&1 &
pids+=($!)
login=$(window "登录")
xdotool windowactivate --sync "$login"
click "$login" 300 98
xdotool key ctrl+a && xdotool type "$port"
click "$login" 200 202
xdotool type "localhost"
xdotool key Return
sleep 1
client=$(window "Vexlo在线聊天 2003" "$server")
xdotool windowactivate --sync "$client"
say "你好！今晚一起吃饭吗？"
send_message
xdotool windowactivate --sync "$server"
say "好的，七点见。"
send_message
sleep 0.5
shoot "$client" chat.png

# The About box, opened from the chat window.
click "$client" 552 412
shoot "$(window "关于")" about.png
echo "Pictures written to docs/images/"
