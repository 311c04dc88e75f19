#!/usr/bin/env python3
"""Every way the program can end, each in a world where something may hang. A server
copy keeps a transcript, announces itself through an Avahi daemon of the test's own,
has a peer admitted, and has shown a desktop notification for a message that arrived
while its window was behind another one. Then one of the conditions below is made,
another message arrives, and the copy is ended one of the ways below.

ways:        exit (the Exit button), close (the window manager's close, Alt+F4),
             sigterm, sighup, sigint (the signal sent to the process), x_killed (the X
             server killed, as a crashed display or a logout without a session manager)
conditions:  well (all is well), session_bus_stopped (the session bus stopped with
             SIGSTOP), avahi_stopped (the Avahi daemon stopped with SIGSTOP),
             disk_stalled (every fsync of the program takes 10 s, as on a disk or a
             network home folder that stalls: tests/support/stalleddisk.cpp)

Each run checks: the process ends within 3 s of the end's cause (a little more for
a busy machine's scheduling), with status 0 where the end was asked for (1 where the
display went away, as Qt ends the program then); its transcript holds every line the
log showed; the peer sees the connection end in order, not reset; and, where the bus
and the daemon answer, the bubble was taken down and the announcement withdrawn.

Runs in network and mount namespaces of its own: a virtual interface for the Avahi
daemon, a private /run for its system bus."""

import os
import signal
import subprocess
import time

import vexlo_e2e as e2e
from desktop_notifications import NotificationRecorder, go_behind
from vexlo_e2e import GBK, check, run, wait_until

# The program's own deadline for the end.
DEADLINE = 3.0
# What a busy machine may add between the cause and our seeing the process gone.
SCHEDULING = 1.0

WAYS = ("exit", "close", "sigterm", "sighup", "sigint", "x_killed")
CONDITIONS = ("well", "session_bus_stopped", "avahi_stopped", "disk_stalled")
# How long each fsync takes on the stalled disk.
STALL_SECONDS = 10


class PrivateAvahi:
    """A system bus and an Avahi daemon of this script's own, on a virtual interface of
    its private network: only this script's processes see them."""

    def __init__(self, desktop):
        # A veth pair whose other end is up and nowhere: multicast DNS goes nowhere else.
        subprocess.run(["ip", "link", "add", "vexlo0", "type", "veth", "peer", "name", "vexlo1"], check=True)
        subprocess.run(["ip", "link", "set", "vexlo1", "up"], check=True)
        subprocess.run(["ip", "link", "set", "vexlo0", "up"], check=True)
        subprocess.run(["ip", "addr", "add", "10.99.0.1/24", "dev", "vexlo0"], check=True)
        subprocess.run(["ip", "route", "add", "224.0.0.0/4", "dev", "vexlo0"], check=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755", "tmpfs", "/run"], check=True)
        os.makedirs("/run/dbus")
        os.makedirs("/run/avahi-daemon")

        def start(name, argv):
            process = e2e.Process(name, argv, os.environ.copy(), desktop.workdir)
            desktop.helpers.append(process)
            return process
        self.bus, self.daemon = e2e.start_system_bus_and_avahi(start, desktop.workdir, f"vexlo-end-{os.getpid()}",
                                                               "vexlo0")

    def announced_ports(self):
        result = subprocess.run(["avahi-browse", "--parsable", "--terminate", "--resolve", "--no-db-lookup",
                                 "_vexlo-chat._tcp"], capture_output=True, text=True, timeout=10)
        return {int(fields[8]) for fields in (line.split(";") for line in result.stdout.splitlines())
                if fields[0] == "=" and len(fields) >= 9}


def transcript_lines(folder):
    names = os.listdir(folder)
    check(len(names) == 1, f"one transcript was expected in {folder}, found {names}")
    with open(os.path.join(folder, names[0]), "rb") as file:
        return file.read().decode("utf-8").split("\n")[1:]


def check_transcript_and_peer(folder, shown, peer):
    """The transcript holds every line the log showed, and the peer saw the connection end
    in order, not reset."""
    transcript = transcript_lines(folder)
    check(holds_in_order(transcript, shown),
          "the transcript lacks lines the log showed.\nlog:\n" + "\n".join(shown) +
          "\ntranscript:\n" + "\n".join(transcript))
    _, how = peer.receive_until_end()
    check(how == "end", f"the peer's connection was {how}, not ended in order")
    peer.close()


def holds_in_order(transcript, shown):
    """Whether every line of the log is in the transcript, in order (however the file
    marks whose line each is)."""
    at = 0
    for line in shown:
        while at < len(transcript) and line.strip() != transcript[at].strip():
            at += 1
        if at == len(transcript):
            return False
        at += 1
    return True


def scenario(binary, way, condition, recorder_binary, stalled_disk):
    check(way in WAYS and condition in CONDITIONS, f"unknown variant {way} {condition}")
    e2e.run_in_private_network()
    with e2e.Desktop(f"orderly_end_{way}_{condition}") as desktop:
        avahi = PrivateAvahi(desktop)
        session_bus = desktop.start_session_bus()
        recorder = NotificationRecorder(desktop, recorder_binary)
        folder = os.path.join(desktop.workdir, "transcripts")
        stall = ["env", f"LD_PRELOAD={stalled_disk}", f"VEXLO_STALL_SECONDS={STALL_SECONDS}"]
        app, chat, port = desktop.start_server_from_command_line(
            binary, args=[f"--transcript={folder}"], prefix=stall if condition == "disk_stalled" else ())
        chat.wait_log_has(e2e.SERVER_STARTED)
        wait_until(lambda: port in avahi.announced_ports(), what="the announcement")

        # Made before anything asks the daemon or the bus: the peer's arrival changes
        # the announcement, and the first bubble connects to the session bus.
        if condition == "session_bus_stopped":
            session_bus.popen.send_signal(signal.SIGSTOP)
        elif condition == "avahi_stopped":
            avahi.daemon.popen.send_signal(signal.SIGSTOP)
        bus_answers = condition != "session_bus_stopped"
        try:
            peer = e2e.RawPeer(port)
            chat.wait_log_has("已经登录到此服务器")
            peer.send("一，窗口在前".encode(GBK))
            chat.wait_log_has("一，窗口在前")
            # A message behind another window: the notifier turns to the bus.
            other = go_behind(desktop)
            peer.send("二，窗口在后".encode(GBK))
            if bus_answers:
                recorder.wait_notify(1)
            shown = chat.wait_log_has("二，窗口在后").rstrip("\n").split("\n")
            last_words = None
            if bus_answers:
                # A bubble on screen when the end comes.
                go_behind(desktop, other)
                last_words = "三，气泡还在"
                peer.send(last_words.encode(GBK))
                bubble = recorder.wait_notify(2)

            started = time.monotonic()
            if way == "exit":
                chat.exit()
            elif way == "close":
                chat.activate()
                desktop.key("alt+F4")
            elif way == "x_killed":
                xvfb = next(helper for helper in desktop.helpers if helper.name.startswith("Xvfb"))
                xvfb.popen.send_signal(signal.SIGKILL)
            else:
                app.process.popen.send_signal(getattr(signal, way.upper()))
            code = app.process.wait_exit(DEADLINE + SCHEDULING + 5)
            took = time.monotonic() - started
        finally:
            for process in (session_bus, avahi.daemon):
                process.popen.send_signal(signal.SIGCONT)
        print(f"  {way}, {condition}: ended with {code} after {took:.2f} s")
        check(took <= DEADLINE + SCHEDULING, f"the program took {took:.1f} s to end")
        if condition == "disk_stalled":
            # The transcript's last sync was still waiting on the disk, and the end gave
            # it the background threads' time before it went without it.
            check(took >= 1.5, f"the program ended after {took:.1f} s: the disk's stall did not hold its sync")

        e2e.check_not_ended_by_watchdog(app.process, code)
        check(code == (1 if way == "x_killed" else 0), f"the program ended with status {code}")

        if last_words:
            shown.append(last_words)
        check_transcript_and_peer(folder, shown, peer)
        if last_words:
            wait_until(lambda: {"call": "CloseNotification", "id": bubble["id"]} in recorder.calls(),
                       what="the bubble to be taken down")
        if condition != "avahi_stopped":
            wait_until(lambda: port not in avahi.announced_ports(), what="the announcement to be withdrawn")


if __name__ == "__main__":
    run(scenario, budget=90)
