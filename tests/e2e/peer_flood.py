#!/usr/bin/env python3
"""A peer floods a copy that keeps a transcript: 30 MB of line breaks, then 200 MiB of
short lines ("洪水flood" CR LF), as fast as the connection takes them. Either role: a
client floods a server copy (server), or the server that a client copy joined floods it
(client).
Meanwhile the About box opens within a second of the click each time it is asked for,
and the copy's memory stays under its bound (VmHWM, the peak, read from /proc). SIGTERM
in the middle of the flood ends the copy within its 3 s, by its orderly end and not by
its watchdog, with its transcript whole: every message in it is what the peer sent, in
order, with nothing lost between, and its last block ends where a block ends."""

import os
import re
import signal
import socket
import threading
import time

import vexlo_e2e as e2e
from vexlo_e2e import GBK, check, run, wait_until

# The program's own deadline for the end, and what a busy machine may add to it.
DEADLINE = 3.0
SCHEDULING = 1.0
# The most memory the program may take whatever a peer sends.
MOST_MEMORY_KIB = 512 * 1024
# How long the About box may take to open.
ABOUT_WITHIN = 1.0

LINE_BREAKS = 30 * 1000 * 1000
SHORT_LINE = "洪水flood\r\n".encode(GBK)
SHORT_LINES = 200 * 1024 * 1024


def memory_kib(pid, field):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


class Flood:
    """Sends the flood on a thread of its own until all of it is sent or the connection
    ends; counts what the system took."""

    def __init__(self, peer):
        self.peer = peer
        self.sent = 0
        self.thread = threading.Thread(target=self._send, daemon=True)
        self.thread.start()

    def pieces(self):
        block = b"\n" * (1024 * 1024)
        for _ in range(LINE_BREAKS // len(block)):
            yield block
        yield b"\n" * (LINE_BREAKS % len(block))
        block = SHORT_LINE * (1024 * 1024 // len(SHORT_LINE))
        for _ in range(SHORT_LINES // len(block)):
            yield block

    def _send(self):
        try:
            for piece in self.pieces():
                self.peer.send(piece)
                self.sent += len(piece)
        except OSError:
            pass


class AcceptedPeer:
    """A server of the test's own on loopback: the client copy's connection, accepted."""

    def __init__(self, listener):
        listener.settimeout(e2e.DEFAULT_TIMEOUT)
        self.sock, _ = listener.accept()

    def send(self, data):
        self.sock.sendall(data)

    def close(self):
        self.sock.close()


def start(desktop, binary, role, folder):
    """The copy in `role`, keeping a transcript in `folder`, with its peer connected;
    returns the copy, its chat window and the peer."""
    if role == "server":
        app, chat, port = desktop.start_server_from_command_line(binary, args=[f"--transcript={folder}"])
        chat.wait_log_has(e2e.SERVER_STARTED)
        peer = e2e.RawPeer(port)
        chat.wait_log_has(e2e.admitted(e2e.loopback_host_name(), "127.0.0.1"))
        return app, chat, peer
    listener = socket.create_server(("127.0.0.1", 0))
    with listener:
        port = listener.getsockname()[1]
        app = desktop.launch(binary, "client", ["--client", "--host", "127.0.0.1", f"-p{port}",
                                                 f"--transcript={folder}"])
        app.login_dialog().activate()
        desktop.key("Return")
        chat = app.chat_window()
        return app, chat, AcceptedPeer(listener)


def messages(transcript):
    """The messages of a transcript's blocks (UTF-8), one after another, as the log
    showed them (line breaks as LF)."""
    lines = transcript.split(b"\n")
    check(lines[-1] == b"", "the transcript does not end with a line break")
    header = re.compile(rb"^\[.*\] \xe4\xbb\x8e .* \xe5\x8f\x91\xe6\x9d\xa5\xe6\xb6\x88\xe6\x81\xaf:$")  # 从 … 发来消息:
    starts = [i for i, line in enumerate(lines) if line.startswith(b"[") and header.match(line)]
    check(starts, "the transcript holds no message")
    found = []
    for n, start in enumerate(starts):
        block = lines[start + 1:starts[n + 1] if n + 1 < len(starts) else len(lines) - 1]
        # The block's empty entry ends it; the lines before it are the message.
        check(block and block[-1] == b"", f"block {n} of the transcript does not end with its empty line")
        found.append(b"\n".join(line[2:] if line.startswith(b"  ") else line for line in block[:-1]))
    return b"".join(found)


def scenario(binary, role):
    with e2e.Desktop(f"peer_flood_{role}") as desktop:
        folder = os.path.join(desktop.workdir, "transcripts")
        app, chat, peer = start(desktop, binary, role, folder)
        before = memory_kib(app.pid, "VmRSS")

        flood = Flood(peer)
        opened = []
        try:
            # The About box, again and again while the flood arrives: first among the line
            # breaks, then among the short lines.
            for _ in range(6):
                wait_until(lambda: flood.sent > 0, what="the flood to start")
                clicked = time.monotonic()
                about = chat.open_about()
                opened.append(time.monotonic() - clicked)
                check(opened[-1] <= ABOUT_WITHIN,
                      f"the About box took {opened[-1]:.2f} s to open, {flood.sent} bytes into the flood")
                about.close()
                check(memory_kib(app.pid, "VmHWM") < MOST_MEMORY_KIB,
                      f"the copy took {memory_kib(app.pid, 'VmHWM')} KiB, {flood.sent} bytes into the flood")
            wait_until(lambda: flood.sent > LINE_BREAKS + 8 * 1024 * 1024, timeout=40,
                       what="the short lines to flow")
            check(flood.thread.is_alive(), "the flood was over before the end: it was too short to test")

            app.process.popen.send_signal(signal.SIGTERM)
            ended = time.monotonic()
            code = app.process.wait_exit(timeout=DEADLINE + SCHEDULING + 5)
            took = time.monotonic() - ended
        finally:
            peer.close()
        e2e.check_not_ended_by_watchdog(app.process, code)
        check(code == 0, f"the copy ended with status {code}")
        check(took <= DEADLINE + SCHEDULING, f"the copy took {took:.1f} s to end after SIGTERM")

        names = os.listdir(folder)
        check(len(names) == 1, f"one transcript was expected in {folder}, found {names}")
        with open(os.path.join(folder, names[0]), "rb") as file:
            _, _, text = file.read().partition(b"\n")
        shown = messages(text)
        check(len(shown) > LINE_BREAKS, f"the transcript holds only {len(shown)} bytes of the flood")
        check(shown[:LINE_BREAKS] == b"\n" * LINE_BREAKS, "the line breaks in the transcript are not those sent")
        # A read that ends between CR and LF shows two line breaks, as the log does with
        # every read: the short lines are all there, whole, with nothing else between.
        line = SHORT_LINE.decode(GBK).rstrip("\r\n").encode("utf-8")
        lines = [text for text in shown[LINE_BREAKS:].split(b"\n") if text]
        odd = next((i for i, text in enumerate(lines[:-1]) if text != line), None)
        check(odd is None and line.startswith(lines[-1]),
              f"the short lines in the transcript are not those sent: line {odd} reads "
              f"{lines[odd] if odd is not None else lines[-1]!r}")
        print(f"About box opened after {', '.join(f'{t:.2f}' for t in opened)} s; VmRSS {before} KiB before; "
              f"ended {took:.2f} s after SIGTERM; transcript {len(shown)} bytes of the flood")


if __name__ == "__main__":
    run(scenario, budget=110)
