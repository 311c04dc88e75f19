"""Drives the built vexlo-chat as a person would: real processes on a private Xvfb
display with openbox as the window manager, mouse and keyboard through xdotool, and
what the program shows read back through the clipboard.

Every process started here is a child of the test script, in its own process group,
and is told by the kernel to die with the script, so nothing outlives a test even
when CTest kills it on a timeout. What such a process leaves behind in a session of
its own (a daemon that forks itself away) comes to the script, which ends it with the
desktop and, at the latest, with the scenario.

Each scenario is a script of its own; to watch one by hand:
    python3 tests/e2e/chat_exchange.py build/<dir>/app/vexlo-chat
"""

import collections
import contextlib
import ctypes
import datetime
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import traceback
import zlib

GBK = "gbk"

LOGIN_TITLE = "登录"
CHAT_TITLE = "Vexlo在线聊天 2003"
ABOUT_TITLE = "关于"
APP_TITLE = "Vexlo在线聊天"
CHECK_TITLE = "连接诊断"

# What the driver runs, and the Debian packages that bring it.
TOOLS = (("Xvfb", "xvfb"), ("openbox", "openbox"), ("xdotool", "xdotool"), ("xclip", "xclip"),
         ("xprop", "x11-utils"), ("xwd", "x11-apps"), ("xmessage", "x11-utils"))

DEFAULT_TIMEOUT = 15.0
POLL = 0.05

# Texts of the chat log and the wire, byte for byte.
WELCOME = "欢迎进入 Vexlo在线聊天 2003"
SERVER_STARTED = "服务端已经启动，正在等待客户端的连接..."
REFUSAL = "连接失败。该服务端正在使用中。请更改服务端名称或端口号。"


def admitted(host, address):
    return f"用户 {host}({address}) 已经登录到此服务器"


def refused(host, address):
    return f"用户 {host}({address}) 登录，因服务端已存在连接，故令其下线。"


def gone(host, address):
    return f"用户 {host}({address}) 下线"


def from_client_header(host):
    return f"[T] 从 {host} 发来消息:"


FROM_SERVER_HEADER = "[T] 从 服务端 发来消息:"
OWN_HEADER = "[T] 你说:"


# What the program's shutdown watchdog writes, with its exit status, when the end did not
# finish in time: an orderly end never shows them.
WATCHDOG_LINE = "ended by its watchdog"
WATCHDOG_STATUS = 3


def check_not_ended_by_watchdog(process, code):
    check(code != WATCHDOG_STATUS and WATCHDOG_LINE not in process.output(),
          f"the watchdog ended {process.name}, not its orderly end (status {code})")


class E2EFailure(AssertionError):
    pass


Rect = collections.namedtuple("Rect", "left top width height")
Extents = collections.namedtuple("Extents", "left right top bottom")


def check(condition, message):
    if not condition:
        raise E2EFailure(message)


def exit_each(*copies):
    """Ends each (window, app) with the window's Exit button, one after another, and
    checks that each ended with code 0."""
    for window, app in copies:
        window.exit()
        check(app.wait_exit() == 0, f"the {app.process.name} copy did not end with code 0")


def wait_until(probe, timeout=DEFAULT_TIMEOUT, what="condition"):
    """Polls probe() until it returns something truthy and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() > deadline:
            raise E2EFailure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(POLL)


def loopback_host_name():
    """The name a reverse lookup of 127.0.0.1 gives on this machine, as the program
    shows it in its log: empty when there is none."""
    try:
        return socket.getnameinfo(("127.0.0.1", 0), socket.NI_NAMEREQD)[0]
    except OSError:
        return ""


def free_port():
    """A port that nothing holds right now on any IPv4 address, as the program listens:
    one that is free on 127.0.0.1 alone may still be held on another loopback address
    (by a connection from 127.0.0.2 that waits out its TIME_WAIT), and the program could
    not listen on it."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("0.0.0.0", 0))
        return probe.getsockname()[1]


# --- the chat log as text -----------------------------------------------------------

class TimestampForm:
    """How a copy writes the T of its headers, which follows its system's locale: a
    pattern whose groups are the date (as short_date() writes it) and the hour, and
    whether the clock has 12 hours."""

    def __init__(self, pattern, short_date, twelve_hours):
        self.pattern = re.compile(pattern)
        self.short_date = short_date
        self.twelve_hours = twelve_hours


# With LC_ALL=C.UTF-8 the Linux program has no locale information and writes T as
# m/d/yy, followed by h:mm:ss am|pm unless the time is exactly midnight.
C_LOCALE_STAMPS = TimestampForm(r"(\d{1,2}/\d{1,2}/\d{2})(?: (\d{1,2}):\d{2}:\d{2} (?:am|pm))?",
                                lambda day: f"{day.month}/{day.day}/{day.year % 100:02d}", True)


def short_date(day):
    return C_LOCALE_STAMPS.short_date(day)


def check_log(actual, expected_lines, dates, what="chat log", form=C_LOCALE_STAMPS):
    """Compares a copied chat log with the expected entries line by line. A line of
    the expectation may hold "[T]", which stands for a bracketed timestamp, in the
    given form, of one of the given dates. The log ends with a line break after its
    last entry."""
    expected_text = "\n".join(expected_lines) + "\n"
    lines = actual.split("\n")
    problem = None
    if len(lines) != len(expected_lines) + 1 or lines[-1] != "":
        problem = f"{len(lines) - 1} lines where {len(expected_lines)} were expected"
    else:
        for number, (got, want) in enumerate(zip(lines, expected_lines), start=1):
            if "[T]" not in want:
                if got != want:
                    problem = f"line {number} differs"
                    break
                continue
            before, after = want.split("[T]", 1)
            match = re.fullmatch(re.escape(before) + r"\[([^\]]*)\]" + re.escape(after), got)
            stamp = form.pattern.fullmatch(match.group(1)) if match else None
            if not stamp:
                problem = f"line {number} is not a header of the expected form"
                break
            if stamp.group(1) not in dates:
                problem = f"line {number} has the date {stamp.group(1)}, expected one of {sorted(dates)}"
                break
            hours = range(1, 13) if form.twelve_hours else range(0, 24)
            if stamp.group(2) is not None and int(stamp.group(2)) not in hours:
                problem = f"line {number} has an hour outside a {12 if form.twelve_hours else 24}-hour clock"
                break
    if problem:
        raise E2EFailure(f"{what}: {problem}\n--- expected ---\n{expected_text}--- actual ---\n{actual}---")


class DateWindow:
    """The dates that a header built during a test may carry (a test can cross midnight)."""

    def __init__(self, form=C_LOCALE_STAMPS):
        self.form = form
        self.dates = {form.short_date(datetime.date.today())}

    def now(self):
        self.dates.add(self.form.short_date(datetime.date.today()))
        return self.dates


def write_png(rows, path):
    """Writes rows of (red, green, blue) as a PNG file, for a person to look at."""
    raw = b"".join(b"\0" + bytes(channel for pixel in row for channel in pixel) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 2, 0, 0, 0)
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
                   + chunk(b"IEND", b""))


# --- raw TCP peers ------------------------------------------------------------------


class RawPeer:
    """A TCP peer on loopback that sends and receives bytes as they are, from the
    loopback address `source` when one is given."""

    def __init__(self, port, timeout=DEFAULT_TIMEOUT, source=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                             source_address=(source, 0) if source else None)
        self.sock.settimeout(timeout)

    def send(self, data):
        self.sock.sendall(data)

    def receive_exactly(self, size):
        data = b""
        while len(data) < size:
            chunk = self.sock.recv(size - len(data))
            if not chunk:
                raise E2EFailure(f"the connection ended after {data!r}, {size} bytes were expected")
            data += chunk
        return data

    def receive_until_end(self):
        """Everything the other side sends until it closes the connection."""
        data = b""
        while True:
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError:
                return data, "reset"
            if not chunk:
                return data, "end"
            data += chunk

    def close(self):
        with contextlib.suppress(OSError):
            self.sock.close()


# --- a network of our own, with a name server that never answers --------------------

# The exit code that CTest counts as a skipped test (SKIP_RETURN_CODE).
SKIPPED = 77

_PRIVATE_NETWORK_MARK = "VEXLO_E2E_PRIVATE_NETWORK"


def run_in_private_network():
    """Runs this script again in network and mount namespaces of its own, unless it is
    there already: it gets a loopback interface of its own and nothing else, so nothing
    it does can collide with tests running alongside or reach a real name server, and
    files it mounts over are mounted over for it alone. Ends the script with SKIPPED
    where that is impossible."""
    if os.environ.get(_PRIVATE_NETWORK_MARK):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    missing = [tool for tool in ("unshare", "ip", "mount") if not shutil.which(tool)]
    if os.geteuid() != 0 or missing or subprocess.run(
            ["unshare", "--mount", "--net", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        print("SKIPPED: needs root and unshare, mount and ip (util-linux, mount, iproute2) for a private "
              f"network with a name server of its own{'; missing: ' + ', '.join(missing) if missing else ''}")
        sys.exit(SKIPPED)
    sys.stdout.flush()
    env = dict(os.environ, **{_PRIVATE_NETWORK_MARK: "1"})
    os.execvpe("unshare", ["unshare", "--mount", "--net", sys.executable, *sys.argv], env)


# --- a system bus and an Avahi daemon of a test's own ---------------------------------

# The system bus as the machine configures it (with Avahi's policy), but kept as root: a
# daemon that changed its user would lose the order to die with the test. Root may also
# own firewalld's name and be asked there, as firewalld's own policy would let it, for a
# test that plays firewalld.
SYSTEM_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/system.conf</include>
  <user>root</user>
  <policy user="root">
    <allow own="org.fedoraproject.FirewallD1"/>
    <allow send_destination="org.fedoraproject.FirewallD1"/>
  </policy>
</busconfig>
"""

# Avahi on one interface alone, announcing nothing of the machine's own; the rate limit
# is far above what a flood of announcements asks of it.
AVAHI_CONFIG = """[server]
host-name={host_name}
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces={interface}
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000

[wide-area]
enable-wide-area=no

[publish]
publish-hinfo=no
publish-workstation=no
"""


def start_system_bus_and_avahi(start, workdir, host_name, interface, root="/"):
    """Starts a system bus and an Avahi daemon named host_name that serves the interface
    alone, in a mount namespace whose private /run (with run/dbus and run/avahi-daemon in
    it) is seen here under root. start(name, argv) starts a program where they are to
    run and returns its Process. Returns the bus's and the daemon's processes, once each
    answers."""
    def alive(process):
        if not process.running():
            raise E2EFailure(f"{process.name} ended early:\n{process.output()}")
        return True

    bus_config = os.path.join(workdir, "system-bus.conf")
    if not os.path.exists(bus_config):
        with open(bus_config, "w") as out:
            out.write(SYSTEM_BUS_CONFIG)
    bus = start(f"{host_name}-dbus", ["dbus-daemon", f"--config-file={bus_config}", "--nofork", "--nopidfile"])
    socket_path = os.path.join(root, "run", "dbus", "system_bus_socket")
    wait_until(lambda: alive(bus) and os.path.exists(socket_path), what=f"the system bus of {host_name}")

    avahi_config = os.path.join(workdir, f"avahi-{host_name}.conf")
    with open(avahi_config, "w") as out:
        out.write(AVAHI_CONFIG.format(host_name=host_name, interface=interface))
    avahi = start(f"{host_name}-avahi", ["avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits",
                                         "-f", avahi_config])
    wait_until(lambda: alive(avahi) and "Server startup complete" in avahi.output(),
               what=f"the Avahi daemon of {host_name}")
    return bus, avahi


class SilentNameServer:
    """A DNS server on a loopback address that reads every query and never answers, as
    a name server behind a firewall that drops DNS looks to a program; made the system's
    name server by a bind mount over /etc/resolv.conf. Call only after
    run_in_private_network(): the mount is then seen by this script and its children
    alone, and goes with them."""

    def __init__(self, address="127.0.0.53"):
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._socket.bind((address, 53))
        self._lock = threading.Lock()
        self._names = []
        threading.Thread(target=self._swallow, daemon=True).start()
        self._conf = tempfile.NamedTemporaryFile("w", prefix="vexlo-resolv-", suffix=".conf")
        self._conf.write(f"nameserver {address}\n")
        self._conf.flush()
        subprocess.run(["mount", "--bind", self._conf.name, "/etc/resolv.conf"], check=True)

    def _swallow(self):
        while True:
            query, _ = self._socket.recvfrom(4096)
            with self._lock:
                self._names.append(_question_name(query))

    def asked(self, name):
        """Whether a query for the name has come in."""
        with self._lock:
            return name in self._names

    def asked_for_address(self, address):
        """Whether a reverse query for the IPv4 address has come in."""
        return self.asked(".".join(reversed(address.split("."))) + ".in-addr.arpa")


def _question_name(query):
    """The name in a DNS query's question: length-prefixed labels after the header."""
    labels, at = [], 12
    while at < len(query) and query[at] != 0:
        length = query[at]
        labels.append(query[at + 1:at + 1 + length].decode("ascii", "replace"))
        at += 1 + length
    return ".".join(labels)


# --- processes ----------------------------------------------------------------------

_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # Runs in the child between fork and exec: if the test script is killed, the
    # kernel sends SIGKILL to this child as well.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


# Processes started through Process and Terminal, by pid, while they may run.
_started = {}
_PR_SET_CHILD_SUBREAPER = 36


def adopt_orphans():
    """Makes this script the parent of every process that its children leave behind. A
    daemon that forks itself away into a session of its own (speech-dispatcher, which a
    screen reader starts) is out of reach of the process groups that end the helpers,
    and so is a service that a bus started once the bus has gone; adopted, end_strays()
    finds them."""
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_CHILD_SUBREAPER, 1)


def _children():
    """{pid: (name, state)} of this script's children as /proc shows them, zombies
    (state "Z") too."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                line = stat.read()
        except OSError:  # ended meanwhile
            continue
        # "pid (name) state ppid ...": the name may hold spaces and parentheses.
        name = line[line.index("(") + 1:line.rindex(")")]
        state, parent = line[line.rindex(")") + 1:].split()[:2]
        if int(parent) == os.getpid():
            children[int(entry)] = name, state
    return children


def _report_strays(ended):
    if ended:
        print(f"note: ended what the helpers left behind: {', '.join(ended)}")


def end_strays():
    """Ends, with SIGKILL, every process left to this script that none of its own
    running Processes is: the orphans it adopted. Returns "name (pid)" of each that
    still ran, so that a scenario can tell what outlived the helpers that started it;
    one that had ended already (a zombie) is only reaped."""
    ended = []
    # An orphan's own children come to this script in turn once it is gone.
    for _ in range(20):
        strays = {pid: child for pid, child in _children().items()
                  if pid not in _started or _started[pid].poll() is not None}
        if not strays:
            break
        for pid, (name, state) in strays.items():
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
            with contextlib.suppress(ChildProcessError):
                os.waitpid(pid, 0)
            if state != "Z":
                ended.append(f"{name} ({pid})")
    return ended


def _end_process_group(popen, gentle_signal):
    """Ends a process started in a session of its own, and its process group: the
    gentle signal first, SIGKILL if that is not enough."""
    if popen.poll() is None:
        for sig, grace in ((gentle_signal, 2.0), (signal.SIGKILL, 5.0)):
            with contextlib.suppress(ProcessLookupError):
                os.killpg(popen.pid, sig)
            try:
                popen.wait(grace)
                break
            except subprocess.TimeoutExpired:
                continue


class Process:
    def __init__(self, name, argv, env, log_dir, stdin=None, pass_fds=()):
        self.name = name
        self.log_path = os.path.join(log_dir, f"{name}.log")
        self._log = open(self.log_path, "wb")
        self.popen = subprocess.Popen(
            argv, env=env, stdin=stdin if stdin is not None else subprocess.DEVNULL,
            stdout=self._log, stderr=subprocess.STDOUT, pass_fds=pass_fds,
            start_new_session=True, preexec_fn=_die_with_parent)
        self.pid = self.popen.pid
        _started[self.pid] = self.popen

    def running(self):
        return self.popen.poll() is None

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise E2EFailure(f"{self.name} (pid {self.pid}) still runs after {timeout:.0f} s") from None

    def stop(self):
        """Ends this process and its process group, gently first."""
        _end_process_group(self.popen, signal.SIGTERM)
        self._log.close()

    def output(self):
        try:
            with open(self.log_path, "rb") as log:
                return log.read().decode("utf-8", "replace")
        except OSError:
            return ""


class Terminal:
    """A shell command line in a pseudo-terminal, as a person runs it in a UTF-8
    terminal: typed text goes in as the terminal sends keys (Enter as CR), and what the
    programs write comes out as the terminal would show it. Quacks like a Process, so
    that a Desktop ends it and reports its output."""

    def __init__(self, name, command_line, env):
        self.name = name
        master, slave = pty.openpty()
        # The programs in it ask the terminal for its size and its settings.
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))

        def become_terminal_session():
            _die_with_parent()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        self.popen = subprocess.Popen(["sh", "-c", command_line], env=env, stdin=slave, stdout=slave,
                                      stderr=slave, start_new_session=True, preexec_fn=become_terminal_session)
        os.close(slave)
        self.pid = self.popen.pid
        _started[self.pid] = self.popen
        self._master = master
        self._shown = b""

    def running(self):
        return self.popen.poll() is None

    def type(self, text):
        os.write(self._master, text.encode("utf-8"))

    def _read(self):
        while self._master is not None and select.select([self._master], [], [], 0)[0]:
            try:
                data = os.read(self._master, 65536)
            except OSError:  # the last program in the terminal has ended
                data = b""
            if not data:
                break
            self._shown += data

    def output(self):
        """Everything the terminal has shown so far."""
        self._read()
        return self._shown.decode("utf-8", "replace")

    def lines(self):
        """The output as lines: a CR goes back to the start of the line, so the CR LF
        of a terminal's output processing, and the CR CR LF it makes of a CR LF that a
        program writes, each end one line."""
        return re.sub("\r+\n", "\n", self.output())

    def wait_shows(self, text, timeout=DEFAULT_TIMEOUT):
        """Waits until the output shows text, whose line breaks stand for line ends."""
        try:
            wait_until(lambda: text in self.lines(), timeout, what=f"the terminal to show {text!r}")
        except E2EFailure as failure:
            raise E2EFailure(f"{failure}; it shows {self.output()!r}") from None

    def stop(self):
        """Hangs up, as a terminal does when it is closed."""
        _end_process_group(self.popen, signal.SIGHUP)
        if self._master is not None:
            self._read()
            os.close(self._master)
            self._master = None


class Desktop:
    """A private X display with a window manager, and the programs running on it."""

    FIRST_DISPLAY = 90
    LAST_DISPLAY = 189
    SCREEN = "1280x1024"

    def __init__(self, name="e2e", screen=SCREEN, window_manager=True):
        """screen is the display's size, "<width>x<height>"; without a window manager
        windows have no frame and are never activated."""
        self.name = name
        self.screen = screen
        self.window_manager = window_manager
        self.processes = []
        self.helpers = []
        self.workdir = tempfile.mkdtemp(prefix=f"vexlo-{name}-")
        self.display = None
        self.env = None
        self._clipboard_owners = 0

    # lifecycle

    def __enter__(self):
        try:
            self._start_x()
            if self.window_manager:
                self._start_window_manager()
        except BaseException:
            self._report_failure()
            self.close()
            raise
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            self._report_failure()
        self.close()
        return False

    def close(self):
        for process in reversed(self.helpers + self.processes):
            process.stop()
        self.helpers.clear()
        self.processes.clear()
        _report_strays(end_strays())
        shutil.rmtree(self.workdir, ignore_errors=True)

    def _base_env(self):
        env = dict(os.environ)
        # Everything here talks to the private display only, through xcb.
        for key in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                    "SESSION_MANAGER"):
            env.pop(key, None)
        # A UTF-8 locale for typing and the clipboard, and one without locale data, so
        # that the program writes its timestamps in the built-in default form.
        env["LC_ALL"] = "C.UTF-8"
        env["XDG_CONFIG_HOME"] = os.path.join(self.workdir, "config")
        env["XDG_CACHE_HOME"] = os.path.join(self.workdir, "cache")
        env["XDG_RUNTIME_DIR"] = self.workdir
        return env

    # Held while a test picks a display number and starts its server on it, so that
    # tests running side by side never try the same number at once: started with
    # -displayfd, Xvfb takes no lock file that would settle the race.
    DISPLAY_LOCK = "/tmp/.vexlo-e2e-displays.lock"

    @staticmethod
    def _display_in_use(number):
        """Whether an X server has the number. An X server killed outright (as the
        orderly end's scenario does) leaves its lock file and socket behind: a lock
        whose process has gone and a socket that nobody answers on are free. The socket
        is tried by connecting, which reaches a server in another network namespace too."""
        try:
            with open(f"/tmp/.X{number}-lock") as lock:
                os.kill(int(lock.read().strip()), 0)
            return True
        except (FileNotFoundError, ProcessLookupError, ValueError):
            pass
        except OSError:
            return True
        path = f"/tmp/.X11-unix/X{number}"
        if os.path.exists(path):
            probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                probe.connect(path)
                return True
            except OSError:
                pass
            finally:
                probe.close()
        with open("/proc/net/unix") as sockets:
            return any(line.rstrip().endswith(f" @/tmp/.X11-unix/X{number}") for line in sockets)

    def _start_x(self):
        env = self._base_env()
        with open(self.DISPLAY_LOCK, "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            for number in range(self.FIRST_DISPLAY, self.LAST_DISPLAY + 1):
                if not self._display_in_use(number) and self._start_xvfb(number, env):
                    self.display = f":{number}"
                    self.env = dict(env, DISPLAY=self.display)
                    return
        raise E2EFailure(f"no free X display number between {self.FIRST_DISPLAY} and {self.LAST_DISPLAY}")

    def _start_xvfb(self, number, env):
        ready_read, ready_write = os.pipe()
        # -noreset: by default the server resets when its last client leaves, and a
        # client that connects meanwhile (openbox, while a probe has just left) fails.
        argv = ["Xvfb", f":{number}", "-nolisten", "tcp", "-noreset", "-screen", "0", f"{self.screen}x24",
                "-displayfd", str(ready_write)]
        xvfb = Process(f"Xvfb-{number}", argv, env, self.workdir, pass_fds=(ready_write,))
        self.helpers.append(xvfb)
        os.close(ready_write)
        # Xvfb writes the display number once it accepts clients, and exits at once
        # when it cannot listen on that number.
        with os.fdopen(ready_read, "rb") as ready:
            answer = ready.readline().strip()
        if answer == str(number).encode():
            return True
        xvfb.stop()
        self.helpers.remove(xvfb)
        return False

    def _start_window_manager(self):
        self.helpers.append(Process("openbox", ["openbox", "--sm-disable"], self.env, self.workdir))
        # The window manager is up once it has announced itself on the root window.
        wait_until(lambda: "window id" in self._run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                    check_rc=False),
                   what="openbox to manage the display")

    def _report_failure(self):
        if self.display is None:
            return
        print(f"--- state of display {self.display} at the failure ---", file=sys.stderr)
        try:
            for wid in self._run(["xdotool", "search", "--onlyvisible", "--name", "."],
                                 check_rc=False).split():
                print(f"  window {wid}: {self.window_name(wid)!r}", file=sys.stderr)
            shot = os.path.join(os.getcwd(), f"{self.name}-failure.png")
            write_png(self.screenshot(), shot)
            print(f"  screenshot: {shot}", file=sys.stderr)
        except Exception:  # the report must not hide the failure itself
            traceback.print_exc()
        for process in self.helpers + self.processes:
            text = process.output().strip()
            if text:
                print(f"--- output of {process.name} (pid {process.pid}) ---\n{text}", file=sys.stderr)

    # pixels

    def screenshot(self, wid="root"):
        """A window's pixels (or the whole screen's) as rows of (red, green, blue), read
        with xwd."""
        path = os.path.join(self.workdir, f"{wid}.xwd")
        target = ["-root"] if wid == "root" else ["-id", str(wid)]
        subprocess.run(["xwd", "-silent", *target, "-out", path], env=self.env, check=True, timeout=10)
        with open(path, "rb") as file:
            data = file.read()
        os.remove(path)
        fields = struct.unpack(">25I", data[:100])
        header_size, width, height = fields[0], fields[4], fields[5]
        byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
        masks, colours = fields[14:17], fields[19]
        check(bits_per_pixel in (24, 32), f"xwd wrote {bits_per_pixel} bits per pixel; a 24-bit screen was expected")
        size = bits_per_pixel // 8
        pixels = data[header_size + 12 * colours:]
        endian = "little" if byte_order == 0 else "big"
        shifts = [(mask & -mask).bit_length() - 1 for mask in masks]

        def rgb(value):
            return tuple((value & mask) >> shift for mask, shift in zip(masks, shifts))
        return [[rgb(int.from_bytes(pixels[y * bytes_per_line + size * x:y * bytes_per_line + size * (x + 1)], endian))
                 for x in range(width)] for y in range(height)]

    # assistive technology

    AT_SPI_BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

    def start_accessibility_bus(self):
        """Gives this display a session bus of its own with the accessibility bus of
        at-spi2-core on it, switched on as a desktop does for a screen reader; the
        programs launched from now on use it. Returns the accessibility bus's address,
        or None where at-spi2-core or dbus-daemon is missing."""
        if not (shutil.which("dbus-daemon") and shutil.which("dbus-send")
                and os.access(self.AT_SPI_BUS_LAUNCHER, os.X_OK)):
            return None
        ready_read, ready_write = os.pipe()
        bus = Process("session-bus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                      f"--print-address={ready_write}"],
                      self.env, self.workdir, pass_fds=(ready_write,))
        self.helpers.append(bus)
        os.close(ready_write)
        with os.fdopen(ready_read, "rb") as ready:
            address = ready.readline().decode().strip()
        check(address, "the private session bus gave no address")
        self.env = dict(self.env, DBUS_SESSION_BUS_ADDRESS=address)
        # The launcher runs the accessibility bus and its registry daemon in its own
        # process group, so that all of them end together. It keeps the switch below in
        # memory, not in the user's settings.
        self.helpers.append(Process("at-spi-bus-launcher", [self.AT_SPI_BUS_LAUNCHER, "--launch-immediately"],
                                    dict(self.env, GSETTINGS_BACKEND="memory"), self.workdir))

        def call(destination, path, *args):
            return subprocess.run(["dbus-send", "--session", "--print-reply", f"--dest={destination}", path, *args],
                                  env=self.env, capture_output=True, timeout=10)

        def bus_call(*args):
            return call("org.a11y.Bus", "/org/a11y/bus", *args)

        # Asked only once the launcher is there: asking before would have the session
        # bus start a second one.
        wait_until(lambda: "boolean true" in call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus.NameHasOwner",
                                                  "string:org.a11y.Bus").stdout.decode(),
                   what="the accessibility bus launcher")

        def accessibility_address():
            reply = bus_call("org.a11y.Bus.GetAddress")
            found = re.search(r'string "([^"]+)"', reply.stdout.decode()) if reply.returncode == 0 else None
            return found.group(1) if found else None
        a11y_address = wait_until(accessibility_address, what="the accessibility bus")
        # What a desktop's "assistive technologies" switch does: toolkits follow it.
        reply = bus_call("org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                         "variant:boolean:true")
        check(reply.returncode == 0, f"could not switch accessibility on: {reply.stderr.decode().strip()}")
        return a11y_address

    # commands

    def _run(self, argv, input_bytes=None, check_rc=True, timeout=10):
        try:
            result = subprocess.run(argv, env=self.env, input=input_bytes, capture_output=True,
                                    timeout=timeout)
        except subprocess.TimeoutExpired:
            raise E2EFailure(f"{' '.join(argv)} did not finish within {timeout} s") from None
        if check_rc and result.returncode != 0:
            raise E2EFailure(f"{' '.join(argv)} failed: {result.stderr.decode('utf-8', 'replace').strip()}")
        return result.stdout.decode("utf-8", "replace")

    def xdotool(self, *args, check_rc=True):
        return self._run(["xdotool", *args], check_rc=check_rc)

    def key(self, *keys):
        """Presses keys on whatever window has the focus, in order ("ctrl+Return", "Tab")."""
        self.xdotool("key", "--delay", "30", *keys)

    def ctrl_enter(self):
        """Enter pressed and released while Ctrl is held, the way a person does it.
        (xdotool's "key ctrl+Return" lets go of Ctrl before Enter.)"""
        self.xdotool("keydown", "ctrl", "key", "Return", "keyup", "ctrl")

    def type_text(self, text):
        """Types text into the focused control. ASCII goes key by key; anything else is
        pasted, because xdotool's remapping of spare keycodes for characters that are
        not on the keyboard loses characters under Qt."""
        if all(" " <= ch <= "~" for ch in text):
            self.xdotool("type", "--delay", "15", "--", text)
        else:
            self.set_clipboard(text)
            self.key("ctrl+v")

    def window_name(self, wid):
        return self._run(["xdotool", "getwindowname", str(wid)], check_rc=False).rstrip("\n")

    def active_window(self):
        return self._run(["xdotool", "getactivewindow"], check_rc=False).strip()

    # geometry, as the X server and the window manager tell it

    def screen_size(self):
        return tuple(int(n) for n in self.screen.split("x"))

    def client_rect(self, wid):
        """A window's client area: its absolute position and size (xwininfo)."""
        out = self._run(["xwininfo", "-id", str(wid)])
        value = {key: int(re.search(rf"^\s*{key}:\s*(-?\d+)", out, re.M).group(1))
                 for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
        return Rect(value["Absolute upper-left X"], value["Absolute upper-left Y"], value["Width"], value["Height"])

    def frame_extents(self, wid):
        """The frame that the window manager has put around a window (_NET_FRAME_EXTENTS);
        none at all without a window manager."""
        out = self._run(["xprop", "-id", str(wid), "_NET_FRAME_EXTENTS"])
        found = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
        if not found:
            check(not self.window_manager, f"the window manager announces no frame for window {wid}: {out.strip()}")
            return Extents(0, 0, 0, 0)
        return Extents(*(int(n) for n in found.groups()))

    def outer_rect(self, wid):
        """A window's outer rectangle, frame and title bar included."""
        client = self.client_rect(wid)
        frame = self.frame_extents(wid)
        return Rect(client.left - frame.left, client.top - frame.top,
                    client.width + frame.left + frame.right, client.height + frame.top + frame.bottom)

    def attention_state(self, wid):
        """How the window asks for the user's attention, in the two ways that task bars
        read: (the ICCCM urgency hint in WM_HINTS, the EWMH demands-attention state)."""
        hints = self._run(["xprop", "-id", str(wid), "WM_HINTS"], check_rc=False)
        state = self._run(["xprop", "-id", str(wid), "_NET_WM_STATE"], check_rc=False)
        return "urgency hint bit is set" in hints.lower(), "_NET_WM_STATE_DEMANDS_ATTENTION" in state

    def window_state(self, wid):
        """The ICCCM state the window manager gives the window ("Normal", "Iconic")."""
        return self._run(["xprop", "-id", str(wid), "WM_STATE"], check_rc=False)

    def open_other_window(self, title="other-program"):
        """Opens a window of another program, makes it the active one and returns its id."""
        process = Process(title, ["xmessage", "-name", title, "-title", title, "-geometry", "+40+40",
                                  "another program"], self.env, self.workdir)
        self.helpers.append(process)
        wid = wait_until(lambda: self._run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                                           check_rc=False).split(), what=f"the window {title!r}")[0]
        self.xdotool("windowactivate", "--sync", wid)
        wait_until(lambda: self.active_window() == wid, timeout=5, what=f"the window {title!r} to become active")
        return wid

    # a session bus of the desktop's own

    SESSION_BUS_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support",
                                      "private-session-bus.conf")

    def start_session_bus(self):
        """Starts a D-Bus daemon of this desktop's own, never the machine's session bus,
        and makes it the session bus of every program started from now on. It starts no
        service on demand. Returns its process."""
        process = Process("dbus-daemon", ["dbus-daemon", "--nofork", f"--config-file={self.SESSION_BUS_CONFIG}",
                                          "--print-address=1"], self.env, self.workdir)
        self.helpers.append(process)
        address = wait_until(lambda: next((line for line in process.output().splitlines()
                                           if line.startswith("unix:")), None), what="the session bus's address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        return process

    # clipboard

    def clipboard(self, selection="clipboard"):
        """The selection's text, or None while nobody owns it."""
        try:
            result = subprocess.run(["xclip", "-o", "-selection", selection], env=self.env,
                                    capture_output=True, timeout=10)
        except subprocess.TimeoutExpired:
            return None
        return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else None

    def set_clipboard(self, text, selection="clipboard"):
        """Owns the selection with text until some program takes it over."""
        for helper in [h for h in self.helpers if h.name.startswith("xclip") and not h.running()]:
            helper.stop()
            self.helpers.remove(helper)
        # -quiet keeps xclip in the foreground, so it stays a child that can be ended.
        self._clipboard_owners += 1
        process = Process(f"xclip-{self._clipboard_owners}", ["xclip", "-quiet", "-i", "-selection", selection],
                          self.env, self.workdir, stdin=subprocess.PIPE)
        process.popen.stdin.write(text.encode("utf-8"))
        process.popen.stdin.close()
        self.helpers.append(process)
        wait_until(lambda: self.clipboard(selection) == text, what=f"xclip to own the {selection}")

    def copy_with(self, action, selection="clipboard", what="text to be copied"):
        """Runs action(), which makes the program copy some text, and returns that text."""
        sentinel = f"<nothing copied {time.monotonic_ns()}>"
        self.set_clipboard(sentinel, selection)
        action()

        def copied():
            text = self.clipboard(selection)
            return text if text not in (None, sentinel) else None
        return wait_until(copied, timeout=5, what=what)

    # programs

    def launch(self, binary, name, args=(), prefix=()):
        """Starts a copy with the arguments; prefix runs it through another program
        first (for example inside a network namespace). binary is the path of a program
        for this machine, or a program that runs through another one: an object whose
        command(desktop, args) gives the command line and the environment (the Windows
        build under wine, say)."""
        if isinstance(binary, str):
            argv, env = [binary, *args], self.env
        else:
            argv, env = binary.command(self, args)
        app = App(self, Process(name, [*prefix, *argv], env, self.workdir))
        self.processes.append(app.process)
        return app

    def terminal(self, command_line, name="terminal"):
        """Runs a command line in a terminal of its own, in a UTF-8 locale."""
        terminal = Terminal(name, command_line, dict(self.env, TERM="xterm", LC_ALL="C.UTF-8"))
        self.processes.append(terminal)
        return terminal

    def start_server_from_command_line(self, binary, name="server", args=(), prefix=()):
        """Starts a copy with the server role and a free port on its command line (and
        the further arguments), so that a single Enter in its dialog starts it; returns
        the copy, its chat window and the port."""
        port = free_port()
        app = self.launch(binary, name, ["--server", f"--port={port}", *args], prefix=prefix)
        return app, self.enter_chat(app), port

    def enter_chat(self, app):
        """Confirms with Enter the dialog of a copy whose command line gave its role and
        port; returns its chat window."""
        app.login_dialog().activate()
        self.key("Return")
        return app.chat_window()

    def start_client(self, binary, port, name="client", server="127.0.0.1", prefix=()):
        """Starts a copy and confirms its dialog as a client of the server at the port;
        its chat window (after any error boxes) follows."""
        app = self.launch(binary, name, prefix=prefix)
        dialog = app.login_dialog()
        dialog.set_port(str(port))
        dialog.set_server_name(server)
        dialog.connect()
        return app

    def serve(self, binary, port, name="server", prefix=()):
        """Starts a server copy on the port and waits until it listens; returns the copy
        and its chat window, whose port is the port."""
        app = self.start_server(binary, port, name, prefix)
        chat = app.chat_window()
        chat.port = port
        chat.wait_log_has(SERVER_STARTED)
        return app, chat

    def start_server(self, binary, port, name="server", prefix=()):
        """Starts a copy and confirms its dialog as a server on the port; the chat window
        (or an error box) follows."""
        app = self.launch(binary, name, prefix=prefix)
        dialog = app.login_dialog()
        dialog.choose_server()
        dialog.set_port(str(port))
        dialog.connect()
        return app


class App:
    """One running copy of vexlo-chat."""

    def __init__(self, desktop, process):
        self.desktop = desktop
        self.process = process
        self.pid = process.pid

    def visible_windows(self):
        """(window id, title) of every visible top-level window of this copy."""
        out = self.desktop.xdotool("search", "--all", "--onlyvisible", "--pid", str(self.pid),
                                   "--name", ".", check_rc=False)
        found = []
        for wid in out.split():
            found.append((wid, self.desktop.window_name(wid)))
        return found

    def popup_windows(self):
        """Visible windows of this copy without a title: the completion list of a line
        edit, for one."""
        out = self.desktop.xdotool("search", "--all", "--onlyvisible", "--pid", str(self.pid), check_rc=False)
        titled = {wid for wid, _ in self.visible_windows()}
        return [wid for wid in out.split() if wid not in titled]

    def find_window(self, title):
        for wid, name in self.visible_windows():
            if name == title:
                return wid
        return None

    def wait_window(self, title, timeout=DEFAULT_TIMEOUT):
        def probe():
            if not self.process.running():
                raise E2EFailure(f"{self.process.name} ended with code {self.process.popen.returncode} "
                                 f"while a window {title!r} was awaited")
            return self.find_window(title)
        return wait_until(probe, timeout, what=f"window {title!r} of {self.process.name}")

    def wait_no_window(self, title, timeout=DEFAULT_TIMEOUT):
        wait_until(lambda: self.find_window(title) is None, timeout,
                   what=f"window {title!r} of {self.process.name} to close")

    def wait_exit_showing_none_of(self, titles, timeout=DEFAULT_TIMEOUT):
        """Waits for the program to end and returns its exit code, failing as soon as
        it shows a window with one of the titles."""
        def ended():
            for _, name in self.visible_windows():
                check(name not in titles, f"{self.process.name} showed a window {name!r}")
            return not self.process.running()
        wait_until(ended, timeout, what=f"{self.process.name} to end")
        return self.wait_exit()

    def login_dialog(self):
        return LoginDialog(self, self.wait_window(LOGIN_TITLE))

    def chat_window(self):
        return ChatWindow(self, self.wait_window(CHAT_TITLE))

    def message_box(self):
        return MessageBox(self, self.wait_window(APP_TITLE))

    def close_message_boxes(self, until, timeout=DEFAULT_TIMEOUT, what="the message boxes to be closed"):
        """Presses OK on every message box the copy shows, one after the other, until
        until() holds; returns how many it closed."""
        closed = 0

        def probe():
            nonlocal closed
            wid = self.find_window(APP_TITLE)
            if wid:
                MessageBox(self, wid).press_ok()
                wait_until(lambda: self.find_window(APP_TITLE) != wid, timeout=5, what="the box to close")
                closed += 1
                return False
            try:
                return until()
            except E2EFailure:  # a box that came meanwhile kept the window from answering
                return False
        wait_until(probe, timeout, what=what)
        return closed

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        return self.process.wait_exit(timeout)


class Window:
    def __init__(self, app, wid):
        self.app = app
        self.desktop = app.desktop
        self.wid = wid

    def visible(self):
        return any(wid == self.wid for wid, _ in self.app.visible_windows())

    def activate(self):
        if self.desktop.active_window() != self.wid:
            self.desktop.xdotool("windowactivate", "--sync", self.wid)
        wait_until(lambda: self.desktop.active_window() == self.wid, timeout=5,
                   what=f"window {self.wid} to become active")

    def click(self, x, y, button=1, repeat=1):
        """Clicks at client coordinates of this window, after bringing it to the front:
        two copies of the program put their windows at the same centred spot."""
        self.activate()
        self.desktop.xdotool("mousemove", "--window", self.wid, str(x), str(y))
        self.desktop.xdotool("click", "--repeat", str(repeat), "--delay", "80", str(button))

    def drag_by(self, dx, dy):
        """Moves the window the way a person does: by dragging its title bar with the
        mouse, in a few steps."""
        self.activate()
        outer = self.desktop.outer_rect(self.wid)
        frame = self.desktop.frame_extents(self.wid)
        check(frame.top > 0, f"window {self.wid} has no title bar to drag")
        x, y = outer.left + outer.width // 2, outer.top + frame.top // 2
        steps = []
        for step in range(1, 6):
            steps += ["mousemove", str(x + dx * step // 5), str(y + dy * step // 5), "sleep", "0.05"]
        self.desktop.xdotool("mousemove", str(x), str(y), "mousedown", "1", "sleep", "0.1", *steps,
                             "mouseup", "1")


class LoginDialog(Window):
    # Points inside each control, in the dialog's client coordinates.
    RB_SERVER = (64, 96)
    RB_CLIENT = (64, 120)
    TXT_PORT = (304, 98)
    TXT_SERVER = (24 + 16 + 150, 144 + 48 + 10)
    BTN_CON = (192 + 41, 240 + 12)
    BTN_EXIT = (288 + 40, 240 + 12)

    def choose_server(self):
        self.click(*self.RB_SERVER)

    def set_port(self, text):
        self.click(*self.TXT_PORT)
        self.desktop.key("ctrl+a", "BackSpace")
        self.desktop.type_text(text)

    def set_server_name(self, text):
        self.click(*self.TXT_SERVER)
        self.desktop.key("ctrl+a", "BackSpace")
        self.desktop.type_text(text)

    def port_text(self):
        def copy():
            self.click(*self.TXT_PORT)
            self.desktop.key("ctrl+a", "ctrl+c")
        return self.desktop.copy_with(copy, what="the port text")

    def server_name_text(self):
        def copy():
            self.click(*self.TXT_SERVER)
            self.desktop.key("ctrl+a", "ctrl+c")
        return self.desktop.copy_with(copy, what="the server name text")

    def server_list_opens(self):
        """Presses Down in the server name box and tells whether the list of servers
        found on the network opened; closes it again with Escape."""
        self.click(*self.TXT_SERVER)
        self.desktop.key("Down")
        try:
            wait_until(self.app.popup_windows, timeout=1.5, what="the server list")
        except E2EFailure:
            return False
        self.desktop.key("Escape")
        wait_until(lambda: not self.app.popup_windows(), timeout=5, what="the server list to close")
        return True

    def open_server_list(self, timeout=DEFAULT_TIMEOUT):
        """Opens the list of servers found on the network with Down in the server name
        box, trying again until something has been found."""
        def opened():
            self.click(*self.TXT_SERVER)
            self.desktop.key("Down")
            try:
                return wait_until(self.app.popup_windows, timeout=1.5, what="the server list")
            except E2EFailure:
                return None
        wait_until(opened, timeout, what="a server in the list of the server name box")

    def connect(self):
        self.click(*self.BTN_CON)

    def exit(self):
        self.click(*self.BTN_EXIT)


class ChatWindow(Window):
    MEM_SEND = (8 + 350, 296 + 44)
    BTN_SEND = (16 + 40, 400 + 12)
    BTN_ABOUT = (512 + 40, 400 + 12)
    BTN_EXIT = (608 + 40, 400 + 12)

    def read_log(self):
        """The whole chat log: focus the input box, Shift+Tab into the log (a click on
        the log would send the focus straight back), select all and copy."""
        def copy():
            self.click(*self.MEM_SEND)
            self.desktop.key("shift+Tab", "ctrl+a", "ctrl+c")
        return self.desktop.copy_with(copy, what="the chat log").replace("\r\n", "\n")

    def wait_log(self, predicate, timeout=DEFAULT_TIMEOUT, what="the chat log"):
        log = None

        def probe():
            nonlocal log
            log = self.read_log()
            return predicate(log)
        try:
            wait_until(probe, timeout, what=what)
        except E2EFailure as failure:
            raise E2EFailure(f"{failure}; the log reads:\n{log}") from None
        return log

    def wait_log_has(self, text, timeout=DEFAULT_TIMEOUT):
        return self.wait_log(lambda log: text in log, timeout, what=f"{text!r} in the chat log")

    def admit_raw_peer(self, port):
        """Once this server listens on the port, a raw peer that it has admitted."""
        self.wait_log_has(SERVER_STARTED)
        peer = RawPeer(port)
        self.wait_log_has("已经登录到此服务器")
        return peer

    def send_with_ctrl_enter(self, text):
        self.click(*self.MEM_SEND)
        self.desktop.type_text(text)
        self.desktop.ctrl_enter()

    def send_with_button(self, text):
        self.click(*self.MEM_SEND)
        self.desktop.type_text(text)
        self.click(*self.BTN_SEND)

    def exit(self):
        self.click(*self.BTN_EXIT)

    def open_about(self):
        self.click(*self.BTN_ABOUT)
        return AboutBox(self.app, self.app.wait_window(ABOUT_TITLE))

    def open_connection_check(self):
        """Chooses "连接诊断…", the last entry of the log's context menu, from the
        keyboard: the menu key in the log, Up to the last entry, Enter."""
        self.click(*self.MEM_SEND)
        self.desktop.key("shift+Tab", "Menu")
        wait_until(self.app.popup_windows, timeout=5, what="the chat log's context menu")
        self.desktop.key("Up", "Return")
        return CheckWindow(self.app, self.app.wait_window(CHECK_TITLE))


class CheckWindow(Window):
    """The connection check's window: a status line over the findings, one a line."""

    def text(self):
        """The findings as the window shows them now: a click into them, select all, copy."""
        geometry = self.desktop.xdotool("getwindowgeometry", "--shell", self.wid)
        width = int(geometry.split("WIDTH=")[1].split()[0])
        height = int(geometry.split("HEIGHT=")[1].split()[0])

        def copy():
            self.click(width // 2, height // 2)
            self.desktop.key("ctrl+a", "ctrl+c")
        return self.desktop.copy_with(copy, what="the connection check's findings")


class AboutBox(Window):
    def close(self):
        """Enter presses OK, the box's default button."""
        self.activate()
        self.desktop.key("Return")
        self.app.wait_no_window(ABOUT_TITLE)


class MessageBox(Window):
    def text(self):
        """The box's message. A triple click on the message selects all of it into the
        primary selection; the message sits right of the icon at the top of the box."""
        width = int(self.desktop.xdotool("getwindowgeometry", "--shell", self.wid)
                    .split("WIDTH=")[1].split()[0])
        last_error = None
        for point in ((width * 55 // 100, 18), (width * 55 // 100, 26), (width * 45 // 100, 14)):
            try:
                return self.desktop.copy_with(lambda: self.click(*point, repeat=3), selection="primary",
                                              what="the message box text")
            except E2EFailure as failure:
                last_error = failure
        raise last_error

    def press_ok(self):
        self.activate()
        self.desktop.key("Return")


def run(scenario, budget=50):
    """Runs a scenario function with the binary path from the command line (and any
    further arguments there, which the scenario takes after the binary) and turns
    failures into a message and exit code 1. The budget, in seconds, ends a stuck
    scenario from inside, so that its processes are cleaned up and the state of the
    display reported before CTest's own timeout would kill the script."""
    if len(sys.argv) < 2:
        print(f"usage: {sys.argv[0]} <path to vexlo-chat> [scenario arguments]", file=sys.stderr)
        sys.exit(2)
    binary = os.path.abspath(sys.argv[1])
    missing = [f"{tool} (Debian package {package})" for tool, package in TOOLS if not shutil.which(tool)]
    if missing:
        print(f"FAILED: missing {', '.join(missing)}; the README test command installs them", file=sys.stderr)
        sys.exit(1)

    def on_term(signum, frame):
        raise E2EFailure(f"stopped by signal {signum}")

    def on_budget():
        raise E2EFailure(f"the scenario took longer than its budget of {budget} s")
    signal.signal(signal.SIGTERM, on_term)
    signal.signal(signal.SIGALRM, lambda signum, frame: on_budget())
    signal.alarm(budget)
    adopt_orphans()
    started = time.monotonic()
    try:
        scenario(binary, *sys.argv[2:])
    except E2EFailure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        sys.exit(1)
    finally:
        _report_strays(end_strays())
    print(f"passed in {time.monotonic() - started:.1f} s")
