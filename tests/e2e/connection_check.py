#!/usr/bin/env python3
"""Two computers on a virtual LAN, and one fault between them at a time: the connection
check names the cause within 10 seconds, in the terminal and in the chat window.

Host a may run a server copy; host b runs the client side. For each fault, first
`vexlo-chat --check HOST:PORT` on host b, without a display (DISPLAY unset): its lines
come as it goes, one of them names the cause, and it ends with exit status 0 when a
server answered, 1 otherwise. Then a client copy on host b connects to the same place
the way a person does: where that fails, the two boxes come and are closed, and the
log's line names the cause in plain words (for a refused and for a dropped connection it
is checked word for word); then "连接诊断…" from the log's context menu opens the
check's window, which names the cause in its turn.

The faults (the argument after the binary): nothing listening; a firewall rule on the
server's host that drops the port; the server announced on another port than the one
tried; a name that does not resolve (host b's name server, a fake one on its loopback,
knows no name); an address on none of host b's networks; a server in use; all well;
host b's system bus stopped (SIGSTOP), where Avahi's client library and the check's own
questions to firewalld both wait for ever on the bus; and host b's Avahi daemon stopped
while a firewalld that never answers owns its name on the bus. In the last two the
check still ends within its 10 seconds, in the terminal and in the window, and the
summary's time is the process's: --check ends as soon as it has printed it.

Skipped (exit code 77) only where no network namespaces can be made: not as root."""

import os
import signal
import subprocess
import sys
import threading
import time

import virtual_lan
import vexlo_e2e as e2e
from vexlo_e2e import check

# How long the program may take to name the cause, as it promises.
PROMISED = 10.0

FAULTS = ("nothing_listening", "firewall_drops", "other_port", "name_unknown", "other_network", "busy_server",
          "all_well", "system_bus_stopped", "services_silent")

# A fake firewalld: owns firewalld's name on host b's system bus and never reads a
# message, so every question to it goes unanswered. Debian's own Python, which has
# python3-dbus.
SYSTEM_PYTHON = "/usr/bin/python3"
SILENT_FIREWALLD = """import dbus, sys, time
bus = dbus.SystemBus()
bus.request_name("org.fedoraproject.FirewallD1", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
print("silent-firewalld-ready", flush=True)
time.sleep(600)
"""

# An address of TEST-NET-2 (RFC 5737), on none of the LAN's subnets; host b has no route
# that leads anywhere from its namespace, so nothing is ever sent towards it.
ELSEWHERE = "198.51.100.77"


def log_line(target, address, port, cause):
    where = target if target == address else f"{target} ({address})"
    return f"无法连接 {where} 的端口 {port}：{cause}右键单击聊天记录，选择“连接诊断…”查看详情。"


def plan(fault, lan, port):
    """What the fault needs: where the client goes, what --check and the window must
    say, the exit status, and the log's line after a failed connection (None: not
    checked word for word, "" : no failure at all)."""
    a = lan.a
    unknown = f"no-such-host-{os.getpid()}.example"
    plans = {
        "nothing_listening": dict(
            target=a.name, port=port, exit=1,
            terminal=f"{a.name} ({a.address}) refused the connection on port {port}: nothing listens there: the "
                     "server copy is not started, or the ports differ.",
            window=f"{a.name} ({a.address}) 拒绝了端口 {port} 上的连接：那里没有程序在等待连接",
            line=log_line(a.name, a.address, port, "对方拒绝了连接，可能是服务端没有启动，或者双方的端口不一致。")),
        "firewall_drops": dict(
            target=a.name, port=port, exit=1,
            terminal=f"{a.name} ({a.address}) did not answer on port {port} within 4 s: a firewall drops it, or "
                     "the Wi-Fi keeps devices apart.",
            window=f"{a.name} ({a.address}) 的端口 {port} 在 4 秒内没有回应：可能被防火墙拦截",
            line=log_line(a.name, a.address, port, "对方没有回应，可能被防火墙拦截。")),
        "other_port": dict(
            target=a.name, port=port, exit=1,
            terminal=f"{a.name} listens on {port + 1}; you tried {port}. Use port {port + 1}.",
            window=f"{a.name} 在端口 {port + 1} 上等待连接，而你尝试的是 {port}。请改用端口 {port + 1}。",
            line=None),
        "name_unknown": dict(
            target=unknown, port=port, exit=1,
            terminal=f"{unknown} does not resolve: the name server knows no such name.",
            window=f"无法解析 {unknown}：名称服务器说没有这个名称。",
            line=None),
        "other_network": dict(
            target=ELSEWHERE, port=port, exit=1,
            terminal=f"{ELSEWHERE} is on none of this computer's subnets: another network: routers or a VPN in "
                     "between",
            window=f"{ELSEWHERE} 不在本机的任何子网中：属于另一个网络，中间隔着路由器或 VPN",
            line=None),
        "busy_server": dict(
            target=a.name, port=port, exit=0,
            terminal=f"{a.name} ({a.address}) port {port} is a server copy in use: it answered "
                     f"\"{e2e.REFUSAL}\" and closed the connection.",
            window=f"{a.name} ({a.address}) 的端口 {port} 是一份正在使用中的服务端",
            line=""),
        "all_well": dict(
            target=a.name, port=port, exit=0,
            terminal=f"{a.name} ({a.address}) accepted a connection on port {port} and sent nothing for 1 s, as a "
                     "free server copy does: the connection works",
            # The client copy is connected by then: its connection is the answer.
            window=f"本程序现在已经连接到 {a.name} ({a.address}) 的端口 {port}",
            line=""),
        # The findings of the firewall and of the LAN come last, once their time is over.
        "system_bus_stopped": dict(
            target=a.name, port=port, exit=1,
            terminal="could not ask firewalld: org.freedesktop.DBus on the system bus did not answer within 2 s",
            window="无法查看局域网中公布的服务端：Avahi 守护进程没有运行或没有回应",
            line=None),
        "services_silent": dict(
            target=a.name, port=port, exit=1,
            terminal="could not ask firewalld: org.fedoraproject.FirewallD1 on the system bus did not answer within 2 s",
            window="无法询问 firewalld：系统总线上的 org.fedoraproject.FirewallD1 在 2 秒内没有应答",
            line=None),
    }
    return plans[fault]


def start_server(desktop, binary, lan, port):
    app = desktop.launch(binary, "server", ["--server", f"--port={port}"], prefix=lan.a.prefix())
    app.login_dialog().activate()
    desktop.key("Return")
    server = app.chat_window()
    server.wait_log_has(e2e.SERVER_STARTED)
    return app, server


def announced_on(host, port):
    def probe():
        found = host.browse()
        return found and any(entry[2] == port for entry in found)
    return probe


def run_check(desktop, binary, lan, target, port, expected):
    """Runs --check on host b without a display; returns (seconds until the expected
    line, seconds in all, exit status, output). One that has not ended a few seconds
    after its promise is killed and fails."""
    env = {key: value for key, value in desktop.env.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    started = time.monotonic()
    process = subprocess.Popen(lan.b.prefix() + [binary, "--check", f"{target}:{port}"], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    named = None
    lines = []

    def read():
        nonlocal named
        for line in process.stdout:
            lines.append(line.rstrip("\n"))
            if named is None and expected in line:
                named = time.monotonic() - started
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        status = process.wait(timeout=PROMISED + 5)
    except subprocess.TimeoutExpired:
        status = None
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    took = time.monotonic() - started
    reader.join(timeout=5)
    output = "\n".join(lines)
    check(status is not None, f"--check still ran after {PROMISED + 5:.0f} s; it said:\n{output}")
    check(named is not None, f"--check never said {expected!r}; it said:\n{output}\n{process.stderr.read()}")
    return named, took, status, output


def scenario(binary, fault):
    check(fault in FAULTS, f"no fault {fault!r}; the faults are {', '.join(FAULTS)}")
    port = virtual_lan.scenario_port()
    with virtual_lan.VirtualLan() as lan, e2e.Desktop(f"connection_check_{fault}") as desktop:
        want = plan(fault, lan, port)
        holder = None
        if fault in ("firewall_drops", "other_port", "busy_server", "all_well"):
            server_app, server = start_server(desktop, binary, lan, port + 1 if fault == "other_port" else port)
            e2e.wait_until(announced_on(lan.b, port + 1 if fault == "other_port" else port),
                           what="host b to see the server announced")
        if fault == "firewall_drops":
            # The server's own host drops the port, as a firewall there would.
            for rule in (["add", "table", "inet", "vexlo"],
                         ["add", "chain", "inet", "vexlo", "input", "{ type filter hook input priority 0 ; }"],
                         ["add", "rule", "inet", "vexlo", "input", "tcp", "dport", str(port), "drop"]):
                virtual_lan._run(["ip", "netns", "exec", lan.a.name, "nft", *rule])
            # The client copy gives up the way the system does; a shorter wait than the
            # two minutes of the default, for the test's sake.
            virtual_lan._run(["ip", "netns", "exec", lan.b.name, "sysctl", "-qw", "net.ipv4.tcp_syn_retries=2"])
        if fault == "busy_server":
            holder = lan.spawn("admitted-client", lan.a.prefix() + [
                sys.executable, "-c", "import socket, sys, time\n"
                "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                "time.sleep(600)", str(port)])
            server.wait_log_has("已经登录到此服务器")
        if fault == "services_silent":
            firewalld = lan.spawn("silent-firewalld", lan.b.prefix() + [SYSTEM_PYTHON, "-c", SILENT_FIREWALLD])
            e2e.wait_until(lambda: "silent-firewalld-ready" in firewalld.output(), what="the silent firewalld")
            os.kill(lan.b.daemons[1].pid, signal.SIGSTOP)  # host b's Avahi daemon
        if fault == "system_bus_stopped":
            os.kill(lan.b.daemons[0].pid, signal.SIGSTOP)  # host b's system bus
        if fault == "name_unknown":
            dns = lan.spawn("fake-dns", lan.b.prefix() + [
                sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_dns.py"),
                "127.0.0.1"])
            e2e.wait_until(lambda: "fake-dns-ready" in dns.output(), what="the fake name server")

        # In the terminal. With the system bus stopped, Avahi's client library waits inside
        # libdbus, whose locks are the whole process's, while the check asks firewalld;
        # either may come first, so the check runs a few times.
        for _ in range(3 if fault == "system_bus_stopped" else 1):
            named, took, status, output = run_check(desktop, binary, lan, want["target"], want["port"],
                                                    want["terminal"])
            check(status == want["exit"], f"--check ended with {status}, not {want['exit']}:\n{output}")
            check(took < PROMISED, f"--check took {took:.1f} s:\n{output}")
            summary = output.splitlines()[-1]
            check(summary.startswith("Check finished in "), f"--check ended without its summary:\n{output}")
            # The summary's time is the process's own, and nothing is waited for after it.
            said = float(summary.split("Check finished in ")[1].split(" s")[0])
            check(said <= took + 0.1 and took - said < 1.0,
                  f"--check said it took {said} s, and ended after {took:.1f} s:\n{output}")
            print(f"{fault}: --check named the cause after {named:.1f} s, said \"{summary}\" and ended after "
                  f"{took:.1f} s with exit status {status}")

        # In the chat window.
        client_app = desktop.launch(binary, "client", ["--client", f"--host={want['target']}",
                                                       f"--port={want['port']}"], prefix=lan.b.prefix())
        client_app.login_dialog().activate()
        desktop.key("Return")
        client = client_app.chat_window()
        if want["line"] == "":
            if fault == "busy_server":
                client.wait_log_has(e2e.REFUSAL)
            else:
                # The second admission: the first was the check's own connection.
                server.wait_log(lambda log: log.count("已经登录到此服务器") == 2, what="the client's admission")
        else:
            failure = want["line"] or "右键单击聊天记录，选择“连接诊断…”查看详情。"
            boxes = client_app.close_message_boxes(lambda: failure in client.read_log(), timeout=30,
                                                   what=f"the line {failure!r} in the client's log")
            check(boxes >= 1, "the failure showed no box before the line")
        window = client.open_connection_check()
        opened = time.monotonic()
        shown = None

        def names_cause():
            nonlocal shown
            shown = window.text()
            return want["window"] in shown
        try:
            e2e.wait_until(names_cause, timeout=PROMISED + 5, what="the window to name the cause")
        except e2e.E2EFailure as failure:
            raise e2e.E2EFailure(f"{failure}; the window shows:\n{shown}") from None
        in_window = time.monotonic() - opened
        check(in_window < PROMISED, f"the window took {in_window:.1f} s to name the cause")
        # The chat window stays usable meanwhile.
        client.activate()

        print(f"{fault}: the window named the cause after {in_window:.1f} s (polled through the clipboard)")
        client.exit()
        check(client_app.wait_exit() == 0, "the client copy did not end with code 0")
        if holder:
            holder.stop()
        for daemon in lan.b.daemons:
            os.kill(daemon.pid, signal.SIGCONT)


if __name__ == "__main__":
    virtual_lan.run(scenario, budget=130)
