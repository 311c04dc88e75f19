#!/usr/bin/env python3
"""A server copy and a client copy on loopback: the server logs the client's arrival,
messages go both ways, in ASCII and in Chinese, sent with Ctrl+Enter and with the Send
button, and each log shows every block under the right header. Closing the client
logs its departure on the server; both copies end with code 0."""

import vexlo_e2e as e2e
from vexlo_e2e import check, run


def scenario(binary):
    host = e2e.loopback_host_name()
    dates = e2e.DateWindow()
    with e2e.Desktop("chat_exchange") as desktop:
        port = e2e.free_port()
        server_app, server = desktop.serve(binary, port)
        client_app = desktop.start_client(binary, port)
        client = client_app.chat_window()
        server.wait_log_has(e2e.admitted(host, "127.0.0.1"))

        server_log = [e2e.WELCOME, e2e.SERVER_STARTED, e2e.admitted(host, "127.0.0.1")]
        client_log = [e2e.WELCOME]
        messages = [
            (client, "ctrl+enter", "Hello from the client, 1 + 1 = 2!"),
            (server, "button", "你好，客户端！这是服务端。"),
            (client, "button", "收到：中文和 ASCII mixed text"),
            (server, "ctrl+enter", "Reply via Ctrl+Enter"),
        ]
        for sender, how, text in messages:
            if how == "button":
                sender.send_with_button(text)
            else:
                sender.send_with_ctrl_enter(text)
            own, other = (client_log, server_log) if sender is client else (server_log, client_log)
            own += [e2e.OWN_HEADER, text, ""]
            other += [e2e.FROM_SERVER_HEADER if sender is server else e2e.from_client_header(host), text, ""]
            # Each message is awaited before the next one goes, so that two of them
            # cannot arrive as one block.
            receiver = client if sender is server else server
            receiver.wait_log_has(text)

        e2e.check_log(server.read_log(), server_log, dates.now(), "server log")
        e2e.check_log(client.read_log(), client_log, dates.now(), "client log")

        client.exit()
        check(client_app.wait_exit() == 0, "the client copy did not end with code 0")
        server.wait_log_has(e2e.gone(host, "127.0.0.1"))
        server.exit()
        check(server_app.wait_exit() == 0, "the server copy did not end with code 0")


if __name__ == "__main__":
    run(scenario)
