#!/usr/bin/env python3
"""A second server copy on a port where the first one listens cannot listen: it shows
the socket error in a box with the application title, its chat window then opens with
the welcome entry alone and never takes a client, and Exit ends it with code 0. The
first copy keeps its port and admits the next client."""

import vexlo_e2e as e2e
from vexlo_e2e import check, run


def scenario(binary):
    host = e2e.loopback_host_name()
    with e2e.Desktop("second_server_busy_port") as desktop:
        port = e2e.free_port()
        first_app, first = desktop.serve(binary, port, "first-server")

        second_app = desktop.start_server(binary, port, "second-server")
        box = second_app.message_box()
        check(desktop.window_name(box.wid) == e2e.APP_TITLE, "the error box has the wrong title")
        text = box.text()
        check("on API 'bind'" in text or "'listen'" in text, f"the error box reads {text!r}")
        box.press_ok()
        second_app.wait_no_window(e2e.APP_TITLE)
        second = second_app.chat_window()

        peer = e2e.RawPeer(port)
        try:
            first.wait_log_has(e2e.admitted(host, "127.0.0.1"))
        finally:
            peer.close()
        log = second.read_log()
        check(log == e2e.WELCOME + "\n", f"the second copy's log reads {log!r}")

        second.exit()
        check(second_app.wait_exit() == 0, "the second server copy did not end with code 0")
        first.exit()
        check(first_app.wait_exit() == 0, "the first server copy did not end with code 0")


if __name__ == "__main__":
    run(scenario)
