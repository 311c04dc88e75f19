#!/usr/bin/env python3
"""Where the three windows open, measured from outside on a screen of the given size:
the connection dialog and the chat window centred by their outer size, frame and title
bar included; the About box with its frame's corner at 244, 173 the first time and,
after the user has dragged it elsewhere, there again when it is reopened. The frame is
what the window manager announces for each window, so the expectation holds for any
theme. Each window is measured as soon as it is visible and again later, so a window
that appears elsewhere and then jumps into place fails too.

Arguments after the binary: the screen size ("1280x800"), and "bare" for a display with
no window manager, where there is no frame: the dialog opens centred by its client area.
"""

import vexlo_e2e as e2e
from vexlo_e2e import check, run

DIALOG_CLIENT = (386, 271)
CHAT_CLIENT = (723, 435)
ABOUT_CLIENT = (476, 282)
ABOUT_CORNER = (244, 173)


def check_client_size(desktop, wid, size, what):
    client = desktop.client_rect(wid)
    check((client.width, client.height) == size,
          f"{what}: client area {client.width} x {client.height}, expected {size[0]} x {size[1]}")


def check_centred(desktop, wid, what):
    outer = desktop.outer_rect(wid)
    width, height = desktop.screen_size()
    expected = (max(0, (width - outer.width) // 2), max(0, (height - outer.height) // 2))
    check((outer.left, outer.top) == expected,
          f"{what}: outer {outer.width} x {outer.height} at {outer.left}, {outer.top}, "
          f"centred on {width} x {height} it belongs at {expected[0]}, {expected[1]}")
    return outer


def check_corner(desktop, wid, corner, what):
    outer = desktop.outer_rect(wid)
    check((outer.left, outer.top) == corner,
          f"{what}: outer top-left corner at {outer.left}, {outer.top}, expected {corner[0]}, {corner[1]}")
    return outer


def report(what, outer):
    print(f"{what}: outer {outer.width} x {outer.height} at {outer.left}, {outer.top}")


def scenario(binary, screen, *options):
    bare = "bare" in options
    with e2e.Desktop(f"placement-{screen}", screen=screen, window_manager=not bare) as desktop:
        app = desktop.launch(binary, "server")
        dialog = app.login_dialog()
        report("connection dialog", check_centred(desktop, dialog.wid, "connection dialog"))
        check_client_size(desktop, dialog.wid, DIALOG_CLIENT, "connection dialog")
        if bare:
            return

        dialog.choose_server()
        dialog.set_port(str(e2e.free_port()))
        check_centred(desktop, dialog.wid, "connection dialog, later")
        dialog.connect()

        chat = app.chat_window()
        report("chat window", check_centred(desktop, chat.wid, "chat window"))
        check_client_size(desktop, chat.wid, CHAT_CLIENT, "chat window")
        chat.wait_log_has(e2e.SERVER_STARTED)
        check_centred(desktop, chat.wid, "chat window, later")

        about = chat.open_about()
        report("About box", check_corner(desktop, about.wid, ABOUT_CORNER, "About box"))
        check_client_size(desktop, about.wid, ABOUT_CLIENT, "About box")
        check_corner(desktop, about.wid, ABOUT_CORNER, "About box, later")

        # The user drags the box elsewhere, closes it and opens it again: it comes back
        # where it was left, not at its first place.
        about.drag_by(-150, 90)
        moved = (ABOUT_CORNER[0] - 150, ABOUT_CORNER[1] + 90)
        e2e.wait_until(lambda: desktop.outer_rect(about.wid)[:2] == moved, timeout=5,
                       what=f"the dragged About box to reach {moved}")
        about.close()
        about = chat.open_about()
        report("About box, reopened", check_corner(desktop, about.wid, moved, "About box, reopened"))
        about.close()

        check_centred(desktop, chat.wid, "chat window, after the About box")
        chat.exit()
        check(app.wait_exit() == 0, "the program did not end with code 0")


if __name__ == "__main__":
    run(scenario)
