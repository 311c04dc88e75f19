#!/usr/bin/env python3
"""The Windows build's windows under wine show their Chinese texts: screenshots of the
connection dialog, of the chat window during a chat in Chinese and of the About box are
read with tesseract's Simplified Chinese model, control by control at the places the
windows' layouts give them, and the chat log line by line. Text drawn as boxes, in the
wrong code page or in a font without those characters reads as something else."""

import wine_e2e
from wine_e2e import e2e

# (left, top, width, height) in client coordinates: each control's text with a little
# room around it, inside a button's frame; a radio button's or check box's text starts
# right of its indicator.
DIALOG_TEXTS = [
    ((60, 12, 290, 42), "Vexlo在线聊天 2003"),
    ((28, 60, 100, 20), "此计算机用作："),
    ((260, 60, 50, 20), "端口："),
    ((72, 86, 50, 21), "服务端"),
    ((72, 110, 50, 21), "客户端"),
    ((36, 164, 120, 20), "服务端计算机名："),
    ((195, 243, 77, 19), "连接"),
    ((291, 243, 75, 19), "退出"),
]
CHAT_TEXTS = [
    ((19, 403, 75, 19), "发送信息"),
    ((419, 403, 75, 19), "清除内容"),
    ((515, 403, 75, 19), "关于"),
    ((611, 403, 75, 19), "退出"),
    ((100, 404, 175, 20), "使用 左Ctrl-Enter 发送信息"),
]
ABOUT_TEXTS = [
    ((100, 28, 300, 42), "Vexlo在线聊天 2003"),
    ((68, 100, 200, 20), "软件版本：1.1.2003  Beta"),
    ((68, 124, 400, 20), "适用平台：Microsoft(R) Windows(R) 98/NT4/2000/ME/XP/Server 2003"),
    ((363, 251, 75, 19), "确定"),
]
# The chat log, inside its border and left of its scroll bar.
LOG_RECT = (9, 9, 683, 279)
FROM_PEER = "你好，服务端！请看中文"
FROM_SERVER = "收到，显示正常"


def scenario(windows, linux):
    host = e2e.loopback_host_name()
    with e2e.Desktop("wine_window_texts") as desktop:
        port = e2e.free_port()
        app = desktop.launch(windows, "server")
        dialog = app.login_dialog()
        # The focus leaves the client radio button, whose dotted focus frame would cross its text.
        dialog.click(*dialog.TXT_PORT)
        wine_e2e.check_texts_shown(desktop, dialog.wid, DIALOG_TEXTS, "the connection dialog")
        dialog.choose_server()
        dialog.set_port(str(port))
        dialog.connect()
        chat = app.chat_window()
        chat.wait_log_has(e2e.SERVER_STARTED)
        peer = e2e.RawPeer(port)
        try:
            chat.wait_log_has(e2e.admitted(host, "127.0.0.1"))
            peer.send(FROM_PEER.encode(e2e.GBK))
            chat.wait_log_has(FROM_PEER)
            chat.send_with_button(FROM_SERVER)
            peer.receive_exactly(len(FROM_SERVER.encode(e2e.GBK)))
            # The log's selection shows only while it has the focus: the input box takes it.
            chat.click(*chat.MEM_SEND)
            wine_e2e.check_texts_shown(desktop, chat.wid, CHAT_TEXTS, "the chat window", block=(LOG_RECT, [
                e2e.WELCOME, e2e.SERVER_STARTED, e2e.admitted(host, "127.0.0.1"),
                "从 localhost 发来消息:" if host == "localhost" else "发来消息:", FROM_PEER, "你说:", FROM_SERVER]))
            about = chat.open_about()
            wine_e2e.check_texts_shown(desktop, about.wid, ABOUT_TEXTS, "the About box")
            about.close()
            chat.exit()
            e2e.check(app.wait_exit() == 0, "the Windows copy did not end with code 0")
        finally:
            peer.close()


if __name__ == "__main__":
    # Every text is read off the screen by OCR, which a busy machine makes slow.
    wine_e2e.run(scenario, budget=180)
