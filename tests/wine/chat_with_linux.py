#!/usr/bin/env python3
"""The Windows build under wine and the Linux build chat on loopback, one as the server
and the other as the client (the argument: windows_server or linux_server), through a
relay that shows the wire. Messages go both ways in Chinese, ASCII mixed in, with a
character that GBK has beyond GB2312 and a line break, sent with Ctrl+Enter and with the
Send button: each arrives under the right header, and each is on the wire as exactly
its code page 936 bytes, the line break as CR LF, nothing added. Closing the client logs
its departure on the server; both copies end with code 0."""

import wine_e2e
from wine_e2e import check, e2e

MESSAGES = [
    ("client", "ctrl+enter", "你好，服务端！Hello 1 + 1 = 2"),
    ("server", "button", "收到。朱镕基的“镕”也在 GBK 里"),
    ("client", "button", "第一行\n第二行：中文"),
    ("server", "ctrl+enter", "再见 bye"),
]


def scenario(windows, linux, role):
    linux = wine_e2e.require_linux_program(linux)
    server_program, client_program = (windows, linux) if role == "windows_server" else (linux, windows)
    form = {"server": wine_e2e.CHINESE_WINDOWS_STAMPS if server_program is windows else e2e.C_LOCALE_STAMPS,
            "client": wine_e2e.CHINESE_WINDOWS_STAMPS if client_program is windows else e2e.C_LOCALE_STAMPS}
    dates = {side: e2e.DateWindow(form[side]) for side in form}
    build = {"server": "Windows" if server_program is windows else "Linux",
             "client": "Windows" if client_program is windows else "Linux"}
    host = e2e.loopback_host_name()
    with e2e.Desktop(f"wine_chat_{role}") as desktop:
        port = e2e.free_port()
        server_app, server = desktop.serve(server_program, port)

        relay = wine_e2e.RecordingRelay(port)
        try:
            client_app = desktop.start_client(client_program, relay.port)
            client = client_app.chat_window()
            server.wait_log_has(e2e.admitted(host, "127.0.0.1"))

            windows_ = {"server": server, "client": client}
            logs = {"server": [e2e.WELCOME, e2e.SERVER_STARTED, e2e.admitted(host, "127.0.0.1")],
                    "client": [e2e.WELCOME]}
            wire = {"server": b"", "client": b""}
            for sender, how, text in MESSAGES:
                receiver = "client" if sender == "server" else "server"
                if how == "button":
                    windows_[sender].send_with_button(text)
                else:
                    windows_[sender].send_with_ctrl_enter(text)
                lines = text.split("\n")
                logs[sender] += [e2e.OWN_HEADER, *lines, ""]
                logs[receiver] += [e2e.FROM_SERVER_HEADER if sender == "server" else e2e.from_client_header(host),
                                   *lines, ""]
                # Awaited before the next one goes, so that two cannot arrive as one block.
                windows_[receiver].wait_log_has(lines[-1])
                wire[sender] += text.replace("\n", "\r\n").encode(e2e.GBK)
                sent = relay.sent_by(sender)
                check(sent == wire[sender], f"the {sender} ({build[sender]}) put {sent!r} on the wire, "
                      f"expected exactly {wire[sender]!r}")

            for side in ("server", "client"):
                e2e.check_log(windows_[side].read_log(), logs[side], dates[side].now(), f"{side} log", form[side])

            client.exit()
            check(client_app.wait_exit() == 0, "the client copy did not end with code 0")
            server.wait_log_has(e2e.gone(host, "127.0.0.1"))
            server.exit()
            check(server_app.wait_exit() == 0, "the server copy did not end with code 0")
            for side in ("server", "client"):
                check(relay.sent_by(side) == wire[side], f"the {side} sent more after the chat: "
                      f"{relay.sent_by(side)[len(wire[side]):]!r}")
        finally:
            relay.close()


if __name__ == "__main__":
    wine_e2e.run(scenario)
