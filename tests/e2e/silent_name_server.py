#!/usr/bin/env python3
"""On a network whose name server never answers (a firewall that drops DNS): a client
from an address without a name in the hosts file is shown as arrived once the program
stops waiting for its name, with an empty host, and its messages appear as they come;
the server's Send goes out at once; and Exit, while a peer's name or (in a client copy)
the server's name is still being asked for, ends the program at once with code 0.

Runs in network and mount namespaces of its own, with a name server on its own
loopback that reads every query and answers none."""

import time

import vexlo_e2e as e2e
from vexlo_e2e import check, run

# The program stops waiting for a peer's name 1.5 s after the connection. Reading the
# log back through the clipboard takes a while; a lookup that the window waited for
# would take 10 s (the resolver's two tries of 5 s), so anything under that shows the
# difference.
ARRIVAL_LIMIT = 6.0
# Messages, a Send and Exit: at once, give or take a busy machine.
AT_ONCE = 4.0

CLIENT = "127.0.0.2"
RIVAL = "127.0.0.3"


def timed(what, action, limit):
    started = time.monotonic()
    result = action()
    took = time.monotonic() - started
    print(f"  {what}: {took:.2f} s")
    check(took <= limit, f"{what} took {took:.1f} s, more than {limit:.0f} s")
    return result


def scenario(binary):
    dns = e2e.SilentNameServer()
    dates = e2e.DateWindow()
    with e2e.Desktop("silent_name_server") as desktop:
        port = e2e.free_port()
        app = desktop.start_server(binary, port)
        server = app.chat_window()
        server.wait_log_has(e2e.SERVER_STARTED)

        client = e2e.RawPeer(port, source=CLIENT)
        rival = None
        try:
            timed("the arrival", lambda: server.wait_log_has(e2e.admitted("", CLIENT), timeout=ARRIVAL_LIMIT),
                  ARRIVAL_LIMIT)
            check(dns.asked_for_address(CLIENT), "the program did not ask the name server for the client's name")

            messages = ["第一句 first", "second, right after"]
            for text in messages:
                client.send(text.encode(e2e.GBK))
                timed(f"the message {text!r}", lambda: server.wait_log_has(text, timeout=AT_ONCE), AT_ONCE)

            reply = "回复 reply"
            wire = reply.encode(e2e.GBK)
            received = timed("a Send to reach the client",
                             lambda: (server.send_with_button(reply), client.receive_exactly(len(wire)))[1],
                             AT_ONCE)
            check(received == wire, f"the client received {received!r}")

            log = [e2e.WELCOME, e2e.SERVER_STARTED, e2e.admitted("", CLIENT)]
            for text in messages:
                log += [e2e.from_client_header(""), text, ""]
            log += [e2e.OWN_HEADER, reply, ""]
            e2e.check_log(server.wait_log(lambda text: reply in text), log, dates.now(), "server log")

            # A rival gets the whole refusal at once, while its name is asked for.
            rival = e2e.RawPeer(port, source=RIVAL)
            refusal, how = rival.receive_until_end()
            check(refusal == e2e.REFUSAL.encode(e2e.GBK) and how == "end",
                  f"the rival received {refusal!r}, then {how}")
            e2e.wait_until(lambda: dns.asked_for_address(RIVAL), what="the rival's name to be asked for")
        finally:
            client.close()
            if rival:
                rival.close()

        code = timed("Exit with a peer's name pending", lambda: (server.exit(), app.wait_exit(AT_ONCE + 6))[1],
                     AT_ONCE)
        check(code == 0, f"the server copy ended with code {code}")

        # A client copy whose server's name is being asked for.
        app = desktop.launch(binary, "client")
        dialog = app.login_dialog()
        dialog.set_port(str(port))
        dialog.set_server_name("vexlo-server.lan")
        dialog.connect()
        chat = app.chat_window()
        e2e.wait_until(lambda: dns.asked("vexlo-server.lan"), what="the server's name to be asked for")
        code = timed("Exit with the server's name pending", lambda: (chat.exit(), app.wait_exit(AT_ONCE + 6))[1],
                     AT_ONCE)
        check(code == 0, f"the client copy ended with code {code}")


if __name__ == "__main__":
    e2e.run_in_private_network()
    run(scenario, budget=100)
