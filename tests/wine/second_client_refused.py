#!/usr/bin/env python3
"""One client at a time, across the two builds. The Windows build as a server with a
client admitted turns a second and a third away: a raw peer and nc each receive exactly
the code page 936 refusal text and then the end of the connection (not a reset), the log
shows each refusal and departure, and the admitted client goes on chatting both ways.
Then the Windows build as a client of a busy Linux server: it shows the refusal text the
server sends as the server's message, and the connection's end silently, with no box."""

import wine_e2e
from wine_e2e import check, e2e

import busy_server_refusal


def nc_rival(desktop, port):
    """nc as the rival; -d: it reads no input, and so ends with the connection."""
    nc = wine_e2e.Netcat(desktop, ["-d", "127.0.0.1", str(port)], name="nc-rival")
    check(nc.process.wait_exit() == 0, "nc did not end with the connection")
    return nc.received()


def windows_client_refused(desktop, windows, linux, host):
    dates = e2e.DateWindow(wine_e2e.CHINESE_WINDOWS_STAMPS)
    port = e2e.free_port()
    server_app, server = desktop.serve(linux, port, name="linux-server")
    admitted = e2e.RawPeer(port)
    try:
        server.wait_log_has(e2e.admitted(host, "127.0.0.1"))
        app = desktop.start_client(windows, port, name="windows-client")
        client = app.chat_window()
        client.wait_log_has(e2e.REFUSAL)
        server.wait_log_has(e2e.refused(host, "127.0.0.1"))
        server.wait_log(lambda text: text.endswith(e2e.gone(host, "127.0.0.1") + "\n"),
                        what="the refused client's departure")
        # The end reached the client: it shows it with nothing.
        e2e.check_log(client.read_log(), [e2e.WELCOME, e2e.FROM_SERVER_HEADER, e2e.REFUSAL, ""], dates.now(),
                      "the refused Windows client's log", wine_e2e.CHINESE_WINDOWS_STAMPS)
        check(app.find_window(e2e.APP_TITLE) is None, "the refused Windows client showed a box")
        client.exit()
        check(app.wait_exit() == 0, "the refused Windows client did not end with code 0")
    finally:
        admitted.close()
    server.exit()
    check(server_app.wait_exit() == 0, "the Linux server did not end with code 0")


def scenario(windows, linux):
    linux = wine_e2e.require_linux_program(linux)
    host = e2e.loopback_host_name()
    with e2e.Desktop("wine_second_client_refused") as desktop:
        busy_server_refusal.turns_rivals_away(desktop, windows, wine_e2e.CHINESE_WINDOWS_STAMPS,
                                              rivals=(busy_server_refusal.raw_rival, nc_rival))
        windows_client_refused(desktop, windows, linux, host)


if __name__ == "__main__":
    wine_e2e.run(scenario)
