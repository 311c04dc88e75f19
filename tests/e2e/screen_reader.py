#!/usr/bin/env python3
"""A blind user chats with a screen reader: what reaches the chat log is said while the
user types in the input box, and the log can be read line by line from the keyboard.

The program runs on a display of its own with a session bus of its own, on which the
accessibility bus of at-spi2-core is switched on, as a desktop does for a screen reader.
This script listens on that bus through pyatspi as a screen reader does: it hears the
notifications the program shows and asks for their names, and reads the log's text. With
Orca installed, Orca runs too, and what it says is read from its debug log.

Skipped where at-spi2-core or pyatspi is missing."""

import importlib.util
import json
import os
import pty
import re
import shutil
import subprocess
import sys
import threading
import time

import vexlo_e2e as e2e
from vexlo_e2e import check, run


class Ear:
    """What a screen reader hears of the program on the accessibility bus."""

    def __init__(self, desktop, a11y_address):
        # pyatspi finds the accessibility bus when it is imported.
        os.environ["AT_SPI_BUS_ADDRESS"] = a11y_address
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = desktop.env["DBUS_SESSION_BUS_ADDRESS"]
        os.environ["DISPLAY"] = desktop.display
        import pyatspi
        from gi.repository import GLib
        self.pyatspi = pyatspi
        self._context = GLib.MainContext.default()
        self.said = []         # names of the notifications shown, in order
        self.caret_moves = []  # (name of the object, caret offset)
        pyatspi.Registry.registerEventListener(self._hear, "object:state-changed:showing",
                                               "object:text-caret-moved")

    def _hear(self, event):
        try:
            source = event.source
            if event.type.startswith("object:state-changed:showing"):
                if event.detail1 and source.getRole() == self.pyatspi.ROLE_NOTIFICATION:
                    self.said.append(source.name)
            elif event.type.startswith("object:text-caret-moved"):
                self.caret_moves.append((source.name, event.detail1))
        except Exception as error:  # an object gone meanwhile: what a screen reader hears too
            self.said.append(f"<unreadable: {error}>")

    def pump(self):
        while self._context.pending():
            self._context.iteration(False)

    def wait(self, probe, what, timeout=e2e.DEFAULT_TIMEOUT):
        def pumped():
            self.pump()
            return probe()
        try:
            return e2e.wait_until(pumped, timeout, what=what)
        except e2e.E2EFailure as failure:
            raise e2e.E2EFailure(f"{failure}; heard so far: {self.said}") from None

    def wait_said(self, *texts):
        """Waits until the texts have been said, one after another, after all said before."""
        start = len(self.said)
        self.wait(lambda: len(self.said) >= start + len(texts), what=f"{texts} to be said")
        check(self.said[start:start + len(texts)] == list(texts),
              f"said {self.said[start:]}, expected {list(texts)}")

    def application(self, pid):
        def found():
            desktop = self.pyatspi.Registry.getDesktop(0)
            for app in desktop:
                if app is not None and app.get_process_id() == pid:
                    return app
            return None
        return self.wait(found, what=f"the program (pid {pid}) on the accessibility bus")

    def find(self, root, role, name):
        return self.pyatspi.findDescendant(root, lambda o: o.getRole() == role and o.name == name)

    def chat_window(self, pid):
        """The chat window of the program (pid) once it is on the accessibility bus."""
        program = self.application(pid)
        return self.wait(lambda: self.find(program, self.pyatspi.ROLE_FRAME, e2e.CHAT_TITLE),
                         what="the chat window")

    def read_log_from_start(self, desktop, log):
        """From the input box, Shift+Tab into the log, to its end and back to its start,
        as a user begins to read it; returns the log's text."""
        text = log.queryText()
        desktop.key("shift+Tab", "ctrl+End")
        self.wait(lambda: text.caretOffset == text.characterCount and text.caretOffset > 0,
                  what="the caret at the end of the log")
        desktop.key("ctrl+Home")
        self.wait(lambda: (log.name, 0) in self.caret_moves, what="the caret at the start of the log")
        return text

    def caret_down(self, desktop):
        """Down, once the caret has moved on it."""
        moves = len(self.caret_moves)
        desktop.key("Down")
        self.wait(lambda: len(self.caret_moves) > moves, what="the caret to move down")


class OrcaLog:
    """Orca's debug log, as Orca writes it. Orca writes a file in blocks but a terminal
    line by line, so the log goes to a pseudo-terminal that this reads all the time."""

    def __init__(self):
        self._master, self._slave = pty.openpty()
        self.path = os.ttyname(self._slave)
        self._chunks = []
        self._lock = threading.Lock()
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        while True:
            try:
                data = os.read(self._master, 65536)
            except OSError:
                return
            if not data:
                return
            with self._lock:
                self._chunks.append(data)

    def text(self):
        with self._lock:
            return b"".join(self._chunks).decode("utf-8", "replace")

    def speech(self):
        """What Orca has said so far."""
        return re.findall(r"SPEECH OUTPUT: '([^']*)'", self.text())


# Orca's settings with speech switched off. Orca speaks through speech-dispatcher,
# which Orca starts itself; where a synthesizer is installed (Orca's recommended
# packages bring espeak-ng), speech-dispatcher waits for a sound device that a test
# machine does not have, Orca waits for speech-dispatcher and stops after its first
# words, and the daemon, in a session of its own, stays behind. With speech off Orca
# starts no speech server and still writes every utterance to its debug log; only its
# own messages, such as "Screen reader on.", are left unsaid.
ORCA_SETTINGS = {
    "general": {"enableSpeech": False, "enableSound": False},
    "profiles": {"default": {"profile": ["Default", "default"], "enableSpeech": False, "enableSound": False}},
    "pronunciations": {},
    "keybindings": {},
}
# What Orca writes in its debug log once it listens to the desktop.
ORCA_STARTED = "ORCA: Startup complete"


def listen(desktop):
    """Switches the desktop's accessibility bus on and listens there; returns the ear and
    the bus's address. Ends the scenario as skipped where at-spi2-core or pyatspi is
    missing."""
    a11y_address = desktop.start_accessibility_bus()
    if not a11y_address or importlib.util.find_spec("pyatspi") is None:
        print("SKIPPED: needs dbus-daemon, at-spi2-core and python3-pyatspi")
        sys.exit(e2e.SKIPPED)
    return Ear(desktop, a11y_address), a11y_address


# pyatspi (python3-pyatspi) is a module of Debian's own Python; another Python found
# first on the PATH does not have it.
SYSTEM_PYTHON = "/usr/bin/python3"


def in_python_with_pyatspi():
    """Runs this script again in Debian's own Python where the one that runs it lacks
    pyatspi."""
    if importlib.util.find_spec("pyatspi") is None and os.path.realpath(sys.executable) != os.path.realpath(
            SYSTEM_PYTHON) and os.access(SYSTEM_PYTHON, os.X_OK):
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, *sys.argv])


def own_process_namespace():
    """The command that runs a program in process and mount namespaces of its own, with
    a /proc that shows those processes alone, where this script may make them (as root);
    empty where not."""
    if os.geteuid() == 0 and shutil.which("unshare") and subprocess.run(
            ["unshare", "--pid", "--fork", "--mount-proc", "true"], stderr=subprocess.DEVNULL).returncode == 0:
        return ["unshare", "--pid", "--fork", "--mount-proc", "--kill-child"]
    return []


def start_orca(desktop):
    """Runs Orca on the desktop, where it is installed, until it listens; returns its
    log, or None where it does not run."""
    if not shutil.which("orca"):
        return None
    orca_log = OrcaLog()
    orca_home = os.path.join(desktop.workdir, "home")
    orca_data = os.path.join(orca_home, "data")
    os.makedirs(os.path.join(orca_data, "orca"), exist_ok=True)
    with open(os.path.join(orca_data, "orca", "user-settings.conf"), "w") as settings:
        json.dump(ORCA_SETTINGS, settings)
    # Never --replace: it kills every Orca of this user on the machine. Orca refuses to
    # start beside another one of this user anywhere on the machine, as another test's
    # running alongside; where it can, Orca runs in a process namespace of its own, in
    # which it sees no other. Where it cannot, and another Orca runs, the test goes on
    # without it.
    orca = e2e.Process("orca", [*own_process_namespace(), "orca", f"--debug-file={orca_log.path}"],
                       dict(desktop.env, HOME=orca_home, XDG_DATA_HOME=orca_data), desktop.workdir)
    desktop.helpers.append(orca)
    e2e.wait_until(lambda: ORCA_STARTED in orca_log.text() or not orca.running(), timeout=30,
                   what="Orca to start")
    if not orca.running():
        print(f"note: Orca did not start, so what it says is not checked: {orca.output().strip()}")
        return None
    return orca_log


def scenario(binary):
    host = e2e.loopback_host_name()
    with e2e.Desktop("screen_reader") as desktop:
        ear, _ = listen(desktop)
        pyatspi = ear.pyatspi

        orca_log = start_orca(desktop)

        app, chat, port = desktop.start_server_from_command_line(binary)
        chat.activate()
        ear.wait_said(e2e.WELCOME, e2e.SERVER_STARTED)

        window = ear.chat_window(app.pid)
        input_box = ear.find(window, pyatspi.ROLE_TEXT, "消息输入框")
        log = ear.find(window, pyatspi.ROLE_TEXT, "聊天记录")
        check(input_box and log, "the input box or the log is missing on the accessibility bus")

        if orca_log:
            # Orca drops most waiting events when it falls far behind (a "flood", as when
            # a window with many controls opens): it is given the time to catch up with
            # the opening of the chat window, as a user's first keys would.
            e2e.wait_until(lambda: f"{e2e.CHAT_TITLE} frame." in orca_log.speech(), timeout=20,
                           what="Orca to present the chat window")

        peer = e2e.RawPeer(port)
        try:
            ear.wait_said(e2e.admitted(host, "127.0.0.1"))

            # The user types while a message arrives, and types on: all of it lands in the
            # input box, which kept the focus.
            desktop.type_text("abc")
            peer.send("你好".encode(e2e.GBK))
            ear.wait_said(f"从 {host} 发来消息: 你好")
            desktop.type_text("def")
            ear.wait(lambda: input_box.queryText().getText(0, -1) == "abcdef", what="the typed text in the input box")

            # Three messages in quick succession are said in order, each whole.
            for text in ("一", "二", "三"):
                peer.send(text.encode(e2e.GBK))
                time.sleep(0.15)
            ear.wait_said(*(f"从 {host} 发来消息: {text}" for text in ("一", "二", "三")))

            # Reading the log: Shift+Tab into it, to its end and back to its start, then
            # down line by line.
            text = ear.read_log_from_start(desktop, log)
            lines = []
            tops = []
            for _ in range(3):
                offset = text.caretOffset
                line, start, _end = text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_LINE_START)
                lines.append(line)
                tops.append(text.getCharacterExtents(start, pyatspi.DESKTOP_COORDS)[1])
                ear.caret_down(desktop)
            check(lines == [e2e.WELCOME + "\n", e2e.SERVER_STARTED + "\n", e2e.admitted(host, "127.0.0.1") + "\n"],
                  f"the log's first lines read {lines}")
            check(tops[0] < tops[1] < tops[2], f"the lines of the log lie at heights {tops}")
        finally:
            peer.close()

        if orca_log:
            # Orca said the message while the focus was in the input box, and the burst in order.
            expected = [f"从 {host} 发来消息: {text}" for text in ("你好", "一", "二", "三")]
            def orca_said_all():
                spoken = orca_log.speech()
                positions = [next((i for i, s in enumerate(spoken) if want in s), None) for want in expected]
                return None not in positions and positions == sorted(positions)
            try:
                e2e.wait_until(orca_said_all, timeout=10, what="Orca to say the messages in order")
            except e2e.E2EFailure as failure:
                raise e2e.E2EFailure(f"{failure}; Orca said: {orca_log.speech()}") from None

        chat.exit()
        check(app.wait_exit() == 0, "the server copy did not end with code 0")


if __name__ == "__main__":
    in_python_with_pyatspi()
    run(scenario, budget=100)
