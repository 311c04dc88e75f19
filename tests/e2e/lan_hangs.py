#!/usr/bin/env python3
"""Copies of the program on a virtual LAN whose Avahi daemon or system bus stops
answering (SIGSTOP): the windows still answer clicks and keys at once, Exit still ends
a copy at once, and once the daemon or bus answers again (SIGCONT) the server is
announced after all. Prints the seconds each of those took.

Variants (the argument after the binary):
daemon_at_start   both hosts' Avahi daemons are stopped before any copy starts
daemon_in_chat    host a's daemon stops while a client is admitted (and host b's while
                  a dialog there lists the server)
bus               both hosts' system buses are stopped before any copy starts

Skipped (exit code 77) only where no network namespaces can be made: not as root."""

import contextlib
import os
import signal
import time

import virtual_lan
import vexlo_e2e as e2e
from vexlo_e2e import check



def timed(what, action):
    """Runs action, prints how long it took and returns its result."""
    started = time.monotonic()
    result = action()
    print(f"  {what}: {time.monotonic() - started:.2f} s", flush=True)
    return result


def announced(host, port, busy):
    """A probe: the host's Avahi sees the server on port, busy or free."""
    def probe():
        found = host.browse()
        return found if found and any(entry[2] == port and f"busy={1 if busy else 0}" in entry[3]
                                      for entry in found) else None
    return probe


@contextlib.contextmanager
def stopped(*processes):
    """The processes stopped (SIGSTOP) inside the block, and going on after it."""
    for process in processes:
        os.kill(process.pid, signal.SIGSTOP)
    try:
        yield
    finally:
        for process in processes:
            os.kill(process.pid, signal.SIGCONT)


def daemon(host):
    return host.daemons[1]


def bus(host):
    return host.daemons[0]


def check_answers(desktop, app, chat=None, dialog=None):
    """The chat window opens its About box on a click and closes it with Enter; the
    dialog takes a port typed into it."""
    if chat:
        about = timed("About box shown after the click", chat.open_about)
        timed("About box closed after Enter", about.close)
    if dialog:
        timed("port typed into the dialog", lambda: dialog.set_port("23456"))
        port = timed("port read back from the dialog", dialog.port_text)
        check(port == "23456", f"the port box reads {port!r}")


def exit_at_once(app, window):
    def exit_and_wait():
        window.exit()
        return app.wait_exit()
    check(timed(f"{app.process.name} ended after Exit", exit_and_wait) == 0,
          f"{app.process.name} did not end with code 0")
    check(len(said(app)) <= 1, f"{app.process.name} said more than one line about it: {said(app)}")


def said(app):
    """The program's own lines on its terminal."""
    return [line for line in app.process.output().splitlines() if line.startswith("vexlo-chat:")]


def start_server(desktop, binary, lan, port):
    app = desktop.launch(binary, "server", ["--server", f"--port={port}"], prefix=lan.a.prefix())
    dialog = app.login_dialog()
    dialog.activate()
    timed("server's dialog confirmed with Enter", lambda: desktop.key("Return"))
    chat = timed("server's chat window shown", app.chat_window)
    chat.wait_log_has(e2e.SERVER_STARTED)
    return app, chat


def connect_client(desktop, binary, lan, port, server, name="client"):
    app = desktop.launch(binary, name, prefix=lan.b.prefix())
    dialog = app.login_dialog()
    dialog.set_port(str(port))
    # The address may match a server in the list, which then opens; Enter connects
    # with what was typed either way.
    dialog.set_server_name(lan.a.address)
    desktop.key("Return")
    chat = app.chat_window()
    timed("arrival in the server's log", lambda: server.wait_log_has(e2e.admitted(lan.b.name, lan.b.address)))
    return app, chat


def stopped_before_start(binary, lan, desktop, port, of):
    """Daemons or buses (of) stopped before any copy starts."""
    with stopped(of(lan.a), of(lan.b)):
        server_app, server = start_server(desktop, binary, lan, port)
        check_answers(desktop, server_app, chat=server)
        watcher_app = desktop.launch(binary, "watcher", prefix=lan.b.prefix())
        watcher = timed("client's dialog shown", watcher_app.login_dialog)
        check_answers(desktop, watcher_app, dialog=watcher)
        client_app, client = connect_client(desktop, binary, lan, port, server)
        check_answers(desktop, server_app, chat=server)
        exit_at_once(watcher_app, watcher)
        client.exit()
        check(client_app.wait_exit() == 0, "the client copy did not end with code 0")
        server.wait_log_has(e2e.gone(lan.b.name, lan.b.address))
        # The daemon's silence is told once, after Avahi's own 25 s for an answer.
        line = timed("the server said it cannot announce", lambda: e2e.wait_until(
            lambda: said(server_app), timeout=45, what="a line from the server about Avahi"))
        check(len(line) == 1 and ("announce" in line[0] or "reach" in line[0]), f"the server said {line}")
    timed("server announced after SIGCONT",
          lambda: e2e.wait_until(announced(lan.b, port, busy=False), timeout=60, what="the server on host b"))
    with stopped(of(lan.a)):
        exit_at_once(server_app, server)


def daemon_in_chat(binary, lan, desktop, port):
    server_app, server = start_server(desktop, binary, lan, port)
    e2e.wait_until(announced(lan.b, port, busy=False), what="the free server on host b")
    # A dialog on host b lists the server, then its daemon stops: closing the dialog
    # asks the daemon to let go of what it found.
    watcher_app = desktop.launch(binary, "watcher", prefix=lan.b.prefix())
    watcher = watcher_app.login_dialog()
    watcher.open_server_list()
    desktop.key("Escape")
    with stopped(daemon(lan.b)):
        check_answers(desktop, watcher_app, dialog=watcher)
        exit_at_once(watcher_app, watcher)

    with stopped(daemon(lan.a)):
        # Admitting the client tells the daemon the server is busy.
        client_app, client = connect_client(desktop, binary, lan, port, server)
        check_answers(desktop, server_app, chat=server)
        client.send_with_ctrl_enter("你好")
        timed("message in the server's log", lambda: server.wait_log_has("你好"))
    timed("server announced busy after SIGCONT",
          lambda: e2e.wait_until(announced(lan.b, port, busy=True), timeout=60, what="the busy server on host b"))
    with stopped(daemon(lan.a)):
        client.exit()
        check(client_app.wait_exit() == 0, "the client copy did not end with code 0")
        server.wait_log_has(e2e.gone(lan.b.name, lan.b.address))
        check_answers(desktop, server_app, chat=server)
        exit_at_once(server_app, server)


def scenario(binary, variant):
    port = virtual_lan.scenario_port()
    with virtual_lan.VirtualLan() as lan, e2e.Desktop(f"lan_hangs_{variant}") as desktop:
        if variant == "daemon_at_start":
            stopped_before_start(binary, lan, desktop, port, daemon)
        elif variant == "bus":
            stopped_before_start(binary, lan, desktop, port, bus)
        elif variant == "daemon_in_chat":
            daemon_in_chat(binary, lan, desktop, port)
        else:
            raise e2e.E2EFailure(f"no variant {variant!r}")


if __name__ == "__main__":
    virtual_lan.run(scenario, budget=200)
