#!/usr/bin/env python3
"""A display that stops answering never keeps the program from ending.

handshake:        DISPLAY names an X server that takes the connection and never answers
                  it (a socket on loopback that accepts and stays silent). Left alone,
                  the program says in one line that the display does not answer and
                  ends with status 1; sent SIGTERM while it waits, it ends at once.
stopped_minimised, stopped_behind:
                  a server copy keeps a transcript and chats; its window is minimised,
                  or behind another one, when the X server is stopped (SIGSTOP) and a
                  message arrives, which asks the desktop for attention. SIGTERM then
                  ends the program within its 3 s, with the message in the transcript.

The program itself never waits for the display: no end but the last one may be its
watchdog's. There, Qt paints the window that shows the message, and its X11 plugin waits
for the server while it paints; only the watchdog can end the program then."""

import os
import signal
import socket
import sys
import time

import vexlo_e2e as e2e
from desktop_notifications import go_behind
from orderly_end import DEADLINE, SCHEDULING, check_transcript_and_peer, transcript_lines
from vexlo_e2e import GBK, check, run

# How long the program gives an X server to answer at the start.
DISPLAY_ANSWER = 5.0


class SilentDisplay:
    """An X display on loopback (127.0.0.1:N) where a connection is taken and never
    answered, as on a server that is stopped or hangs."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        for number in range(90, 190):
            try:
                self.listener.bind(("127.0.0.1", 6000 + number))
                break
            except OSError:
                continue
        else:
            raise e2e.E2EFailure("no free X display port on loopback")
        self.listener.listen(8)
        self.display = f"127.0.0.1:{number}"

    def close(self):
        self.listener.close()


def start_on(display, binary, desktop, name):
    env = dict(desktop.env, DISPLAY=display)
    process = e2e.Process(name, [binary], env, desktop.workdir)
    desktop.processes.append(process)
    return process


def handshake(binary):
    silent = SilentDisplay()
    try:
        with e2e.Desktop("stuck_display_handshake", window_manager=False) as desktop:
            # Left alone: the program's own answer, after its deadline.
            alone = start_on(silent.display, binary, desktop, "alone")
            started = time.monotonic()
            code = alone.wait_exit(DISPLAY_ANSWER + 10)
            took = time.monotonic() - started
            print(f"  left alone: status {code} after {took:.2f} s")
            e2e.check_not_ended_by_watchdog(alone, code)
            check(code == 1, f"the program ended with status {code}")
            check("does not answer" in alone.output(), f"the program said: {alone.output()!r}")

            # Asked to end while it waits.
            asked = start_on(silent.display, binary, desktop, "asked")
            e2e.wait_until(lambda: silent_connection_taken(asked.pid, silent), what="the program to connect")
            started = time.monotonic()
            asked.popen.send_signal(signal.SIGTERM)
            code = asked.wait_exit(DEADLINE + SCHEDULING + 5)
            took = time.monotonic() - started
            print(f"  SIGTERM while it waits: status {code} after {took:.2f} s")
            e2e.check_not_ended_by_watchdog(asked, code)
            check(took <= DEADLINE + SCHEDULING, f"the program took {took:.1f} s to end")
            check(code == 0, f"the program ended with status {code}")
    finally:
        silent.close()


def silent_connection_taken(pid, silent):
    """Whether the process has a TCP connection to the silent display's port."""
    port = silent.listener.getsockname()[1]
    inodes = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
            if target.startswith("socket:["):
                inodes.add(target[len("socket:["):-1])
    except OSError:
        return False
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if fields[9] in inodes and int(fields[2].split(":")[1], 16) == port:
                return True
    return False


def stopped_in_chat(binary, minimised):
    with e2e.Desktop("stuck_display_stopped_" + ("minimised" if minimised else "behind")) as desktop:
        folder = os.path.join(desktop.workdir, "transcripts")
        app, chat, port = desktop.start_server_from_command_line(binary, args=[f"--transcript={folder}"])
        chat.wait_log_has(e2e.SERVER_STARTED)
        xvfb = next(helper for helper in desktop.helpers if helper.name.startswith("Xvfb"))
        peer = e2e.RawPeer(port)
        try:
            chat.wait_log_has("已经登录到此服务器")
            peer.send("一，窗口在前".encode(GBK))
            shown = chat.wait_log_has("一，窗口在前").rstrip("\n").split("\n")
            go_behind(desktop)
            if minimised:
                desktop.xdotool("windowminimize", "--sync", chat.wid)
                e2e.wait_until(lambda: "Iconic" in desktop.window_state(chat.wid), what="the window to be minimised")

            xvfb.popen.send_signal(signal.SIGSTOP)
            last_words = "二，显示停了"
            peer.send(last_words.encode(GBK))
            # The program has taken the message in and written it out, with the display
            # stopped; whatever it asks of the display now must not hold it.
            e2e.wait_until(lambda: any(last_words in line for line in transcript_lines(folder)),
                           what="the message to reach the transcript")
            started = time.monotonic()
            app.process.popen.send_signal(signal.SIGTERM)
            code = app.process.wait_exit(DEADLINE + SCHEDULING + 5)
            took = time.monotonic() - started
        finally:
            xvfb.popen.send_signal(signal.SIGCONT)
        print(f"  SIGTERM with the display stopped: status {code} after {took:.2f} s")
        check(took <= DEADLINE + SCHEDULING, f"the program took {took:.1f} s to end")
        if minimised or code != e2e.WATCHDOG_STATUS:
            e2e.check_not_ended_by_watchdog(app.process, code)
            check(code == 0, f"the program ended with status {code}")
        shown.append(last_words)
        # The kernel closes in order the connection of a process that the watchdog ended.
        check_transcript_and_peer(folder, shown, peer)


def scenario(binary, variant):
    variants = {
        "handshake": handshake,
        "stopped_minimised": lambda binary: stopped_in_chat(binary, minimised=True),
        "stopped_behind": lambda binary: stopped_in_chat(binary, minimised=False),
    }
    variants[variant](binary)


if __name__ == "__main__":
    run(scenario)
