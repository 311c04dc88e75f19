#!/usr/bin/env python3
"""Closing the chat window ends the program with code 0, whether by its Exit button
(here a server copy with a client admitted) or by the window manager's Alt+F4 (here a
client copy connected to a server), and the peer sees its connection end."""

import socket

import vexlo_e2e as e2e
from vexlo_e2e import check, run


def alt_f4(desktop, window):
    """The window manager's Alt+F4."""
    window.activate()
    desktop.key("alt+F4")


def exit_and_close(desktop, binary, close=alt_f4, with_client_admitted=None):
    """The scenario with the program given (a Linux binary or one that runs through
    another program), a way to close the client's chat window, and what else to do with
    the server's chat window, with_client_admitted(app, window), before its Exit. Each
    peer sees its connection end."""
    host = e2e.loopback_host_name()
    app, server = desktop.serve(binary, e2e.free_port())
    peer = e2e.RawPeer(server.port)
    try:
        server.wait_log_has(e2e.admitted(host, "127.0.0.1"))
        if with_client_admitted:
            with_client_admitted(app, server)
        server.exit()
        code = app.wait_exit()
        check(code == 0, f"the Exit button ended the server copy with code {code}")
        check(peer.receive_until_end()[1] == "end", "the admitted client's connection did not end")
    finally:
        peer.close()

    with socket.create_server(("127.0.0.1", 0)) as listener:
        listener.settimeout(e2e.DEFAULT_TIMEOUT)
        app = desktop.start_client(binary, listener.getsockname()[1])
        client = app.chat_window()
        connection, _ = listener.accept()
        with connection:
            connection.settimeout(e2e.DEFAULT_TIMEOUT)
            close(desktop, client)
            code = app.wait_exit()
            check(code == 0, f"closing its window ended the client copy with code {code}")
            check(connection.recv(1) == b"", "the server's connection did not end")


def scenario(binary):
    with e2e.Desktop("chat_window_exit") as desktop:
        exit_and_close(desktop, binary)


if __name__ == "__main__":
    run(scenario)
