"""The Windows build of vexlo-chat under wine, driven on the private displays of
tests/e2e/vexlo_e2e.py exactly as the Linux build is there: the same Desktop, windows,
clipboard and raw peers. What this adds:

- WindowsProgram, which Desktop.launch() takes in place of a Linux binary: it runs the
  exe through scripts/wine-run in a wine prefix of the scenario's own, so that copies of
  scenarios running side by side never share a wineserver, and `wineserver -k` at the
  end stops this scenario's Windows processes and nobody else's.
- the wine prefix itself: made once per wine version from a template (the first use of
  a prefix takes 10 s or more), each scenario's copy hard-linked from it.
- a recording relay between two copies, which shows the bytes on the wire;
- nc (netcat-openbsd) as the peer a person types into;
- reading a window's texts from its pixels with tesseract's Chinese model.

wine runs each program's windows as top-level X windows that openbox manages (not in a
wine virtual desktop, which would put them all inside one X window that xdotool cannot
tell apart): each has its title as _NET_WM_NAME and the wine process's pid as
_NET_WM_PID, so App.find_window(), activation and the frame's extents work unchanged.

A scenario's command line: the Windows exe, then --qt=PREFIX (the Qt for Windows whose
DLLs it needs), --templates=DIR (where the wine prefix templates live), optionally
--linux=PATH (the Linux build, for scenarios that pair the two) and
--system-words=PATH (tests/wine/system_words.cpp built), then its own arguments.
`python3 wine_e2e.py --qt=PREFIX --templates=DIR EXE` makes the template alone.
"""

import contextlib
import difflib
import fcntl
import hashlib
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.normpath(os.path.join(HERE, os.pardir, os.pardir))
sys.path.insert(0, os.path.join(TREE, "tests", "e2e"))

import vexlo_e2e as e2e  # noqa: E402
from vexlo_e2e import check  # noqa: E402

WINE_RUN = os.path.join(TREE, "scripts", "wine-run")

# The Windows copy runs as on a Chinese Windows: code page 936, the zh-CN user locale
# (its date and time formats), wine's own dialogs in Chinese. LC_ALL rather than LANG:
# wine reads the locale's name itself, so glibc need not have a zh_CN locale compiled,
# while a LANG that glibc cannot load is ignored.
WINDOWS_LOCALE = "zh_CN.UTF-8"

# T as the zh-CN locale writes it: yyyy/M/d, and a 24-hour clock.
CHINESE_WINDOWS_STAMPS = e2e.TimestampForm(r"(\d{4}/\d{1,2}/\d{1,2})(?: (\d{1,2}):\d{2}:\d{2})?",
                                           lambda day: f"{day.year}/{day.month}/{day.day}", False)

TOOLS = (("wine", "wine"), ("wineserver", "wine"), ("nc", "netcat-openbsd"),
         ("tesseract", "tesseract-ocr"))


# --- wine prefixes ------------------------------------------------------------------

# Files of a prefix that several copies may share as hard links: the PE images of
# wine's system folders, which nothing writes once the prefix is made. Every other file
# is copied: wineserver writes its registry files in place when they have more than
# one link, and programs write .ini files in place too.
_SHARED_SUFFIXES = (".dll", ".exe", ".drv", ".sys", ".ocx", ".acm", ".cpl", ".tlb", ".ds", ".nls",
                    ".msstyles")
# Made anew by each prefix's wineserver: its own name for the prefix.
_PER_PREFIX = ("wineserver",)


def _wine_key():
    """What a template depends on: wine's version and scripts/wine-run, which sets the
    prefix up."""
    digest = hashlib.sha256()
    digest.update(subprocess.run(["wine", "--version"], capture_output=True, check=True).stdout)
    for name in ("wine-run", "wine-run.c"):
        with open(os.path.join(TREE, "scripts", name), "rb") as file:
            digest.update(file.read())
    return digest.hexdigest()[:12]


def _end_wine_session(prefix, timeout=20):
    """Ends the wineserver of the prefix, and with it every Windows process in it."""
    env = dict(os.environ, WINEPREFIX=prefix)
    subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=timeout)
    subprocess.run(["wineserver", "-w"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=timeout)


def ensure_template(templates, qt, exe):
    """The path of a wine prefix set up by scripts/wine-run for this wine, made now if
    there is none; one scenario makes it while the others wait."""
    os.makedirs(templates, exist_ok=True)
    template = os.path.join(templates, f"prefix-{_wine_key()}")
    with open(os.path.join(templates, "template.lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(template, "complete")):
            return os.path.join(template, "wine")
        for old in os.listdir(templates):
            if old.startswith("prefix-"):
                shutil.rmtree(os.path.join(templates, old), ignore_errors=True)
        prefix = os.path.join(template, "wine")
        os.makedirs(template)
        # wine-run sets a new prefix up before it runs a program in it; the program's
        # --version needs no display. Without DISPLAY the session ends with the program.
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY" and not k.startswith("QT_")}
        result = subprocess.run([WINE_RUN, "--prefix", prefix, "--qt", qt, "--", exe, "--version"],
                                env=env, capture_output=True, timeout=300)
        _end_wine_session(prefix)
        check(os.path.exists(os.path.join(prefix, "system.reg")),
              f"scripts/wine-run made no wine prefix:\n{result.stderr.decode('utf-8', 'replace')}")
        open(os.path.join(template, "complete"), "w").close()
        return prefix


def _copy_prefix(template, prefix):
    """A prefix of its own made from the template in a fraction of a second: the
    folders made, wine's PE images hard-linked, everything else copied."""
    for folder, dirs, files in os.walk(template):
        target = os.path.join(prefix, os.path.relpath(folder, template))
        os.makedirs(target, exist_ok=True)
        for name in dirs + files:
            source, copy = os.path.join(folder, name), os.path.join(target, name)
            if os.path.islink(source):  # the drive letters in dosdevices; not walked into
                os.symlink(os.readlink(source), copy)
            elif name in dirs or (folder == template and name in _PER_PREFIX):
                continue
            elif name.lower().endswith(_SHARED_SUFFIXES):
                os.link(source, copy)
            else:
                shutil.copy2(source, copy)


class WineSession:
    """A scenario's wine prefix and the program folder it runs the exe from. One of the
    desktop's helpers, so it ends with the desktop, before the X server: its stop() is
    `wineserver -k` for this prefix alone. It lives beside the templates (hard links
    need one file system); one left behind by a scenario that was killed outright is
    removed by the next one."""

    def __init__(self, program, desktop):
        self.name = "wine"
        self.pid = 0
        sessions = os.path.join(program.templates, "sessions")
        os.makedirs(sessions, exist_ok=True)
        # Held while sessions are swept or made, so that none is swept before it is locked.
        with open(os.path.join(program.templates, "sessions.lock"), "a") as sessions_lock:
            fcntl.flock(sessions_lock, fcntl.LOCK_EX)
            self._sweep(sessions)
            self.root = os.path.join(sessions, f"{desktop.name}-{os.getpid()}-{id(self):x}")
            os.makedirs(self.root)
            self._lock = open(os.path.join(self.root, "in-use.lock"), "a")
            fcntl.flock(self._lock, fcntl.LOCK_EX)
        self.prefix = os.path.join(self.root, "wine")
        _copy_prefix(program.template, self.prefix)
        # The program as a user has it: the exe with a qt.conf beside it that names
        # where Qt's plugins and translations are; Qt's own buttons read Chinese from
        # Debian's qtbase_zh_CN.qm. The package puts both beside the exe instead.
        folder = os.path.join(self.root, "program")
        os.makedirs(folder)
        self.exe = os.path.join(folder, os.path.basename(program.exe))
        shutil.copy2(program.exe, self.exe)
        with open(os.path.join(folder, "qt.conf"), "w") as conf:
            conf.write(f"[Paths]\nPrefix=Z:{program.qt}\nTranslations=Z:/usr/share/qt6/translations\n")
        self.ended = False

    @staticmethod
    def _sweep(sessions):
        for name in os.listdir(sessions):
            path = os.path.join(sessions, name)
            try:
                with open(os.path.join(path, "in-use.lock"), "a") as lock:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    with contextlib.suppress(Exception):
                        _end_wine_session(os.path.join(path, "wine"))
                    shutil.rmtree(path, ignore_errors=True)
            except BlockingIOError:  # in use by a scenario that runs now
                continue
            except OSError:
                shutil.rmtree(path, ignore_errors=True)

    def running(self):
        return not self.ended

    def output(self):
        return ""

    def stop(self):
        if self.ended:
            return
        self.ended = True
        with contextlib.suppress(Exception):
            _end_wine_session(self.prefix)
        shutil.rmtree(self.root, ignore_errors=True)
        self._lock.close()


class WindowsProgram:
    """The Windows build of vexlo-chat, for Desktop.launch() and the helpers built on it
    (start_server and the like)."""

    def __init__(self, exe, qt, templates, system_words=None):
        self.exe = os.path.abspath(exe)
        self.system_words_exe = system_words and os.path.abspath(system_words)
        self.qt = os.path.abspath(qt)
        self.templates = os.path.abspath(templates)
        self.template = ensure_template(self.templates, self.qt, self.exe)

    def session(self, desktop):
        session = getattr(desktop, "wine_session", None)
        if session is None:
            session = WineSession(self, desktop)
            desktop.wine_session = session
            desktop.helpers.append(session)
        return session

    def command(self, desktop, args):
        session = self.session(desktop)
        # No QT_* variable: wine-run would then start the program through its launcher,
        # as a child whose pid is not the one the windows carry.
        env = {k: v for k, v in desktop.env.items() if not k.startswith("QT_")}
        env["LC_ALL"] = WINDOWS_LOCALE
        env.pop("WINEPREFIX", None)
        return [WINE_RUN, "--prefix", session.prefix, "--qt", self.qt, "--", session.exe, *args], env

    def system_words(self, desktop, code):
        """The system's words for a Windows error code, in the desktop's wine prefix and
        the Windows copy's locale, as FormatMessage gives them (empty where it has none):
        tests/wine/system_words.cpp, built beside the program."""
        helper = self.system_words_exe
        check(helper, "no --system-words=PATH was given")
        argv, env = self.command(desktop, [])
        argv[argv.index(self.session(desktop).exe)] = helper
        result = subprocess.run([*argv, str(code)], env=env, capture_output=True, timeout=60)
        check(result.returncode == 0, f"{helper} failed: {result.stderr.decode('utf-8', 'replace')}")
        return result.stdout.decode("utf-8")


# --- the command line ---------------------------------------------------------------


def run(scenario, budget=90):
    """Like vexlo_e2e.run: the scenario gets (windows program, linux binary or None,
    its own arguments...)."""
    missing = [f"{tool} (Debian package {package})" for tool, package in TOOLS if not shutil.which(tool)]
    if missing:
        print(f"FAILED: missing {', '.join(missing)}; the README test command installs them", file=sys.stderr)
        sys.exit(1)
    options = {}
    rest = []
    for argument in sys.argv[2:]:
        match = re.fullmatch(r"--(qt|templates|linux|system-words)=(.*)", argument)
        if match:
            options[match.group(1)] = match.group(2)
        else:
            rest.append(argument)
    if len(sys.argv) < 2 or "qt" not in options or "templates" not in options:
        print(f"usage: {sys.argv[0]} <vexlo-chat.exe> --qt=QT_PREFIX --templates=DIR [--linux=PATH] "
              "[--system-words=PATH] [arguments]",
              file=sys.stderr)
        sys.exit(2)
    linux = options.get("linux")
    del sys.argv[2:]

    def scenario_with_programs(exe):
        scenario(WindowsProgram(exe, options["qt"], options["templates"], options.get("system-words")), linux, *rest)
    e2e.run(scenario_with_programs, budget)


def require_linux_program(linux):
    """The Linux build's path, or the end of the scenario as skipped without one."""
    if not linux or not os.access(linux, os.X_OK):
        print(f"SKIPPED: no Linux build of vexlo-chat at {linux!r} to pair with the Windows build "
              "(configure the Windows build with -DVEXLO_E2E_LINUX_PROGRAM=...)")
        sys.exit(e2e.SKIPPED)
    return os.path.abspath(linux)


# --- peers --------------------------------------------------------------------------


class RecordingRelay:
    """A TCP relay on loopback for one connection: a client connects to its port, it
    connects to the server's, and passes every byte on unchanged in both directions,
    keeping a copy; an end or a reset on one side is passed on to the other. So two
    copies of the program talk as directly as before, and the test sees the wire."""

    def __init__(self, server_port):
        self._server_port = server_port
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self._lock = threading.Lock()
        self._sent = {"client": bytearray(), "server": bytearray()}
        self._sockets = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        try:
            client, _ = self._listener.accept()
            server = socket.create_connection(("127.0.0.1", self._server_port))
        except OSError:
            return
        self._sockets += [client, server]
        threading.Thread(target=self._pump, args=(client, server, "client"), daemon=True).start()
        threading.Thread(target=self._pump, args=(server, client, "server"), daemon=True).start()

    def _pump(self, source, target, side):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    target.shutdown(socket.SHUT_WR)
                    return
                with self._lock:
                    self._sent[side] += data
                target.sendall(data)
        except OSError:
            # A reset: pass it on as one.
            with contextlib.suppress(OSError):
                target.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
                target.close()

    def sent_by(self, side):
        """Every byte that the "client" or the "server" has sent so far."""
        with self._lock:
            return bytes(self._sent[side])

    def close(self):
        for sock in [self._listener, *self._sockets]:
            with contextlib.suppress(OSError):
                sock.close()


def listening(port):
    """Whether something listens on the TCP port of 127.0.0.1 or of every address."""
    wanted = {f"0100007F:{port:04X}", f"00000000:{port:04X}"}
    with open("/proc/net/tcp") as table:
        return any(fields[1] in wanted and fields[3] == "0A"
                   for fields in (line.split() for line in table.readlines()[1:]))


class Netcat:
    """nc from netcat-openbsd, as the README's recipes run it: what the test writes to
    its standard input goes to the peer byte for byte, what the peer sends comes out on
    its standard output. As a server it listens on 127.0.0.1 only."""

    def __init__(self, desktop, args, name="nc"):
        self.process = e2e.Process(name, ["nc", *args], desktop.env, desktop.workdir, stdin=subprocess.PIPE)
        desktop.helpers.append(self.process)

    @classmethod
    def server(cls, desktop, port):
        peer = cls(desktop, ["-l", "127.0.0.1", str(port)], name="nc-server")
        e2e.wait_until(lambda: listening(port), what=f"nc to listen on port {port}")
        return peer

    def send(self, data):
        self.process.popen.stdin.write(data)
        self.process.popen.stdin.flush()

    def received(self):
        """Everything nc has written out so far (it writes nothing of its own)."""
        with open(self.process.log_path, "rb") as log:
            return log.read()

    def wait_received(self, data, timeout=e2e.DEFAULT_TIMEOUT):
        e2e.wait_until(lambda: len(self.received()) >= len(data), timeout,
                       what=f"nc to receive {len(data)} bytes")
        got = self.received()
        check(got == data, f"nc received {got!r}, expected exactly {data!r}")


def message_box(app, timeout=e2e.DEFAULT_TIMEOUT):
    """The next message box of the copy, read the way a Windows user copies one: Ctrl+C
    in the box puts its title, text and buttons on the clipboard. Returns (title, text,
    the buttons' captions) and the box."""
    box = app.message_box() if timeout is None else e2e.MessageBox(app, app.wait_window(e2e.APP_TITLE, timeout))

    def copy():
        box.activate()
        app.desktop.key("ctrl+c")
    copied = app.desktop.copy_with(copy, what="the message box's text").replace("\r\n", "\n")
    parts = copied.split("---------------------------\n")
    check(len(parts) >= 5, f"the message box copied {copied!r}, not its title, text and buttons")
    return (parts[1].rstrip("\n"), parts[2].rstrip("\n"), parts[3].split()), box


# --- reading a window's pixels --------------------------------------------------------


def _normalised(text):
    """Letters, digits and CJK characters only, full-width forms as half-width ones:
    what OCR reads reliably."""
    text = unicodedata.normalize("NFKC", text)
    return "".join(ch for ch in text if ch.isalnum())


def _gray_pgm(rows, rect, scale, path, pad=12):
    """The rectangle of the screenshot as dark text on a light ground, scaled up
    smoothly, with a margin: how tesseract reads best."""
    left, top, width, height = rect
    lum = [[(299 * r + 587 * g + 114 * b) // 1000 for r, g, b in row[left:left + width]]
           for row in rows[top:top + height]]
    flat = sorted(value for row in lum for value in row)
    if flat[len(flat) // 2] < 128:  # light text on a dark ground
        lum = [[255 - value for value in row] for row in lum]
    out_width, out_height = width * scale + 2 * pad, height * scale + 2 * pad
    image = bytearray(b"\xff" * (out_width * out_height))
    for y in range(height * scale):
        fy = max(0.0, min(height - 1.0, (y + 0.5) / scale - 0.5))
        y0 = int(fy)
        y1, ay = min(height - 1, y0 + 1), fy - y0
        for x in range(width * scale):
            fx = max(0.0, min(width - 1.0, (x + 0.5) / scale - 0.5))
            x0 = int(fx)
            x1, ax = min(width - 1, x0 + 1), fx - x0
            value = (lum[y0][x0] * (1 - ax) + lum[y0][x1] * ax) * (1 - ay) \
                + (lum[y1][x0] * (1 - ax) + lum[y1][x1] * ax) * ay
            image[(y + pad) * out_width + x + pad] = int(value)
    with open(path, "wb") as file:
        file.write(b"P5 %d %d 255\n" % (out_width, out_height) + bytes(image))


def _matched(expected, read):
    """How many of the expected text's characters the reading has, in order."""
    matcher = difflib.SequenceMatcher(None, _normalised(expected), _normalised(read), autojunk=False)
    return sum(block.size for block in matcher.get_matching_blocks())


def read_line(desktop, rows, rect, expected):
    """What tesseract reads in the rectangle of a screenshot, as one line: the reading
    with the most of the expected text's characters. Small text reads best at its own
    size for some glyphs and scaled up for others."""
    best = (-1, "")
    for scale in (1, 2, 3, 4):
        path = os.path.join(desktop.workdir, "ocr.pgm")
        _gray_pgm(rows, rect, scale, path)
        result = subprocess.run(["tesseract", path, "stdout", "-l", "chi_sim", "--psm", "7"],
                                capture_output=True, timeout=60)
        check(result.returncode == 0, f"tesseract failed: {result.stderr.decode('utf-8', 'replace')}"
              " (Debian packages tesseract-ocr and tesseract-ocr-chi-sim)")
        read = result.stdout.decode("utf-8", "replace").strip()
        best = max(best, (_matched(expected, read), read))
    return best[1]


def read_block(desktop, rows, rect):
    """The lines of text that the rectangle of a screenshot shows, as tesseract reads
    them at the text's own size and scaled up: both readings' lines."""
    lines = []
    for scale in (1, 2):
        path = os.path.join(desktop.workdir, "ocr.pgm")
        _gray_pgm(rows, rect, scale, path)
        result = subprocess.run(["tesseract", path, "stdout", "-l", "chi_sim", "--psm", "6"],
                                capture_output=True, timeout=60)
        check(result.returncode == 0, f"tesseract failed: {result.stderr.decode('utf-8', 'replace')}")
        lines += [line.strip() for line in result.stdout.decode("utf-8", "replace").splitlines() if line.strip()]
    return lines


def check_texts_shown(desktop, wid, texts, what, block=None, each=0.5, overall=0.85):
    """Reads each (rectangle in the window's client coordinates, expected text) from a
    screenshot of the window, and block, a (rectangle, expected lines) of several lines
    at once. Tesseract misreads a character of small text now and then (端 at 12 pixels
    in the fonts wine finds, for one), so a text passes with half of its characters read
    (letters, digits and CJK characters; full-width forms as half-width) and the window
    with `overall` of all of them; text drawn as boxes, in the wrong code page or with
    other words reads as next to nothing."""
    rows = desktop.screenshot(wid)
    shot = os.path.join(desktop.workdir, f"{what}.png")
    e2e.write_png(rows, shot)
    readings = [(text, read_line(desktop, rows, rect, text), rect) for rect, text in texts]
    if block:
        rect, expected = block
        lines = read_block(desktop, rows, rect)
        readings += [(text, max(lines, key=lambda line: _matched(text, line), default=""), rect)
                     for text in expected]
    failures = []
    found = wanted = 0
    for text, read, rect in readings:
        matched, length = _matched(text, read), len(_normalised(text))
        found, wanted = found + matched, wanted + length
        print(f"{what}: {text!r} read as {read!r} ({matched} of {length})")
        if matched < each * length:
            failures.append(f"{text!r} at {rect} read as {read!r}")
    if found < overall * wanted:
        failures.append(f"{found} of {wanted} characters read")
    if failures:
        kept = os.path.join(os.getcwd(), f"{what}.png")
        shutil.copy(shot, kept)
        raise e2e.E2EFailure(f"{what} does not show its texts (screenshot {kept}): " + "; ".join(failures))


if __name__ == "__main__":
    # The template alone, made before the scenarios start (CTest's fixture), so that
    # none of them spends its time budget on it.
    def make_template(windows, linux):
        print(f"wine prefix template: {windows.template}")
    run(make_template, budget=300)
