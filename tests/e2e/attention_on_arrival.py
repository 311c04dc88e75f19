#!/usr/bin/env python3
"""A message that arrives while another program's window is the active one makes the
chat window ask the desktop for attention (the urgency hint or the demands-attention
state, as xprop reads them); activating the chat window takes the request back. While
the chat window is active, arriving messages leave both as they were.

The server copy is started from the command line with its role and port filled in, so
a single Enter in the dialog starts it."""

import time

import vexlo_e2e as e2e
from vexlo_e2e import check, run

NONE = (False, False)
BOTH = (True, True)


def scenario(binary):
    host = e2e.loopback_host_name()
    with e2e.Desktop("attention_on_arrival") as desktop:
        app, chat, port = desktop.start_server_from_command_line(binary)
        chat.wait_log_has(e2e.SERVER_STARTED)

        peer = e2e.RawPeer(port)
        try:
            # In front: the client's arrival and a message beep, and nothing else happens.
            chat.wait_log_has(e2e.admitted(host, "127.0.0.1"))
            peer.send("看得见".encode(e2e.GBK))
            chat.wait_log_has("看得见")
            check(desktop.active_window() == chat.wid, "the chat window lost the focus")
            state = desktop.attention_state(chat.wid)
            check(state == NONE, f"the active chat window asked for attention (urgency, demands): {state}")

            # Behind another program's window: going there asks for nothing by itself.
            # Watching for a second also outlasts Qt's own delay (400 ms on X11) before
            # it counts the chat window as no longer active.
            other = desktop.open_other_window()
            deadline = time.monotonic() + 1.0
            while time.monotonic() < deadline:
                state = desktop.attention_state(chat.wid)
                check(state == NONE, f"the chat window asks for attention before anything arrived: {state}")
                time.sleep(e2e.POLL)

            # A message then asks for attention...
            peer.send("在后面".encode(e2e.GBK))
            e2e.wait_until(lambda: desktop.attention_state(chat.wid) == BOTH, timeout=10,
                           what="the urgency hint and the demands-attention state on the chat window")
            check(desktop.active_window() == other, "asking for attention took the focus")

            # ...until the user brings the chat window to the front.
            chat.activate()
            e2e.wait_until(lambda: desktop.attention_state(chat.wid) == NONE, timeout=10,
                           what="the urgency hint and the demands-attention state to be cleared")
            chat.wait_log_has("在后面")
        finally:
            peer.close()

        chat.exit()
        check(app.wait_exit() == 0, "the server copy did not end with code 0")


if __name__ == "__main__":
    run(scenario)
