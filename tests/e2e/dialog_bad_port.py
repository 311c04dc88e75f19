#!/usr/bin/env python3
"""A Connect with a port text that is not a number shows the conversion error in a box
with the application title; after OK the dialog is still there as it was, and Exit
then ends the program with code 0 without a chat window."""

from vexlo_e2e import APP_TITLE, CHAT_TITLE, Desktop, check, run


def scenario(binary):
    with Desktop("dialog_bad_port") as desktop:
        app = desktop.launch(binary, "bad-port")
        dialog = app.login_dialog()
        dialog.set_port("abc")
        dialog.connect()

        box = app.message_box()
        check(desktop.window_name(box.wid) == APP_TITLE, "the error box has the wrong title")
        text = box.text()
        check(text == "'abc' is not a valid integer value.", f"the error box reads {text!r}")
        box.press_ok()
        app.wait_no_window(APP_TITLE)

        check(dialog.visible(), "the connection dialog is gone after the error box")
        check(app.find_window(CHAT_TITLE) is None, "the chat window opened after a failed Connect")
        check(dialog.port_text() == "abc", "the port box lost its text")

        dialog.exit()
        code = app.wait_exit_showing_none_of({CHAT_TITLE, APP_TITLE})
        check(code == 0, f"Exit after a failed Connect ended the program with code {code}")


if __name__ == "__main__":
    run(scenario)
