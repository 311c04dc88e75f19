#!/usr/bin/env python3
"""The terminal recipes for talking from another TCP tool, read out of the user manual
itself (docs/manual.zh_CN.md and docs/manual.en.md, which must give the same commands)
and run the way a person types them: in a UTF-8 pseudo-terminal, against a copy of the
program on loopback, with the host and port of the recipe replaced by 127.0.0.1 and a
free port. A terminal command that the README's quick start shows must be one of them.
Each recipe must work line by line in both directions: a Chinese line typed in the
terminal arrives in the chat log while the terminal stays open, and messages from the
program show in the terminal as they arrive, their CR LF line breaks as lines.

Argument after the binary: "client" runs the recipes in which the terminal is the
client of a server copy, "server" those in which it is the server for a client copy.
"""

import os
import re
import shutil

import vexlo_e2e as e2e
from vexlo_e2e import check, run

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
README = os.path.join(ROOT, "README.md")
# The manual in each language, and the heading of its section of terminal recipes.
MANUALS = ((os.path.join(ROOT, "docs", "manual.zh_CN.md"), "用其他 TCP 工具聊天"),
           (os.path.join(ROOT, "docs", "manual.en.md"), "Talking from another TCP tool"))
# The placeholders in the recipes: the server's host name and the port.
HOST = "pc1"
PORT = "10000"
# The programs the recipes run, and the Debian packages that bring them.
TOOLS = (("luit", "x11-utils"), ("nc", "netcat-openbsd"))

TYPED = ("你好，我在终端里。", "第二行：Hello, 123")
# Sent by the program: one message ends with a line break (Enter before Ctrl+Enter), so
# the next one starts on a line of its own in the terminal.
SENT = ("服务端回复：收到", "第一行\n第二行\n", "下一条")


def code_lines(lines, whole=False):
    """The command lines of the shell code blocks in lines, comments left out: up to the
    next heading outside a code block, or in all of them."""
    commands, in_code = [], False
    for line in lines:
        if line.startswith("```"):
            in_code = not in_code
        elif in_code:
            if line.strip() and not line.lstrip().startswith("#"):
                commands.append(line.strip())
        elif line.startswith("#") and not whole:
            break
    return commands


def read_lines(path):
    with open(path, encoding="utf-8") as text:
        return text.read().split("\n")


def section_recipes(path, title):
    lines = read_lines(path)
    start = next((i for i, line in enumerate(lines)
                  if line.startswith("#") and line.lstrip("#").strip() == title), None)
    check(start is not None, f"{os.path.relpath(path, ROOT)} has no section {title!r}")
    return code_lines(lines[start + 1:])


def terminal_recipes():
    """The manual's recipes: the same in each language, so that running one language's
    tests the other's."""
    (first, first_title), *others = MANUALS
    recipes = section_recipes(first, first_title)
    for path, title in others:
        theirs = section_recipes(path, title)
        check(theirs == recipes, f"the recipes of {os.path.relpath(path, ROOT)} ({theirs}) differ from those of "
                                 f"{os.path.relpath(first, ROOT)} ({recipes})")
    shown = code_lines(read_lines(README), whole=True)
    programs = {tool for tool, _ in TOOLS}
    for command in shown:
        if command.split()[0] in programs:
            check(command in recipes, f"README.md shows {command!r}, which is none of the manual's recipes {recipes}")
    return recipes


def on_loopback(recipe, port):
    command = re.sub(rf"\b{re.escape(HOST)}\b", "127.0.0.1", recipe)
    return re.sub(rf"\b{PORT}\b", str(port), command)


def tcp_ports(state):
    """The local ports of this machine's TCP sockets in a state ("0A" listening,
    "01" established)."""
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as sockets:
            for line in sockets.readlines()[1:]:
                fields = line.split()
                if fields[3] == state:
                    ports.add(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


def exchange(chat, terminal, peer_header, log):
    """Lines typed in the terminal and messages sent from the program, each awaited on
    the other side before the next one goes."""
    for line in TYPED:
        terminal.type(line + "\r")  # Enter, as a terminal sends it
        chat.wait_log_has(line)
        check(terminal.running(), f"the terminal's programs ended after {line!r} was typed")
        # A lone LF ends the line: the message is the line and a line break.
        log += [peer_header, line, "", ""]
    shown = ""
    for text in SENT:
        chat.send_with_ctrl_enter(text)
        shown += text
        terminal.wait_shows(shown)
        log += [e2e.OWN_HEADER, *text.rstrip("\n").split("\n"), *([""] if text.endswith("\n") else []), ""]


def terminal_as_client(desktop, binary, recipe, dates):
    host = e2e.loopback_host_name()
    port = e2e.free_port()
    app, chat = desktop.serve(binary, port)
    terminal = desktop.terminal(on_loopback(recipe, port), name="terminal-client")
    chat.wait_log_has(e2e.admitted(host, "127.0.0.1"))
    log = [e2e.WELCOME, e2e.SERVER_STARTED, e2e.admitted(host, "127.0.0.1")]
    exchange(chat, terminal, e2e.from_client_header(host), log)
    e2e.check_log(chat.read_log(), log, dates.now(), "server log")

    # Ctrl+C ends the terminal's side and with it the connection.
    terminal.type("\x03")
    e2e.wait_until(lambda: not terminal.running(), what="Ctrl+C to end the recipe")
    chat.wait_log_has(e2e.gone(host, "127.0.0.1"))
    chat.exit()
    check(app.wait_exit() == 0, "the server copy did not end with code 0")


def terminal_as_server(desktop, binary, recipe, dates):
    port = e2e.free_port()
    terminal = desktop.terminal(on_loopback(recipe, port), name="terminal-server")
    e2e.wait_until(lambda: port in tcp_ports("0A") or not terminal.running(), what=f"the recipe to listen on {port}")
    check(terminal.running(), f"the recipe ended at once:\n{terminal.output()}")
    app = desktop.launch(binary, "client")
    dialog = app.login_dialog()
    dialog.set_port(str(port))
    dialog.set_server_name("127.0.0.1")
    dialog.connect()
    chat = app.chat_window()
    e2e.wait_until(lambda: port in tcp_ports("01"), what="the client copy to connect")
    log = [e2e.WELCOME]
    exchange(chat, terminal, e2e.FROM_SERVER_HEADER, log)
    e2e.check_log(chat.read_log(), log, dates.now(), "client log")

    # Closing the program ends the connection, and the recipe with it.
    chat.exit()
    check(app.wait_exit() == 0, "the client copy did not end with code 0")
    e2e.wait_until(lambda: not terminal.running(), what="the recipe to end with the connection")


def scenario(binary, kind):
    missing = [f"{tool} (Debian package {package})" for tool, package in TOOLS if not shutil.which(tool)]
    check(not missing, f"missing {', '.join(missing)}; the README test command installs them")
    recipes = [r for r in terminal_recipes() if (HOST in r.split()) == (kind == "client")]
    check(recipes, f"the manual's recipes have none for a terminal as the {kind}")
    dates = e2e.DateWindow()
    for number, recipe in enumerate(recipes, start=1):
        print(f"recipe {number}: {recipe}")
        with e2e.Desktop(f"recipe-{kind}-{number}") as desktop:
            (terminal_as_client if kind == "client" else terminal_as_server)(desktop, binary, recipe, dates)


if __name__ == "__main__":
    run(scenario)
