#!/usr/bin/env python3
"""The command line of the built program.

Without a display: --help and --version print and end with code 0, in English or, when
the locale variables ask for it, in Chinese, in the character set of the locale (GBK
bytes in a zh_CN.GBK one); an unknown option, a missing value or an argument prints one
line and the usage on stderr and ends with code 2, the argument it quotes with its
control characters written out and cut at 200 characters. A plain start in the same
place fails for want of a display, so none of these tried to open a window; so does a
start on an X display where no X server answers, with a line of the program's own.

On a display: the refused command lines and --help open no window; the options fill in
the connection dialog, so that a single Enter starts the chosen role (a client here,
connecting to the given host and port; attention_on_arrival.py starts a server this
way), and a bad port text given on the command line gets the dialog's own error box.
Qt's own -display option shows the windows on that display with DISPLAY unset. In a
zh_CN.GBK locale, --transcript=DIR with a Chinese DIR writes into the folder whose name is
the GBK bytes typed, not their UTF-8 reading."""

import os
import re
import socket
import subprocess
import sys
import tempfile

import vexlo_e2e as e2e
from vexlo_e2e import APP_TITLE, CHAT_TITLE, LOGIN_TITLE, check, run

USAGE = "Usage: vexlo-chat [OPTION]..."
USAGE_ZH = "用法: vexlo-chat [选项]..."
VERSION = r"vexlo-chat \d+(\.\d+)+\nCopyright \(c\) 2026 Vexlo 开发团队 contributors\n"
ZH = {"LANG": "zh_CN.UTF-8"}
# Locales of other character sets, compiled for the test into a folder of its own.
GBK = {"LANG": "zh_CN.GBK"}
GB18030 = {"LC_ALL": "zh_CN.GB18030", "LANG": "en_US.UTF-8"}
# An X display that no X server serves: far above the numbers the tests' servers take.
DEAD_DISPLAY = ":4017"
NO_X_SERVER = "cannot connect to the graphical display '{}', so the chat window cannot be shown."

# name: (arguments, locale variables, exit code, pattern stdout starts with,
#        stderr's first line, the usage that follows it on stderr)
WITHOUT_DISPLAY = {
    "--help": (["--help"], {}, 0, re.escape(USAGE + "\n"), None, None),
    "-h in a Chinese locale": (["-h"], ZH, 0, re.escape(USAGE_ZH + "\n"), None, None),
    "--version": (["--version"], {}, 0, VERSION + "This is free software under the MIT License", None, None),
    "-v with LC_ALL Chinese": (["-v"], {"LC_ALL": "zh_CN.UTF-8", "LANG": "en_US.UTF-8"}, 0,
                               VERSION + "本软件为自由软件", None, None),
    "help beside other options": (["--server", "-p", "1", "--help"], {}, 0, re.escape(USAGE), None, None),
    "unknown option": (["--server", "--bogus"], {}, 2, "$", "vexlo-chat: unknown option '--bogus'", USAGE),
    "missing value": (["--server", "--port"], {}, 2, "$", "vexlo-chat: option '--port' needs a value", USAGE),
    "missing value in Chinese": (["--host"], ZH, 2, "$", "vexlo-chat: 选项“--host”需要一个值", USAGE_ZH),
    "an argument": (["pc-1"], {}, 2, "$", "vexlo-chat: unexpected argument 'pc-1'", USAGE),
    "both roles": (["-s", "-c"], {}, 2, "$", "vexlo-chat: --server and --client cannot be used together", USAGE),
    # The connection check itself runs without a display: connection_check.py.
    "--check with a port that is no number": (["--check", "pc1:http"], {}, 2, "$",
                                             "vexlo-chat: 'http' is not a port number", USAGE),
    "--check with a port the port box would wrap": (["--check", ":65536"], {}, 2, "$",
                                                     "vexlo-chat: '65536' is not a port number", USAGE),
    "--check of an IPv6 address": (["--check", "[::1]:10000"], {}, 2, "$",
                                   "vexlo-chat: '[::1]' is an IPv6 address, and the program connects over IPv4 "
                                   "only: give the server computer's IPv4 address or its name", USAGE),
    "--help in a GBK locale": (["--help"], GBK, 0, re.escape(USAGE_ZH + "\n"), None, None),
    "an error in a GB18030 locale": (["--host"], GB18030, 2, "$", "vexlo-chat: 选项“--host”需要一个值", USAGE_ZH),
    "a GBK argument quoted in GBK": (["服务器\x1b[2J".encode("gbk")], GBK, 2, "$",
                                     "vexlo-chat: 多余的参数“服务器\\x1b[2J”", USAGE_ZH),
    "control characters are written out": (["pc-1\x1b]0;owned\x07\u202e"], {}, 2, "$",
                                           "vexlo-chat: unexpected argument 'pc-1\\x1b]0;owned\\x07\\u202e'",
                                           USAGE),
    "a line break in --notify": (["--notify=off\nvexlo-chat: fine"], {}, 2, "$",
                                 "vexlo-chat: option '--notify' takes preview, sender or off, "
                                 "not 'off\\x0avexlo-chat: fine'", USAGE),
    "a long argument is cut": (["x" * 5000], {}, 2, "$", "vexlo-chat: unexpected argument '" + "x" * 200 + "…'",
                               USAGE),
    # The contrast: a command line that is fine goes on to open the dialog, which needs a display.
    "a good command line": (["--server", "--port=10001"], {}, 1, "$",
                            "vexlo-chat: no graphical display is available (DISPLAY is not set), "
                            "so the chat window cannot be shown.", None),
    "no display, in Chinese": (["--client"], ZH, 1, "$",
                               "vexlo-chat: 没有可用的图形显示（未设置 DISPLAY），无法显示聊天窗口。", None),
    "a DISPLAY without an X server": (["--server"], {"DISPLAY": DEAD_DISPLAY}, 1, "$",
                                      "vexlo-chat: " + NO_X_SERVER.format(DEAD_DISPLAY), None),
    "Qt's -display without an X server": (["-display", DEAD_DISPLAY, "-s"], {}, 1, "$",
                                          "vexlo-chat: " + NO_X_SERVER.format(DEAD_DISPLAY), None),
    "a DISPLAY with control characters": ([], {"DISPLAY": DEAD_DISPLAY + "\x1b[2J"}, 1, "$",
                                          "vexlo-chat: " + NO_X_SERVER.format(DEAD_DISPLAY + "\\x1b[2J"), None),
}


def compile_locales(folder):
    """The GBK and GB18030 locales, for LOCPATH: the machine's own need not have them."""
    for charset in ("GBK", "GB18030"):
        result = subprocess.run(["localedef", "-i", "zh_CN", "-f", charset, os.path.join(folder, f"zh_CN.{charset}")],
                                capture_output=True, timeout=120)
        # localedef warns about the character sets' own oddities and says so with code 1.
        check(os.path.isdir(os.path.join(folder, f"zh_CN.{charset}")),
              f"localedef (Debian package locales) made no zh_CN.{charset}:\n{result.stderr.decode()}")


def shown_arguments(arguments):
    return " ".join(argument if isinstance(argument, str) else repr(argument) for argument in arguments)


def check_without_display(binary, locales):
    base = {key: value for key, value in os.environ.items()
            if key not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL", "LC_MESSAGES", "LANG",
                           "LANGUAGE")}
    check_rows(binary, base, locales)
    check_terminal_check_shows_names_as_text(binary, base)
    check_terminal_check_in_gbk(binary, base, locales)


def check_rows(binary, base, locales):
    for name, (arguments, locale, code, stdout, first, usage) in WITHOUT_DISPLAY.items():
        env = dict(base, **locale)
        encoding = "utf-8"
        if locale in (GBK, GB18030):
            env["LOCPATH"] = locales
            encoding = "gbk" if locale is GBK else "gb18030"
        try:
            result = subprocess.run([binary, *arguments], env=env, capture_output=True,
                                    timeout=20, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            raise e2e.E2EFailure(f"{name}: vexlo-chat {shown_arguments(arguments)} still runs after 20 s") from None
        out = result.stdout.decode(encoding, "replace")
        err = result.stderr.decode(encoding, "replace")
        what = f"{name}: vexlo-chat {shown_arguments(arguments)}"
        check(result.returncode == code, f"{what} ended with {result.returncode}, not {code}\n{out}{err}")
        check(re.match(stdout, out), f"{what} printed on stdout:\n{out}")
        lines = err.split("\n")
        if first is None:
            check(err == "", f"{what} printed on stderr:\n{err}")
        else:
            check(lines[0] == first, f"{what} printed on stderr:\n{err}")
        if usage is not None:
            check(len(lines) > 1 and lines[1] == usage, f"{what}: no usage after the message:\n{err}")


# A program that names itself so as to retitle the terminal, and to turn the line
# around so that its process number reads backwards, and holds a port on loopback.
HOSTILE_HOLDER = """import ctypes, socket, time
ctypes.CDLL(None).prctl(15, b"\\x1b]0;x\\x07\\xe2\\x80\\xae1568")
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print(listener.getsockname()[1], flush=True)
time.sleep(600)
"""
# Nothing listens there: the check finds no system bus at once, and asks the machine's none.
NO_SYSTEM_BUS = {"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/vexlo-system-bus"}


def run_terminal_check(binary, arguments, env, encoding="utf-8"):
    result = subprocess.run([binary, *arguments], env=dict(env, **NO_SYSTEM_BUS), capture_output=True, timeout=20,
                            stdin=subprocess.DEVNULL)
    return result.returncode, result.stdout.decode(encoding, "replace")


def check_terminal_check_shows_names_as_text(binary, base):
    """--check :PORT names the program that holds the port as text to read, whatever name
    it gave itself."""
    holder = subprocess.Popen([sys.executable, "-c", HOSTILE_HOLDER], stdout=subprocess.PIPE, text=True)
    try:
        port = int(holder.stdout.readline())
        code, out = run_terminal_check(binary, ["--check", f":{port}"], base)
    finally:
        holder.kill()
        holder.wait()
    said = f"another program holds port {port}: \\x1b]0;x\\x07\\u202e1568 (process {holder.pid})."
    check(code == 1 and said in out, f"--check :{port} ended with {code} and printed:\n{out}")
    for raw in ("\x1b", "\x07", "\u202e"):
        check(raw not in out, f"--check :{port} printed {raw!r} raw:\n{out}")


def check_terminal_check_in_gbk(binary, base, locales):
    """In a zh_CN.GBK terminal, the reason the bus connection gives (strerror's words, in GBK) is
    read as GBK and printed as GBK, like everything else."""
    env = dict(base, LOCPATH=locales, **GBK)
    code, out = run_terminal_check(binary, ["--check", ":1"], env, encoding="gbk")
    said = ("[防火墙] 无法询问 firewalld：这里没有系统总线（Failed to connect to socket /nonexistent/vexlo-system-bus: "
            "没有那个文件或目录）")
    check(code == 1 and said in out.splitlines(), f"--check :1 in a GBK locale ended with {code} and printed:\n{out}")


def check_refused_on_display(desktop, binary):
    for arguments, code in ((["--bogus"], 2), (["--port"], 2), (["--help"], 0)):
        app = desktop.launch(binary, "refused", arguments)
        got = app.wait_exit_showing_none_of({LOGIN_TITLE, CHAT_TITLE, APP_TITLE})
        check(got == code, f"vexlo-chat {' '.join(arguments)} on a display ended with {got}, not {code}")


def check_client_from_command_line(desktop, binary):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(e2e.DEFAULT_TIMEOUT)
        port = listener.getsockname()[1]
        app = desktop.launch(binary, "client", ["--client", "--host", "127.0.0.1", f"-p{port}"])
        dialog = app.login_dialog()
        dialog.activate()
        desktop.key("Return")
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            raise e2e.E2EFailure("Enter in the filled-in dialog did not connect to the given host and port") \
                from None
        with connection:
            chat = app.chat_window()
            connection.sendall("命令行".encode(e2e.GBK))
            log = chat.wait_log_has("命令行")
            check("] 从 服务端 发来消息:\n命令行\n" in log, f"the client's log reads:\n{log}")
            chat.exit()
            check(app.wait_exit() == 0, "the client copy did not end with code 0")


def check_bad_port_from_command_line(desktop, binary):
    app = desktop.launch(binary, "bad-port", ["--server", "--port=abc"])
    dialog = app.login_dialog()
    dialog.activate()
    desktop.key("Return")
    box = app.message_box()
    text = box.text()
    check(text == "'abc' is not a valid integer value.", f"the error box reads {text!r}")
    box.press_ok()
    app.wait_no_window(APP_TITLE)
    check(dialog.visible(), "the connection dialog is gone after the error box")
    check(dialog.port_text() == "abc", "the port box lost the text given on the command line")
    dialog.exit()
    code = app.wait_exit_showing_none_of({CHAT_TITLE, APP_TITLE})
    check(code == 0, f"Exit after the error box ended the program with code {code}")


def check_transcript_folder_as_typed(desktop, binary, locales):
    """A server copy started from a zh_CN.GBK terminal with --transcript=<Chinese name>."""
    typed = "聊天记录".encode("gbk")
    workdir = os.fsencode(desktop.workdir)
    env = {key: value for key, value in desktop.env.items() if key not in ("LC_ALL", "LC_CTYPE", "LANGUAGE")}
    env.update(GBK, LOCPATH=locales)
    port = e2e.free_port()
    process = e2e.Process("gbk-transcript",
                          [binary, "--server", f"--port={port}", b"--transcript=" + os.path.join(workdir, typed)],
                          env, desktop.workdir)
    desktop.processes.append(process)
    app = e2e.App(desktop, process)
    dialog = app.login_dialog()
    dialog.activate()
    desktop.key("Return")
    chat = app.chat_window()
    chat.wait_log_has(e2e.SERVER_STARTED)
    chat.exit()
    check(app.wait_exit() == 0, "the server copy started in a GBK locale did not end with code 0")
    check(typed in os.listdir(workdir), f"no folder named with the GBK bytes typed in {os.listdir(workdir)}")
    check("聊天记录".encode("utf-8") not in os.listdir(workdir), "the folder was made under its UTF-8 name")
    names = os.listdir(os.path.join(workdir, typed))
    check(len(names) == 1 and names[0].startswith(b"vexlo-") and names[0].endswith(f"-server-{port}.txt".encode()),
          f"one transcript was expected in the folder, found {names}")
    with open(os.path.join(workdir, typed, names[0]), "rb") as file:
        text = file.read().decode("utf-8")
    check(e2e.SERVER_STARTED in text, f"the transcript reads:\n{text}")


def check_display_option_without_display_variable(desktop, binary):
    env = {key: value for key, value in desktop.env.items() if key != "DISPLAY"}
    process = e2e.Process("display-option", [binary, "-display", desktop.display, "--server"], env,
                          desktop.workdir)
    desktop.processes.append(process)
    app = e2e.App(desktop, process)
    dialog = app.login_dialog()
    dialog.exit()
    code = app.wait_exit_showing_none_of({CHAT_TITLE, APP_TITLE})
    check(code == 0, f"vexlo-chat -display {desktop.display} without DISPLAY ended with code {code}")


def scenario(binary):
    with tempfile.TemporaryDirectory(prefix="vexlo-locales-") as locales:
        compile_locales(locales)
        check_without_display(binary, locales)
        with e2e.Desktop("command_line") as desktop:
            check_display_option_without_display_variable(desktop, binary)
            check_refused_on_display(desktop, binary)
            check_client_from_command_line(desktop, binary)
            check_bad_port_from_command_line(desktop, binary)
            check_transcript_folder_as_typed(desktop, binary, locales)


if __name__ == "__main__":
    # localedef takes a few seconds of processor time for each of the two locales, and
    # several times that on a busy machine (40 s seen beside two other jobs).
    run(scenario, budget=150)
