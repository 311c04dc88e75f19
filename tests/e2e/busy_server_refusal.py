#!/usr/bin/env python3
"""A server copy with a client admitted turns a second client away: the rival receives
exactly the code page 936 refusal text and then the end of the connection, the log
shows the refusal and the rival's departure, and the admitted client goes on
exchanging messages in both directions."""

import vexlo_e2e as e2e
from vexlo_e2e import check, run


def raw_rival(desktop, port):
    """A rival that connects and reads to the end; returns what it received."""
    rival = e2e.RawPeer(port)
    try:
        received, how = rival.receive_until_end()
    finally:
        rival.close()
    check(how == "end", "the rival's connection was reset instead of closed")
    return received


def turns_rivals_away(desktop, binary, form=e2e.C_LOCALE_STAMPS, rivals=(raw_rival,)):
    """The scenario with the program given (a Linux binary or one that runs through
    another program), the form of its timestamps, and the rivals, each a function of the
    desktop and the port that connects one and returns the bytes it received."""
    host = e2e.loopback_host_name()
    dates = e2e.DateWindow(form)
    app, server = desktop.serve(binary, e2e.free_port())
    admitted = e2e.RawPeer(server.port)
    try:
        server.wait_log_has(e2e.admitted(host, "127.0.0.1"))
        log = [e2e.WELCOME, e2e.SERVER_STARTED, e2e.admitted(host, "127.0.0.1")]
        for rival in rivals:
            received = rival(desktop, server.port)
            check(received == e2e.REFUSAL.encode(e2e.GBK),
                  f"the rival received {received!r}, not the refusal text in code page 936")
            log += [e2e.refused(host, "127.0.0.1"), e2e.gone(host, "127.0.0.1")]
            server.wait_log(lambda text: text.endswith("\n".join(log) + "\n"), what="the rival's departure")

        # The admitted client is still the one the server talks to.
        admitted.send("还在线吗? still here".encode(e2e.GBK))
        server.wait_log_has("还在线吗? still here")
        answer = "在，still admitted"
        server.send_with_button(answer)
        wire = answer.encode(e2e.GBK)
        check(admitted.receive_exactly(len(wire)) == wire, "the admitted client got other bytes")

        e2e.check_log(server.read_log(), log + [
            e2e.from_client_header(host), "还在线吗? still here", "",
            e2e.OWN_HEADER, answer, "",
        ], dates.now(), "server log", form)
    finally:
        admitted.close()

    # The admitted client's own departure comes last.
    departure = e2e.gone(host, "127.0.0.1") + "\n"
    server.wait_log(lambda log: log.endswith("\n\n" + departure), what="the admitted client's departure")
    server.exit()
    check(app.wait_exit() == 0, "the server copy did not end with code 0")


def scenario(binary):
    with e2e.Desktop("busy_server_refusal") as desktop:
        turns_rivals_away(desktop, binary)


if __name__ == "__main__":
    run(scenario)
