#!/usr/bin/env python3
"""The Windows build's error boxes under wine, with Windows' own socket error codes, read
the way a Windows user copies a box (Ctrl+C). The argument picks the case: a client whose server is not there shows
the role's box, then "Asynchronous socket error 10061." (a refused connection), each with
the application title and Qt's OK button in Chinese, and its chat window stays usable
and ends with code 0 (client_refused); a server whose port another program holds shows "Windows socket
error: <the system's words, as FormatMessage gives them> (10048), on API 'bind'", opens its chat window with the
welcome entry alone, and ends with code 0 (server_port_held)."""

import re
import socket

import wine_e2e
from wine_e2e import check, e2e

CLIENT_FAILURE = "连接服务端失败，可能是与服务端通讯端口不一致或是服务端不在线"
OK = "确定"


def check_box(box_text, text, what):
    title, shown, buttons = box_text
    check(title == e2e.APP_TITLE, f"{what} has the caption {title!r}")
    check(shown == text, f"{what} reads {shown!r}, expected {text!r}")
    check(buttons == [OK], f"{what} has the buttons {buttons}, expected one {OK!r}")


def client_refused(desktop, windows):
    # Nothing listens on a port that was just free.
    dates = e2e.DateWindow(wine_e2e.CHINESE_WINDOWS_STAMPS)
    port = e2e.free_port()
    app = desktop.start_client(windows, port)
    for text in (CLIENT_FAILURE, "Asynchronous socket error 10061."):
        shown, box = wine_e2e.message_box(app)
        check_box(shown, text, "the client's box")
        box.press_ok()
        e2e.wait_until(lambda: app.find_window(e2e.APP_TITLE) != box.wid, what="the box to close")
    chat = app.chat_window()
    # The log says why, as on Linux; text typed then is not taken for sent.
    chat.send_with_button("没有人会收到")
    e2e.check_log(chat.read_log(),
                  [e2e.WELCOME,
                   f"无法连接 127.0.0.1 的端口 {port}：对方拒绝了连接，可能是服务端没有启动，或者双方的端口不一致。"
                   "右键单击聊天记录，选择“连接诊断…”查看详情。",
                   "未连接到服务端，无法发送消息"],
                  dates.now(), "the unconnected client's log", wine_e2e.CHINESE_WINDOWS_STAMPS)
    chat.exit()
    check(app.wait_exit() == 0, "the unconnected client did not end with code 0")


def server_port_held(desktop, windows):
    # Another program listens on every address at the port.
    with socket.create_server(("0.0.0.0", 0)) as holder:
        port = holder.getsockname()[1]
        app = desktop.start_server(windows, port)
        shown, box = wine_e2e.message_box(app)
        # The system's words, less their line break and full stop: "%s" of the box's text
        # stands between its own punctuation. Where the system has none for the code (wine
        # has none for this one), the program says Qt's words for the error instead.
        words = re.sub(r"[.。]?\s*$", "", windows.system_words(desktop, 10048))
        if not words:
            qts = re.fullmatch(r"Windows socket error: (\S.*) \(10048\), on API 'bind'", shown[1])
            check(qts is not None, f"the server's box reads {shown[1]!r}")
            words = qts.group(1)
        check_box(shown, f"Windows socket error: {words} (10048), on API 'bind'", "the server's box")
        box.press_ok()
        chat = app.chat_window()
        log = chat.read_log()
        check(log == e2e.WELCOME + "\n", f"the server that could not listen logs {log!r}")
        chat.exit()
        check(app.wait_exit() == 0, "the server that could not listen did not end with code 0")


def scenario(windows, linux, case):
    with e2e.Desktop(f"wine_error_boxes_{case}") as desktop:
        {"client_refused": client_refused, "server_port_held": server_port_held}[case](desktop, windows)


if __name__ == "__main__":
    wine_e2e.run(scenario)
