#!/usr/bin/env python3
"""Two computers on a virtual LAN, each with its own Avahi daemon: a server copy on the
first announces itself (and one started with --no-announce does not), and a client
copy on the second finds it in its connection dialog. Down then Enter in the server name box takes the server (its address and port
fill the boxes), Enter again connects, and the server's log shows the arrival. The
second computer sees the server busy while the client is admitted, and once the
server copy has ended, the server leaves the list of a dialog that is open there.

Skipped (exit code 77) only where no network namespaces can be made: not as root."""

import virtual_lan
import vexlo_e2e as e2e
from vexlo_e2e import check


def announced(host, port, busy):
    """A probe: the host's Avahi sees exactly one server on port, busy or free."""
    def probe():
        found = host.browse()
        return found if (found and len(found) == 1 and found[0][2] == port and
                         f"busy={1 if busy else 0}" in found[0][3]) else None
    return probe


def scenario(binary):
    port = virtual_lan.scenario_port()
    with virtual_lan.VirtualLan() as lan, e2e.Desktop("lan_discovery") as desktop:
        # A server told not to announce itself, started first: by the time host b sees
        # the other one, it would have seen this one too.
        quiet_app = desktop.launch(binary, "quiet-server", ["--server", f"--port={port + 1}", "--no-announce"],
                                   prefix=lan.a.prefix())
        quiet_app.login_dialog().connect()
        quiet = quiet_app.chat_window()
        quiet.wait_log_has(e2e.SERVER_STARTED)

        server_app, server = desktop.serve(binary, port, prefix=lan.a.prefix())
        # Exactly one server: the quiet one is not announced.
        name, address, _, _ = e2e.wait_until(announced(lan.b, port, busy=False), what="the free server on host b")[0]
        check(address == lan.a.address, f"host b resolved the server to {address}, not {lan.a.address}")
        check(lan.a.name in name, f"the instance name {name!r} does not name the server's host {lan.a.name}")

        client_app = desktop.launch(binary, "client", prefix=lan.b.prefix())
        dialog = client_app.login_dialog()
        dialog.open_server_list()
        desktop.key("Return")
        check(not client_app.popup_windows(), "Enter on the list left it open")
        check(client_app.find_window(e2e.LOGIN_TITLE), "Enter on the list closed the dialog")
        virtual_lan.check_server_taken(dialog, lan.a, port)
        dialog.click(*dialog.TXT_SERVER)
        desktop.key("Return")
        client = client_app.chat_window()
        server.wait_log_has(e2e.admitted(lan.b.name, lan.b.address))
        e2e.wait_until(announced(lan.b, port, busy=True), what="host b to see the server busy")

        # A dialog open on host b loses the server when the server copy ends.
        watcher_app = desktop.launch(binary, "watcher", prefix=lan.b.prefix())
        watcher = watcher_app.login_dialog()
        watcher.open_server_list()
        desktop.key("Escape")
        e2e.exit_each((server, server_app))
        e2e.wait_until(lambda: lan.b.browse(resolve=False) == [], what="the server to leave host b's Avahi")
        e2e.wait_until(lambda: not watcher.server_list_opens(), what="the server to leave the watcher's list")

        e2e.exit_each((watcher, watcher_app), (quiet, quiet_app), (client, client_app))


if __name__ == "__main__":
    virtual_lan.run(scenario, budget=100)
