#!/usr/bin/env python3
"""The Windows build under wine chats with nc (netcat-openbsd), the raw peer of the
README's recipes, on loopback: as the server with nc as its client (windows_server), or
as the client of `nc -l` (windows_client). What nc is given goes to the program as it
is, GBK bytes with a CR LF in them, and shows in the log as Chinese under the right
header, over two lines; what the program sends comes out of nc as exactly its code
page 936 bytes. When nc ends the connection the server logs the departure; the
Windows copy ends with code 0."""

import wine_e2e
from wine_e2e import check, e2e

FROM_NC = "来自 nc 的问候\r\n第二行：镕"
FROM_WINDOWS = "你好，nc！这是 Windows 版。"


def scenario(windows, linux, role):
    host = e2e.loopback_host_name()
    form = wine_e2e.CHINESE_WINDOWS_STAMPS
    dates = e2e.DateWindow(form)
    with e2e.Desktop(f"wine_nc_{role}") as desktop:
        port = e2e.free_port()
        if role == "windows_server":
            app, chat = desktop.serve(windows, port)
            # -N: at the end of its input nc ends the connection, as Ctrl+D does in a terminal.
            nc = wine_e2e.Netcat(desktop, ["-N", "127.0.0.1", str(port)])
            chat.wait_log_has(e2e.admitted(host, "127.0.0.1"))
            log = [e2e.WELCOME, e2e.SERVER_STARTED, e2e.admitted(host, "127.0.0.1")]
            peer_header = e2e.from_client_header(host)
        else:
            nc = wine_e2e.Netcat.server(desktop, port)
            app = desktop.start_client(windows, port)
            chat = app.chat_window()
            log = [e2e.WELCOME]
            peer_header = e2e.FROM_SERVER_HEADER

        nc.send(FROM_NC.encode(e2e.GBK))
        chat.wait_log_has("第二行：镕")
        chat.send_with_button(FROM_WINDOWS)
        nc.wait_received(FROM_WINDOWS.encode(e2e.GBK))
        log += [peer_header, *FROM_NC.split("\r\n"), "", e2e.OWN_HEADER, FROM_WINDOWS, ""]
        e2e.check_log(chat.read_log(), log, dates.now(), "the Windows copy's log", form)

        if role == "windows_server":
            nc.process.popen.stdin.close()
            chat.wait_log_has(e2e.gone(host, "127.0.0.1"))
        chat.exit()
        check(app.wait_exit() == 0, "the Windows copy did not end with code 0")
        check(nc.received() == FROM_WINDOWS.encode(e2e.GBK),
              f"nc received more than the message: {nc.received()!r}")


if __name__ == "__main__":
    wine_e2e.run(scenario)
