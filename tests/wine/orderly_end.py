#!/usr/bin/env python3
"""The Windows build under wine ends as the Linux build does when the system asks it to:
a server copy keeps a transcript and has a peer admitted, a message arrives, and then

  end_session       the session ends (WM_QUERYENDSESSION and WM_ENDSESSION, as a logoff
                    or a shutdown sends them; `wineboot --end-session` here)
  ctrl_c            Ctrl+C in the console (cmd) the program was started from, which
                    Windows hands to every program attached to that console
  ctrl_c_at_dialog  the same while the connection dialog is still open

(A program with windows started from Explorer has no console: nothing sends it Ctrl+C.)
The program ends within its 3 s, with code 0, by its orderly end and not its watchdog;
its transcript holds what the log showed; the peer sees the connection end in order."""

import os
import subprocess
import time

import wine_e2e
from wine_e2e import check, e2e

DEADLINE = 3.0
SCHEDULING = 1.0


class StartedFromConsole:
    """The program started from cmd in a terminal of its own, as a person starts it from
    a console window. cmd does not wait for a program with windows, so nothing tells its
    exit code; its watchdog's line would show in the console."""

    def __init__(self, desktop, windows, args):
        self.desktop = desktop
        session = windows.session(desktop)
        argv, env = windows.command(desktop, [])
        argv[argv.index(session.exe)] = os.path.join(session.prefix, "drive_c", "windows", "system32", "cmd.exe")
        self.terminal = e2e.Terminal("console", " ".join(f"'{part}'" for part in argv), dict(env, TERM="xterm"))
        desktop.processes.append(self.terminal)
        self.terminal.wait_shows(">")
        exe = "Z:" + session.exe.replace("/", "\\")
        self.terminal.type(" ".join([exe, *args]) + "\r")
        self.pid = None

        def shown():
            for wid in desktop.xdotool("search", "--all", "--onlyvisible", "--name", ".", check_rc=False).split():
                if desktop.window_name(wid) != e2e.LOGIN_TITLE:
                    continue
                said = desktop._run(["xprop", "-id", wid, "_NET_WM_PID"], check_rc=False)
                if "=" in said:
                    self.pid = int(said.split("=")[1])
                    return True
            return False
        e2e.wait_until(shown, what="the connection dialog of the program started from cmd")
        self.name = "server"
        self.app = e2e.App(desktop, self)

    def running(self):
        # Ended, it may stay a zombie until cmd's wine process reaps it.
        try:
            with open(f"/proc/{self.pid}/stat") as stat:
                return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def wait_exit(self, timeout):
        e2e.wait_until(lambda: not self.running(), timeout=timeout, what="the program to end")
        return None

    def output(self):
        return self.terminal.output()


def ended(program, started):
    code = program.wait_exit(DEADLINE + SCHEDULING + 5)
    took = time.monotonic() - started
    print(f"  ended with {code} after {took:.2f} s")
    check(took <= DEADLINE + SCHEDULING + 1, f"the program took {took:.1f} s to end")
    e2e.check_not_ended_by_watchdog(program, code)
    check(code in (0, None), f"the program ended with status {code}")


def at_dialog(desktop, windows):
    program = StartedFromConsole(desktop, windows, [])
    started = time.monotonic()
    program.terminal.type("\x03")
    ended(program, started)


def in_chat(desktop, windows, way):
    folder = os.path.join(desktop.workdir, "transcripts")
    port = e2e.free_port()
    args = ["--server", f"--port={port}", "--transcript=Z:" + folder.replace("/", "\\")]
    if way == "ctrl_c":
        program = StartedFromConsole(desktop, windows, args)
        app = program.app
    else:
        app = desktop.launch(windows, "server", args)
        program = app.process
    chat = desktop.enter_chat(app)
    peer = chat.admit_raw_peer(port)
    last_words = "最后一句"
    peer.send(last_words.encode(e2e.GBK))
    shown = chat.wait_log_has(last_words).rstrip("\n").split("\n")

    started = time.monotonic()
    if way == "end_session":
        env = dict(desktop.env, WINEPREFIX=windows.session(desktop).prefix, WINEDEBUG="-all")
        subprocess.run(["wineboot", "--end-session"], env=env, timeout=30, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    else:
        program.terminal.type("\x03")
    ended(program, started)

    names = os.listdir(folder)
    check(len(names) == 1, f"one transcript was expected in {folder}, found {names}")
    with open(os.path.join(folder, names[0]), "rb") as file:
        transcript = file.read().decode("utf-8")
    missing = [line for line in shown if line.strip() and line.strip() not in transcript]
    check(not missing, f"the transcript lacks lines the log showed: {missing}\ntranscript:\n{transcript}")
    _, how = peer.receive_until_end()
    check(how == "end", f"the peer's connection was {how}, not ended in order")
    peer.close()


def scenario(windows, linux, way):
    with e2e.Desktop(f"wine_orderly_end_{way}") as desktop:
        if way == "ctrl_c_at_dialog":
            at_dialog(desktop, windows)
        else:
            in_chat(desktop, windows, way)


if __name__ == "__main__":
    wine_e2e.run(scenario)
