#!/usr/bin/env python3
"""A session bus that hangs (stopped with SIGSTOP) costs the program its desktop
notifications and nothing else. One variant a run:

before_start  The bus is stopped before the program starts: the connection dialog still
              shows within 1 s, the program says once on stderr that it starts without
              the bus, a screen reader still finds it on the accessibility bus, and the
              chat works.
after_start   The bus is stopped while the chat runs, and a message arrives while the
              chat window is behind another program's window, so that the program asks
              the bus to show a bubble. While that waits, the program still answers on
              the accessibility bus within 1 s, and keys typed in the log still move its
              caret, as a screen reader user (with Orca, where it is installed) reads
              the log.

The program runs with the accessibility bus of at-spi2-core on a session bus of the
test's own (see screen_reader.py); skipped where at-spi2-core or pyatspi is missing."""

import os
import signal
import subprocess
import sys
import time

import vexlo_e2e as e2e
from screen_reader import in_python_with_pyatspi, listen, start_orca
from vexlo_e2e import GBK, check, run

# The issue's own limits.
FIRST_WINDOW_WITHIN = 1.0
ANSWER_WITHIN = 1.0

STARTS_WITHOUT_BUS = "the session bus did not answer"


def bus_socket(address):
    """The socket a D-Bus address names, as /proc/net/unix shows it."""
    for part in address.split(";")[0].split(":", 1)[1].split(","):
        key, _, value = part.partition("=")
        if key == "path":
            return value
        if key == "abstract":
            return "@" + value
    raise e2e.E2EFailure(f"no socket in the bus address {address}")


def connections_to(socket_path):
    """How many sockets carry the name: the bus's listening one, and one for each
    connection made to it, even one that a stopped bus has not accepted yet."""
    with open("/proc/net/unix") as sockets:
        return sum(1 for line in sockets if line.rstrip().endswith(" " + socket_path))


def a11y_call(a11y_address, destination, path, *args, must_answer=True):
    """Asks on the accessibility bus; returns (reply, seconds it took), the reply None
    for an error."""
    started = time.monotonic()
    result = subprocess.run(["dbus-send", f"--bus={a11y_address}", "--print-reply", "--reply-timeout=5000",
                             f"--dest={destination}", path, *args], capture_output=True, timeout=10)
    took = time.monotonic() - started
    check(result.returncode == 0 or not must_answer,
          f"no answer on the accessibility bus: {result.stderr.decode().strip()}")
    return (result.stdout.decode("utf-8", "replace") if result.returncode == 0 else None), took


def bus_name_of(a11y_address, pid):
    """The program's unique name on the accessibility bus."""
    reply, _ = a11y_call(a11y_address, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus.ListNames")
    for name in (line.split('"')[1] for line in reply.splitlines() if 'string ":' in line):
        # One of them was the asking dbus-send's own, gone since.
        owner, _ = a11y_call(a11y_address, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.GetConnectionUnixProcessID", f"string:{name}", must_answer=False)
        if owner and owner.split()[-1] == str(pid):
            return name
    raise e2e.E2EFailure(f"the program (pid {pid}) has no connection to the accessibility bus")


def text_of(accessible):
    """Its text, as a screen reader asks for it; empty while the program does not answer."""
    try:
        return accessible.queryText().getText(0, -1)
    except Exception:  # pyatspi's way of saying that no answer came
        return ""


def start_desktop_buses(desktop, orca=False):
    """The accessibility bus on the desktop's session bus, and a screen reader's ear on
    it; with Orca too, where it is installed, if asked."""
    ear, a11y_address = listen(desktop)
    if orca:
        start_orca(desktop)
    session_bus = next(helper for helper in desktop.helpers if helper.name == "session-bus")
    return a11y_address, ear, session_bus


def before_start(binary):
    host = e2e.loopback_host_name()
    with e2e.Desktop("hung_session_bus_before_start") as desktop:
        a11y_address, ear, session_bus = start_desktop_buses(desktop)
        os.kill(session_bus.pid, signal.SIGSTOP)
        try:
            port = e2e.free_port()
            app = desktop.launch(binary, "server", ["--server", f"--port={port}"])
            started = time.monotonic()
            dialog = e2e.wait_until(lambda: app.find_window(e2e.LOGIN_TITLE), timeout=60,
                                    what="the connection dialog")
            took = time.monotonic() - started
            print(f"  the dialog showed {took:.2f} s after the start")
            check(took <= FIRST_WINDOW_WITHIN, f"the dialog took {took:.2f} s to show")
            said = [line for line in app.process.output().splitlines() if STARTS_WITHOUT_BUS in line]
            check(len(said) == 1 and "screen readers reached through the accessibility bus" in said[0],
                  f"the program said on stderr: {said}")

            # A screen reader finds the dialog without the session bus.
            program = ear.application(app.pid)
            ear.wait(lambda: ear.find(program, ear.pyatspi.ROLE_DIALOG, e2e.LOGIN_TITLE),
                     what="the dialog on the accessibility bus")

            e2e.LoginDialog(app, dialog).activate()
            desktop.key("Return")
            chat = app.chat_window()
            chat.wait_log_has(e2e.SERVER_STARTED)
            peer = e2e.RawPeer(port)
            try:
                chat.wait_log_has(e2e.admitted(host, "127.0.0.1"))
                peer.send("你好".encode(GBK))
                chat.wait_log_has("你好")
                chat.send_with_ctrl_enter("回复")
                check(peer.receive_exactly(len("回复".encode(GBK))) == "回复".encode(GBK),
                      "the reply did not go out")
            finally:
                peer.close()
            chat.exit()
            check(app.wait_exit() == 0, "the server copy did not end with code 0")
            said = [line for line in app.process.output().splitlines() if STARTS_WITHOUT_BUS in line]
            check(len(said) == 1, f"the program said it more than once: {said}")
        finally:
            os.kill(session_bus.pid, signal.SIGCONT)


def after_start(binary):
    host = e2e.loopback_host_name()
    with e2e.Desktop("hung_session_bus_after_start") as desktop:
        # With Orca, Qt's bridge hands every key to it (through the accessibility bus's
        # registry) before the window gets it.
        a11y_address, ear, session_bus = start_desktop_buses(desktop, orca=True)
        pyatspi = ear.pyatspi
        app, chat, port = desktop.start_server_from_command_line(binary)
        chat.wait_log_has(e2e.SERVER_STARTED)
        program = ear.application(app.pid)
        frame = ear.wait(lambda: ear.find(program, pyatspi.ROLE_FRAME, e2e.CHAT_TITLE), what="the chat window")
        log = ear.find(frame, pyatspi.ROLE_TEXT, "聊天记录")
        check(log, "the log is missing on the accessibility bus")
        name = bus_name_of(a11y_address, app.pid)

        peer = e2e.RawPeer(port)
        try:
            chat.wait_log_has(e2e.admitted(host, "127.0.0.1"))
            desktop.open_other_window()
            ear.wait(lambda: not frame.getState().contains(pyatspi.STATE_ACTIVE),
                     what="the chat window to be inactive")

            os.kill(session_bus.pid, signal.SIGSTOP)
            socket_path = bus_socket(desktop.env["DBUS_SESSION_BUS_ADDRESS"])
            before = connections_to(socket_path)
            peer.send("没看见".encode(GBK))
            ear.wait(lambda: "没看见" in text_of(log), what="the message in the log, read on the accessibility bus")
            # The program now asks the stopped bus to show a bubble.
            e2e.wait_until(lambda: connections_to(socket_path) > before, timeout=10,
                           what="the program to connect to the session bus for a bubble")

            reply, took = a11y_call(a11y_address, name, "/org/a11y/atspi/accessible/root",
                                    "org.freedesktop.DBus.Properties.Get", "string:org.a11y.atspi.Accessible",
                                    "string:Name")
            print(f"  the program told its name on the accessibility bus in {took:.2f} s")
            check(took <= ANSWER_WITHIN, f"the program took {took:.2f} s to tell its name")
            check('"vexlo-chat"' in reply or e2e.APP_TITLE in reply, f"the program's name: {reply}")

            # The user goes to the chat window's input box, and from there into the log,
            # to read it from its start.
            chat.click(*chat.MEM_SEND)
            text = ear.read_log_from_start(desktop, log)
            for _ in range(2):
                ear.caret_down(desktop)
            check(text.caretOffset > 0, "Down did not move the caret")
        finally:
            os.kill(session_bus.pid, signal.SIGCONT)
            peer.close()
        chat.exit()
        check(app.wait_exit() == 0, "the server copy did not end with code 0")


VARIANTS = {"before_start": before_start, "after_start": after_start}


def scenario(binary, variant):
    VARIANTS[variant](binary)


if __name__ == "__main__":
    in_python_with_pyatspi()
    if len(sys.argv) != 3 or sys.argv[2] not in VARIANTS:
        print(f"usage: {sys.argv[0]} <vexlo-chat> {{{','.join(VARIANTS)}}}", file=sys.stderr)
        sys.exit(2)
    run(scenario, budget=100)
