#!/usr/bin/env python3
"""The Windows build under wine: the About box and the two ways a person closes the chat
window. The About box opens as "关于" with its client area of 476 x 282, closes with
Enter, with Escape and with its close box, opens again each time, and while it is open
the server behind it still turns a second client away with the refusal text. The Exit
button ends a server copy with a client admitted, and the chat window's close box ends
a client copy that is connected; each ends with code 0, and each peer sees its
connection end."""

import wine_e2e
from wine_e2e import check, e2e

import busy_server_refusal
import chat_window_exit

ABOUT_CLIENT = (476, 282)


def close_box(desktop, window):
    """Clicks the close box at the right end of the title bar that the window manager
    draws, which asks the window to close as Windows' own close box does."""
    window.activate()
    outer = desktop.outer_rect(window.wid)
    frame = desktop.frame_extents(window.wid)
    check(frame.top > 0, f"window {window.wid} has no title bar")
    # openbox's buttons are squares as high as the title bar less its padding.
    x, y = outer.left + outer.width - frame.right - frame.top // 2 - 1, outer.top + frame.top // 2
    desktop.xdotool("mousemove", str(x), str(y), "click", "1")


def about_box(app, chat):
    desktop = app.desktop
    ways = [("Enter", lambda box: desktop.key("Return")),
            ("Escape", lambda box: desktop.key("Escape")),
            ("its close box", lambda box: close_box(desktop, box))]
    for number, (way, close) in enumerate(ways):
        box = chat.open_about()
        client = desktop.client_rect(box.wid)
        check((client.width, client.height) == ABOUT_CLIENT,
              f"the About box's client area is {client.width} x {client.height}, expected {ABOUT_CLIENT}")
        if number == 0:
            received = busy_server_refusal.raw_rival(desktop, chat.port)
            check(received == e2e.REFUSAL.encode(e2e.GBK),
                  f"with the About box open the rival received {received!r}, not the refusal")
        box.activate()
        close(box)
        app.wait_no_window(e2e.ABOUT_TITLE)
        check(app.process.running(), f"closing the About box with {way} ended the program")
    host = e2e.loopback_host_name()
    chat.wait_log_has(e2e.refused(host, "127.0.0.1"))


def scenario(windows, linux):
    with e2e.Desktop("wine_about_box_and_exit") as desktop:
        chat_window_exit.exit_and_close(desktop, windows, close=close_box, with_client_admitted=about_box)


if __name__ == "__main__":
    wine_e2e.run(scenario)
