"""Two computers on a private virtual LAN, for tests of what copies of the program find
of each other there: two network namespaces joined by a veth pair, and in each "host"
its own mount namespace with a private /run, its own system D-Bus and its own Avahi
daemon that serves only that host's end of the veth. Programs run inside a host with
the argv prefix that Host.prefix() gives.

Every name (namespaces, veth ends, host names) and the subnet carry the test's pid, so
runs side by side never meet. Traffic stays on the veth and the hosts' loopback: each
host's resolver points at its own loopback (nothing answers there) and its /etc/hosts
names the two hosts, so no lookup leaves the LAN. Everything is removed again on
close, by process id and by name, also when the test fails.

Needs root (CAP_NET_ADMIN and CAP_SYS_ADMIN) and the tools of missing_tools().
"""

import contextlib
import os
import shutil
import subprocess
import sys
import tempfile

import vexlo_e2e as e2e

# What it runs, and the Debian packages that bring it.
TOOLS = (("ip", "iproute2"), ("unshare", "util-linux"), ("nsenter", "util-linux"),
         ("dbus-daemon", "dbus"), ("avahi-daemon", "avahi-daemon"), ("avahi-browse", "avahi-utils"))

def _run(argv, check=True):
    result = subprocess.run(argv, capture_output=True, text=True, timeout=20)
    if check and result.returncode != 0:
        raise e2e.E2EFailure(f"{' '.join(argv)} failed: {result.stderr.strip()}")
    return result


class Host:
    """One computer of the LAN."""

    def __init__(self, lan, letter, address, interface):
        self.lan = lan
        self.name = f"vexlo-{letter}-{lan.tag}"  # the network namespace and the Avahi host name
        self.address = address
        self.interface = interface
        self.holder = None  # the process whose mount namespace is the host's
        self.daemons = []

    def prefix(self):
        """The argv prefix that runs a program inside this host (paths must be absolute)."""
        return ["nsenter", "-t", str(self.holder.pid), "-m", "-n", "--"]

    def start(self):
        # The holder makes the host's own mount namespace inside its network namespace:
        # a tmpfs on /run (and so on /var/run) for the bus socket and Avahi's files, and
        # the LAN's resolver files over the machine's.
        script = (f"mount -t tmpfs -o mode=755 tmpfs /run && mkdir -p /run/dbus /run/avahi-daemon"
                  f" && mount --bind {self.lan.hosts_file} /etc/hosts"
                  f" && mount --bind {self.lan.resolv_file} /etc/resolv.conf"
                  f" && echo host-ready && exec sleep 3600")
        self.holder = self.lan.spawn(f"{self.name}-holder", ["ip", "netns", "exec", self.name, "unshare", "-m",
                                                              "--propagation", "private", "sh", "-c", script])
        e2e.wait_until(lambda: "host-ready" in self._checked_output(self.holder), timeout=10,
                       what=f"the mount namespace of {self.name}")

        self.daemons.extend(e2e.start_system_bus_and_avahi(
            lambda name, argv: self.lan.spawn(name, self.prefix() + argv), self.lan.workdir, self.name,
            self.interface, root=f"/proc/{self.holder.pid}/root"))

    def _alive(self, process):
        if not process.running():
            raise e2e.E2EFailure(f"{process.name} ended early:\n{process.output()}")
        return True

    def _checked_output(self, process):
        self._alive(process)
        return process.output()

    def browse(self, resolve=True):
        """What this host's Avahi sees of the service type now: a list of (instance
        name, address, port, TXT items), with only the name filled in without resolve;
        or None when avahi-browse has no complete answer within a few seconds (on a busy
        machine it can wait long for a service that is just leaving)."""
        argv = ["avahi-browse", "--parsable", "--terminate", "--no-db-lookup", "_vexlo-chat._tcp"]
        if resolve:
            argv.insert(1, "--resolve")
        try:
            result = subprocess.run(self.prefix() + argv, capture_output=True, text=True, timeout=5)
        except subprocess.TimeoutExpired:
            return None
        found = []
        for line in result.stdout.splitlines():
            fields = line.split(";")
            if resolve and fields[0] == "=" and len(fields) >= 10:
                txt = [item.strip('"') for item in fields[9].split('" "')] if fields[9] else []
                found.append((fields[3], fields[7], int(fields[8]), txt))
            elif not resolve and fields[0] == "+" and len(fields) >= 6:
                found.append((fields[3], None, None, []))
        return found

    def stop(self):
        for daemon in reversed(self.daemons):
            daemon.stop()
        self.daemons.clear()
        if self.holder:
            self.holder.stop()


def scenario_port():
    """A port for a scenario's server: any, since nothing else listens on these hosts; not
    the default one, so that taking the server visibly fills the port box."""
    return 20000 + os.getpid() % 10000


def check_server_taken(dialog, host, port):
    """The dialog's boxes hold the server on the host and its port, as taking it from
    the server list fills them."""
    e2e.check(dialog.server_name_text() == host.address,
              f"the server name box reads {dialog.server_name_text()!r}, not the server's address")
    e2e.check(dialog.port_text() == str(port), f"the port box reads {dialog.port_text()!r}, not {port}")


def missing_tools():
    """The tools that are not installed, with their Debian packages, or an empty text."""
    return ", ".join(f"{tool} (Debian package {package})" for tool, package in TOOLS if not shutil.which(tool))


def run(scenario, budget):
    """Runs a scenario on the virtual LAN as vexlo_e2e.run does; skipped (exit code
    77) only where no network namespaces can be made: not as root."""
    if os.geteuid() != 0:
        print("SKIPPED: the virtual LAN needs network namespaces, and making them needs root", file=sys.stderr)
        sys.exit(e2e.SKIPPED)
    missing = missing_tools()
    if missing:
        print(f"FAILED: missing {missing}; the README test command installs them", file=sys.stderr)
        sys.exit(1)
    e2e.run(scenario, budget=budget)


class VirtualLan:
    def __init__(self):
        self.tag = os.getpid()
        subnet = f"10.{200 + (self.tag >> 8) % 50}.{self.tag % 256}"
        self.workdir = tempfile.mkdtemp(prefix=f"vexlo-lan-{self.tag}-")
        self.processes = []
        self.a = Host(self, "a", f"{subnet}.1", f"vxa{self.tag}")
        self.b = Host(self, "b", f"{subnet}.2", f"vxb{self.tag}")
        self.hosts_file = os.path.join(self.workdir, "hosts")
        self.resolv_file = os.path.join(self.workdir, "resolv.conf")
        self._made_namespaces = []

    def spawn(self, name, argv):
        process = e2e.Process(name, argv, os.environ.copy(), self.workdir)
        self.processes.append(process)
        return process

    def __enter__(self):
        try:
            self._build()
        except BaseException:
            self.report()
            self.close()
            raise
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            self.report()
        self.close()
        return False

    def _build(self):
        with open(self.hosts_file, "w") as out:
            out.write(f"127.0.0.1\tlocalhost\n{self.a.address}\t{self.a.name}\n{self.b.address}\t{self.b.name}\n")
        with open(self.resolv_file, "w") as out:
            out.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")

        for host in (self.a, self.b):
            _run(["ip", "netns", "add", host.name])
            self._made_namespaces.append(host.name)
        _run(["ip", "link", "add", self.a.interface, "type", "veth", "peer", "name", self.b.interface])
        for host in (self.a, self.b):
            _run(["ip", "link", "set", host.interface, "netns", host.name])
        for host in (self.a, self.b):
            ns = ["ip", "-n", host.name]
            _run(ns + ["addr", "add", f"{host.address}/24", "dev", host.interface])
            _run(ns + ["link", "set", "lo", "up"])
            _run(ns + ["link", "set", host.interface, "up"])
            # Multicast DNS goes to 224.0.0.251: the veth is the only way out.
            _run(ns + ["route", "add", "224.0.0.0/4", "dev", host.interface])
        for host in (self.a, self.b):
            host.start()

    def report(self):
        for process in self.processes:
            text = process.output().strip()
            if text:
                print(f"--- output of {process.name} (pid {process.pid}) ---\n{text}", file=sys.stderr)

    def close(self):
        for host in (self.b, self.a):
            with contextlib.suppress(Exception):
                host.stop()
        for process in self.processes:
            process.stop()
        # Deleting a namespace takes its end of the veth with it, and the other end too.
        for name in reversed(self._made_namespaces):
            _run(["ip", "-n", name, "link", "del", self.a.interface if name == self.a.name else self.b.interface],
                 check=False)
            _run(["ip", "netns", "del", name], check=False)
        self._made_namespaces.clear()
        _run(["ip", "link", "del", self.a.interface], check=False)
        shutil.rmtree(self.workdir, ignore_errors=True)
