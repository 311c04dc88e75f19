#!/usr/bin/env python3
"""A server copy keeps a transcript (--transcript=DIR); a raw peer says several things,
in Chinese and over several lines; the copy is killed with SIGKILL, as a crash or the
OOM killer would end it. The transcript holds every entry the log showed before the
kill, as shown (the lines of messages indented by two spaces), in a file and folder that
only their owner can read. A copy started without the option writes nothing, in its home
or anywhere under it."""

import os
import signal
import stat

import vexlo_e2e as e2e
from vexlo_e2e import check, run


def start_server(desktop, binary, args):
    app, chat, port = desktop.start_server_from_command_line(binary, args=args)
    chat.wait_log_has(e2e.SERVER_STARTED)
    return app, chat, port


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(root, name), folder)
                  for root, dirs, files in os.walk(folder) for name in dirs + files)


def scenario(binary):
    with e2e.Desktop("transcript_after_kill") as desktop:
        folder = os.path.join(desktop.workdir, "记录")
        app, chat, port = start_server(desktop, binary, [f"--transcript={folder}"])
        peer = e2e.RawPeer(port)
        said = ("你好，服务端", "第一行\r\n第二行\r\n", "last one, ASCII")
        for text in said:
            peer.send(text.encode(e2e.GBK))
            chat.wait_log_has(text.replace("\r\n", "\n").rstrip("\n"))
        shown = chat.read_log()

        app.process.popen.send_signal(signal.SIGKILL)
        check(app.process.wait_exit() == -signal.SIGKILL, "the server copy was not killed")
        peer.close()

        names = os.listdir(folder)
        check(len(names) == 1 and names[0].startswith("vexlo-") and names[0].endswith(f"-server-{port}.txt"),
              f"one transcript was expected in {folder}, found {names}")
        path = os.path.join(folder, names[0])
        with open(path, "rb") as file:
            first_line, _, body = file.read().partition(b"\n")
        check(first_line.decode("utf-8").startswith("Vexlo在线聊天 ")
              and f"服务端，端口 {port}，开始于 " in first_line.decode("utf-8"),
              f"the transcript's first line reads {first_line!r}")
        message_lines = {line for text in said for line in text.split("\r\n") if line}
        expected = "\n".join("  " + line if line in message_lines else line for line in shown.split("\n"))
        check(body.decode("utf-8") == expected,
              f"the transcript differs from the log.\nlog:\n{shown}\ntranscript:\n{body.decode('utf-8', 'replace')}")
        check(stat.S_IMODE(os.stat(path).st_mode) == 0o600, f"the transcript's mode is {os.stat(path).st_mode:o}")
        check(stat.S_IMODE(os.stat(folder).st_mode) == 0o700, f"its folder's mode is {os.stat(folder).st_mode:o}")

        # Without the option: nothing written, not even the default folder.
        home = os.path.join(desktop.workdir, "home")
        os.mkdir(home)
        desktop.env = dict(desktop.env, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"))
        app, chat, port = start_server(desktop, binary, [])
        peer = e2e.RawPeer(port)
        peer.send("无人记录".encode(e2e.GBK))
        chat.wait_log_has("无人记录")
        peer.close()
        chat.exit()
        check(app.wait_exit() == 0, "the second server copy did not end with code 0")
        check(files_under(home) == [], f"a copy without --transcript wrote {files_under(home)}")


if __name__ == "__main__":
    run(scenario)
