#!/usr/bin/env python3
"""The Windows build under wine: the About box and the two ways a person closes the chat
window. The About box opens as "关于" with its client area of 476 x 282, closes with
Enter, with Escape and with its close box, opens again each time, and while it is open
the server behind it still turns a second client away with the refusal text. The Exit
button ends a server copy with a client admitted, and the chat window's close box ends
a client copy that is connected; each ends with code 0, and each peer sees its
connection end."""

import socket

import wine_e2e
from wine_e2e import check, e2e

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


def about_box(desktop, app, chat, port):
    ways = [("Enter", lambda box: desktop.key("Return")),
            ("Escape", lambda box: desktop.key("Escape")),
            ("its close box", lambda box: close_box(desktop, box))]
    for number, (way, close) in enumerate(ways):
        box = chat.open_about()
        client = desktop.client_rect(box.wid)
        check((client.width, client.height) == ABOUT_CLIENT,
              f"the About box's client area is {client.width} x {client.height}, expected {ABOUT_CLIENT}")
        if number == 0:
            rival = e2e.RawPeer(port)
            try:
                received, how = rival.receive_until_end()
            finally:
                rival.close()
            check(received == e2e.REFUSAL.encode(e2e.GBK) and how == "end",
                  f"with the About box open the rival received {received!r} ({how}), not the refusal")
        box.activate()
        close(box)
        app.wait_no_window(e2e.ABOUT_TITLE)
        check(app.process.running(), f"closing the About box with {way} ended the program")


def scenario(windows, linux):
    host = e2e.loopback_host_name()
    with e2e.Desktop("wine_about_box_and_exit") as desktop:
        port = e2e.free_port()
        app, chat = desktop.serve(windows, port)
        peer = e2e.RawPeer(port)
        try:
            chat.wait_log_has(e2e.admitted(host, "127.0.0.1"))
            about_box(desktop, app, chat, port)
            chat.wait_log_has(e2e.refused(host, "127.0.0.1"))
            chat.exit()
            code = app.wait_exit()
            check(code == 0, f"the Exit button ended the Windows server with code {code}")
            check(peer.receive_until_end() == (b"", "end"), "the admitted client's connection did not end")
        finally:
            peer.close()

        with socket.create_server(("127.0.0.1", 0)) as listener:
            listener.settimeout(e2e.DEFAULT_TIMEOUT)
            app = desktop.start_client(windows, listener.getsockname()[1])
            chat = app.chat_window()
            connection, _ = listener.accept()
            with connection:
                connection.settimeout(e2e.DEFAULT_TIMEOUT)
                close_box(desktop, chat)
                code = app.wait_exit()
                check(code == 0, f"the close box ended the Windows client with code {code}")
                check(connection.recv(1) == b"", "the server's connection did not end")


if __name__ == "__main__":
    wine_e2e.run(scenario)
