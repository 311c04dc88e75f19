#!/usr/bin/env python3
"""Closing the chat window ends the program with code 0, whether by its Exit button
(here a server copy with a client admitted) or by the window manager's Alt+F4 (here a
client copy connected to a server)."""

import socket

import vexlo_e2e as e2e
from vexlo_e2e import check, run


def scenario(binary):
    host = e2e.loopback_host_name()
    with e2e.Desktop("chat_window_exit") as desktop:
        port = e2e.free_port()
        app = desktop.start_server(binary, port)
        server = app.chat_window()
        peer = e2e.RawPeer(port)
        try:
            server.wait_log_has(e2e.admitted(host, "127.0.0.1"))
            server.exit()
            code = app.wait_exit()
            check(code == 0, f"the Exit button ended the server copy with code {code}")
        finally:
            peer.close()

        with socket.create_server(("127.0.0.1", 0)) as listener:
            listener.settimeout(e2e.DEFAULT_TIMEOUT)
            app = desktop.start_client(binary, listener.getsockname()[1])
            client = app.chat_window()
            connection, _ = listener.accept()
            with connection:
                client.activate()
                desktop.key("alt+F4")
                code = app.wait_exit()
                check(code == 0, f"Alt+F4 ended the client copy with code {code}")


if __name__ == "__main__":
    run(scenario)
