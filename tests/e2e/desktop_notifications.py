#!/usr/bin/env python3
"""Desktop notifications of a server copy whose chat window is behind another program's
window, on a session bus of the test's own. One variant a run:

recorded    With a notification service that records what it is asked (tests/support):
            a message read in the active window asks for nothing; the messages that
            arrive behind make one bubble, replaced by each later one and counting them,
            with the program's name, icon and desktop entry, the peer's markup escaped;
            activating the window takes the bubble down; clicking the next bubble
            brings the chat window forward with the focus in the input box.
off         The same with --notify=off: the service is asked nothing.
frozen_bus  The bus stops answering (SIGSTOP) while the program runs: a message that
            arrives behind still shows, the window still works, and Exit still ends the
            program at once with code 0.
dunst       With dunst, a real notification daemon: the bubble shows the peer's markup
            as typed, and dunstctl's click on it brings the chat window forward.

The server copy is started from the command line with its role and port filled in, so
a single Enter in the dialog starts it."""

import json
import os
import shutil
import signal
import subprocess
import sys
import time

import vexlo_e2e as e2e
from vexlo_e2e import GBK, check, run, wait_until

# Qt on X11 counts its window as inactive only a while (400 ms) after another window
# has become the active one.
QT_DEACTIVATION = 1.0

MARKUP = "<b>粗体</b> &amp; <a href='http://example.invalid/'>链接</a>\r\n第二行\x07"
MARKUP_ESCAPED = "&lt;b&gt;粗体&lt;/b&gt; &amp;amp; &lt;a href='http://example.invalid/'&gt;链接&lt;/a&gt; 第二行"


class NotificationRecorder:
    """The recording notification service of tests/support, on the desktop's session bus."""

    def __init__(self, desktop, binary):
        self.process = e2e.Process("notifications", [binary, desktop.env["DBUS_SESSION_BUS_ADDRESS"]],
                                   desktop.env, desktop.workdir, stdin=subprocess.PIPE)
        desktop.helpers.append(self.process)
        wait_until(lambda: {"call": "ready"} in self._lines(), what="the notification service to start")

    def _lines(self):
        return [json.loads(line) for line in self.process.output().splitlines() if line.startswith("{")]

    def calls(self):
        """Every call the service has taken, in order."""
        return [line for line in self._lines() if line["call"] != "ready"]

    def notifies(self):
        return [call for call in self.calls() if call["call"] == "Notify"]

    def wait_notify(self, count):
        """The count-th Notify, once the service has answered it."""
        return wait_until(lambda: len(self.notifies()) >= count and self.notifies()[count - 1],
                          what=f"Notify number {count}")

    def click(self, notification_id):
        self.process.popen.stdin.write(f"click {notification_id}\n".encode())
        self.process.popen.stdin.flush()


def start_server(desktop, binary, args=()):
    """A server copy with a raw peer admitted, its chat window in front."""
    app, chat, port = desktop.start_server_from_command_line(binary, args=args)
    return app, chat, chat.admit_raw_peer(port)


def go_behind(desktop, other=None):
    """Makes another program's window the active one."""
    if other is None:
        other = desktop.open_other_window()
    else:
        desktop.xdotool("windowactivate", "--sync", other)
        wait_until(lambda: desktop.active_window() == other, timeout=5, what="the other window to become active")
    time.sleep(QT_DEACTIVATION)
    return other


def reply_goes_out(desktop, peer):
    """What is typed now lands in the input box: Ctrl+Enter sends it."""
    desktop.type_text("回复")
    desktop.ctrl_enter()
    check(peer.receive_exactly(len("回复".encode(GBK))) == "回复".encode(GBK),
          "the typed reply did not go out: the focus was not in the input box")


def end(app, chat):
    chat.exit()
    check(app.wait_exit(timeout=10) == 0, "the server copy did not end with code 0 at once")
    complaints = [line for line in app.process.output().splitlines() if "desktop notifications" in line]
    return complaints


def recorded(binary, recorder_binary):
    sender = e2e.loopback_host_name() or "127.0.0.1"
    with e2e.Desktop("notifications_recorded") as desktop:
        desktop.start_session_bus()
        service = NotificationRecorder(desktop, recorder_binary)
        app, chat, peer = start_server(desktop, binary)
        try:
            # Read in the active window: the first bubble below is the first call and
            # counts one message.
            peer.send("看得见".encode(GBK))
            chat.wait_log_has("看得见")

            other = go_behind(desktop)
            peer.send(MARKUP.encode(GBK))
            first = service.wait_notify(1)
            expected = {"call": "Notify", "app_name": "Vexlo在线聊天", "replaces_id": 0, "app_icon": "vexlo-chat",
                        "summary": f"从 {sender} 发来消息", "body": MARKUP_ESCAPED,
                        "actions": ["default", "打开聊天窗口"],
                        "hints": {"desktop-entry": "vexlo-chat", "category": "im.received"},
                        "expire_timeout": -1, "id": first["id"]}
            check(first == expected, f"the first Notify was\n{first}\nexpected\n{expected}")
            check(service.calls()[0] == {"call": "GetCapabilities"}, f"calls: {service.calls()}")
            for count in (2, 3):
                peer.send(f"第 {count} 条".encode(GBK))
                call = service.wait_notify(count)
                check((call["replaces_id"], call["id"], call["summary"], call["body"]) ==
                      (first["id"], first["id"], f"从 {sender} 发来 {count} 条消息", f"第 {count} 条"),
                      f"Notify number {count} did not replace the bubble: {call}")
            check(desktop.active_window() == other, "a bubble took the focus")

            # The user switches to the chat window: the bubble goes.
            chat.activate()
            wait_until(lambda: {"call": "CloseNotification", "id": first["id"]} in service.calls(),
                       what="CloseNotification of the bubble")

            # The next message behind has a bubble of its own; clicking it brings the
            # chat window forward, ready for a reply.
            go_behind(desktop, other)
            peer.send("再来".encode(GBK))
            fourth = service.wait_notify(4)
            check((fourth["replaces_id"], fourth["summary"]) == (0, f"从 {sender} 发来消息"),
                  f"the bubble after the activation: {fourth}")
            service.click(fourth["id"])
            wait_until(lambda: desktop.active_window() == chat.wid, timeout=10,
                       what="the chat window to become active")
            reply_goes_out(desktop, peer)
        finally:
            peer.close()
        complaints = end(app, chat)
        check(not complaints, f"the program complained: {complaints}")


def notify_off(binary, recorder_binary):
    with e2e.Desktop("notifications_off") as desktop:
        desktop.start_session_bus()
        service = NotificationRecorder(desktop, recorder_binary)
        app, chat, peer = start_server(desktop, binary, ["--notify=off"])
        try:
            go_behind(desktop)
            peer.send("不通知".encode(GBK))
            # As long again as a bubble takes in the recorded variant, and more.
            time.sleep(2.0)
            check(service.calls() == [], f"the service was asked: {service.calls()}")
            chat.wait_log_has("不通知")
        finally:
            peer.close()
        end(app, chat)


def frozen_bus(binary, recorder_binary):
    with e2e.Desktop("notifications_frozen_bus") as desktop:
        bus = desktop.start_session_bus()
        NotificationRecorder(desktop, recorder_binary)
        app, chat, peer = start_server(desktop, binary)
        os.kill(bus.pid, signal.SIGSTOP)
        try:
            go_behind(desktop)
            peer.send("冻结".encode(GBK))
            chat.wait_log_has("冻结")
            chat.send_with_ctrl_enter("还在")
            check(peer.receive_exactly(len("还在".encode(GBK))) == "还在".encode(GBK), "Send did not go out")
            # The notifier's thread waits for the bus, and would hold up the end.
            started = time.monotonic()
            end(app, chat)
            print(f"  Exit ended the program after {time.monotonic() - started:.1f} s")
        finally:
            os.kill(bus.pid, signal.SIGCONT)
            peer.close()


def dunst(binary, _recorder_binary):
    missing = [tool for tool in ("dunst", "dunstctl") if not shutil.which(tool)]
    check(not missing, f"missing {', '.join(missing)} (Debian package dunst); the README test command installs it")
    sender = e2e.loopback_host_name() or "127.0.0.1"
    with e2e.Desktop("notifications_dunst") as desktop:
        desktop.start_session_bus()
        daemon = e2e.Process("dunst", ["dunst"], desktop.env, desktop.workdir)
        desktop.helpers.append(daemon)

        def dunstctl(*args):
            return desktop._run(["dunstctl", *args], check_rc=False).strip()
        wait_until(lambda: dunstctl("is-paused") == "false", what="dunst to take the bus")

        app, chat, peer = start_server(desktop, binary)
        try:
            go_behind(desktop)
            peer.send(MARKUP.encode(GBK))
            wait_until(lambda: dunstctl("count", "displayed") == "1", what="dunst to show a bubble")
            dunstctl("action", "0")
            wait_until(lambda: desktop.active_window() == chat.wid, timeout=10,
                       what="the chat window to become active")
            reply_goes_out(desktop, peer)
            wait_until(lambda: dunstctl("count", "displayed") == "0", what="the bubble to go")
        finally:
            peer.close()
        history = json.loads(desktop._run(["dunstctl", "history"]))["data"][0]
        check(len(history) == 1, f"dunst showed {len(history)} bubbles")
        shown = {key: value["data"] for key, value in history[0].items()}
        check((shown["appname"], shown["summary"], shown["category"], shown["body"]) ==
              ("Vexlo在线聊天", f"从 {sender} 发来消息", "im.received", MARKUP_ESCAPED), f"dunst showed {shown}")
        # What dunst draws is its markup of summary and body: the peer's tags are text there.
        check("<b>粗体" not in shown["message"] and MARKUP_ESCAPED in shown["message"],
              f"the peer's markup formats the bubble: {shown['message']!r}")
        end(app, chat)


VARIANTS = {"recorded": recorded, "off": notify_off, "frozen_bus": frozen_bus, "dunst": dunst}


def scenario(binary, variant, recorder_binary):
    missing = [tool for tool in ("dbus-daemon",) if not shutil.which(tool)]
    check(not missing, "missing dbus-daemon (Debian package dbus); the README test command installs it")
    VARIANTS[variant](binary, os.path.abspath(recorder_binary))


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[2] not in VARIANTS:
        print(f"usage: {sys.argv[0]} <vexlo-chat> {{{','.join(VARIANTS)}}} <recording_notification_service>",
              file=sys.stderr)
        sys.exit(2)
    run(scenario)
