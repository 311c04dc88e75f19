#!/usr/bin/env python3
"""Leaving the connection dialog with Exit ends the program with code 0, and the chat
window never appears; Escape leaves the dialog as it is. Exit is reached by mouse and
by keyboard: the focus starts on the client radio button, the tab stops run client,
server, port, server name, Connect, Exit and wrap round, and Enter on Exit presses
Exit rather than Connect."""

from vexlo_e2e import APP_TITLE, CHAT_TITLE, Desktop, check, run


def wait_clean_exit(app, how):
    # The dialog is still in the client role with no server name: a Connect pressed
    # by mistake would put up an error box at once, and the program would not end.
    code = app.wait_exit_showing_none_of({CHAT_TITLE, APP_TITLE})
    check(code == 0, f"{how} ended the program with code {code}")


def scenario(binary):
    with Desktop("dialog_exit") as desktop:
        app = desktop.launch(binary, "exit-by-mouse")
        dialog = app.login_dialog()
        dialog.activate()
        desktop.key("Escape")
        # The copy proves that the dialog handled the Escape and still takes input.
        check(dialog.port_text() == "10000", "the port box does not hold 10000 after Escape")
        check(dialog.visible(), "Escape closed the connection dialog")
        dialog.exit()
        wait_clean_exit(app, "Exit")

        for keys in (["Tab"] * 5, ["shift+Tab"]):
            how = f"{' '.join(keys)} then Enter"
            app = desktop.launch(binary, how.replace(" ", "-"))
            app.login_dialog().activate()
            desktop.key(*keys, "Return")
            wait_clean_exit(app, how)


if __name__ == "__main__":
    run(scenario)
