#!/usr/bin/env python3
"""A virtual LAN flooded with 1,100 announcements of made-up servers, more than a
client keeps: a real server that starts afterwards is still offered when its name is
typed into a client's server name box, and taking it fills in its address and port.

Skipped (exit code 77) only where no network namespaces can be made: not as root."""

import os
import subprocess
import sys

import virtual_lan
import vexlo_e2e as e2e

FLOOD = 1100


def scenario(binary):
    port = virtual_lan.scenario_port()
    flooder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mdns_flood.py")
    with virtual_lan.VirtualLan() as lan, e2e.Desktop("lan_flood") as desktop:
        subprocess.run(lan.a.prefix() + [sys.executable, flooder, lan.a.address, str(FLOOD)], check=True,
                       timeout=60)

        def flood_seen():
            found = lan.b.browse(resolve=False)
            return found is not None and len(found) >= FLOOD
        e2e.wait_until(flood_seen, timeout=30, what=f"host b to see the {FLOOD} announcements")

        # The client is browsing, and has all it keeps, before the real server comes.
        client_app = desktop.launch(binary, "client", prefix=lan.b.prefix())
        dialog = client_app.login_dialog()
        dialog.open_server_list()
        desktop.key("Escape")
        # Until the list has closed it lies over the dialogs' common centred spot, where
        # the server's dialog is about to be clicked.
        e2e.wait_until(lambda: not client_app.popup_windows(), what="the server list to close")

        server_app, server = desktop.serve(binary, port, prefix=lan.a.prefix())

        def server_seen():
            found = lan.b.browse(resolve=False)
            return found is not None and any(lan.a.name in entry[0] for entry in found)
        e2e.wait_until(server_seen, timeout=30, what="host b to see the real server")

        # Pasted as one edit: typed key by key, its first letters match the made-up
        # servers, and the completer's own list opens over the box and takes the keys.
        dialog.click(*dialog.TXT_SERVER)
        desktop.key("ctrl+a", "BackSpace")
        desktop.set_clipboard(lan.a.name)
        desktop.key("ctrl+v")
        dialog.open_server_list(timeout=30)
        desktop.key("Return")
        virtual_lan.check_server_taken(dialog, lan.a, port)

        e2e.exit_each((dialog, client_app), (server, server_app))


if __name__ == "__main__":
    virtual_lan.run(scenario, budget=150)
