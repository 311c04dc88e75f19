#!/usr/bin/env python3
"""On a network whose name server never answers (a firewall that drops DNS): a client
from an address without a name in the hosts file is shown as arrived once the program
stops waiting for its name, with an empty host, and its messages appear as they come;
the server's Send goes out at once; a client copy given the server's address connects
at once; a flood of rivals from a hundred addresses gets the whole refusal each, costs
a bounded number of threads and descriptors, and is logged in order; and Exit, while a
peer's name or (in a client copy) the server's name is still being asked for, ends the
program at once with code 0.

Runs in network and mount namespaces of its own, with a name server on its own
loopback that reads every query and answers none."""

import collections
import os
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
FLOOD = [f"127.0.1.{n}" for n in range(1, 101)]
# The program runs at most this many lookups at once, each on a thread of its own
# named so.
MOST_LOOKUPS = 8
LOOKUP_THREAD = "name lookup"
# Qt paints large areas on its global thread pool, at most one thread for each
# processor the program may run on: it starts them when it paints such an area and ends
# each after 30 s without work, so they come and go as the window is painted, whatever
# the lookups do.
PAINTING_THREAD = "Thread (pooled)"


def timed(what, action, limit):
    started = time.monotonic()
    result = action()
    took = time.monotonic() - started
    print(f"  {what}: {took:.2f} s")
    check(took <= limit, f"{what} took {took:.1f} s, more than {limit:.0f} s")
    return result


def threads_of(pid):
    """The process's threads: {thread id: name}. A thread that has only just started
    may still bear the name of the thread that started it: Qt names a thread from the
    thread itself, once it runs."""
    threads = {}
    for thread in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{thread}/comm") as comm:
                threads[int(thread)] = comm.read().strip()
        except OSError:  # ended meanwhile
            pass
    return threads


class ThreadCount:
    """The most threads of each kind seen at once, each thread counted by the name it
    bore last."""

    def __init__(self):
        self._samples = []
        self._names = {}

    def sample(self, pid):
        threads = threads_of(pid)
        self._samples.append(set(threads))
        self._names.update(threads)

    def most(self):
        """{name: the most threads of that name at once}, and {kind: the most at once}
        for the lookups, Qt's painters and every other thread."""
        names, kinds = collections.Counter(), collections.Counter()
        for sample in self._samples:
            counted = collections.Counter(self._names[thread] for thread in sample)
            names |= counted
            kinds |= collections.Counter({"lookups": counted[LOOKUP_THREAD], "painters": counted[PAINTING_THREAD],
                                          "others": other_threads(counted)})
        return names, kinds


def other_threads(names):
    """The threads that are neither lookups nor Qt's painters, from {name: count}."""
    return sum(count for name, count in names.items() if name not in (LOOKUP_THREAD, PAINTING_THREAD))


def descriptors_of(pid):
    """{kind: how many} of the process's descriptors, by what they refer to: "socket",
    "pipe", "anon_inode:[eventfd]" and the like, or the file's path."""
    kinds = collections.Counter()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:  # closed meanwhile
            continue
        kinds[target.split(":")[0] if target.startswith(("socket:", "pipe:")) else target] += 1
    return kinds


def holdings(pid):
    """The process's descriptors ({kind: how many}), and how many of them its threads
    hold for themselves: a lookup thread its socket to the name server and the event
    descriptor of its event loop, every other thread (Qt's painters too, which come
    and go) that event descriptor. The threads are those seen while the descriptors
    are read."""
    threads = ThreadCount()
    threads.sample(pid)
    descriptors = descriptors_of(pid)
    threads.sample(pid)
    _, kinds = threads.most()
    return descriptors, 2 * kinds["lookups"] + kinds["painters"] + kinds["others"], dict(kinds)


def scenario(binary):
    dns = e2e.SilentNameServer()
    dates = e2e.DateWindow()
    with e2e.Desktop("silent_name_server") as desktop:
        port = e2e.free_port()
        app, server = desktop.serve(binary, port)
        # Twice, for the names of threads that had only just started.
        baseline = ThreadCount()
        baseline.sample(app.pid)
        baseline.sample(app.pid)
        threads_before, _ = baseline.most()
        holdings_before = holdings(app.pid)
        log = [e2e.WELCOME, e2e.SERVER_STARTED, e2e.admitted("", CLIENT)]

        client = e2e.RawPeer(port, source=CLIENT)
        try:
            timed("the arrival", lambda: server.wait_log_has(e2e.admitted("", CLIENT), timeout=ARRIVAL_LIMIT),
                  ARRIVAL_LIMIT)
            check(dns.asked_for_address(CLIENT), "the program did not ask the name server for the client's name")

            for text in ("第一句 first", "second, right after"):
                client.send(text.encode(e2e.GBK))
                timed(f"the message {text!r}", lambda: server.wait_log_has(text, timeout=AT_ONCE), AT_ONCE)
                log += [e2e.from_client_header(""), text, ""]

            reply = "回复 reply"
            wire = reply.encode(e2e.GBK)
            received = timed("a Send to reach the client",
                             lambda: (server.send_with_button(reply), client.receive_exactly(len(wire)))[1],
                             AT_ONCE)
            check(received == wire, f"the client received {received!r}")
            log += [e2e.OWN_HEADER, reply, ""]
        finally:
            client.close()
        log.append(e2e.gone("", CLIENT))
        server.wait_log_has(e2e.gone("", CLIENT), timeout=AT_ONCE)

        # A client copy given an address without a name for the server connects at once:
        # it does not wait for the address's own name. (It connects from 127.0.0.1.)
        copy = desktop.launch(binary, "client")
        dialog = copy.login_dialog()
        dialog.set_port(str(port))
        dialog.set_server_name(CLIENT)
        timed("a client copy's arrival", lambda: (dialog.connect(), server.wait_log_has(
            e2e.admitted("localhost", "127.0.0.1"), timeout=ARRIVAL_LIMIT)), ARRIVAL_LIMIT)
        log.append(e2e.admitted("localhost", "127.0.0.1"))
        copy.chat_window().exit()
        check(copy.wait_exit() == 0, "the client copy did not end with code 0")
        log.append(e2e.gone("localhost", "127.0.0.1"))
        server.wait_log_has(e2e.gone("localhost", "127.0.0.1"), timeout=AT_ONCE)

        # A flood of rivals from as many addresses while one client is admitted.
        admitted = e2e.RawPeer(port, source=RIVAL)
        log.append(e2e.admitted("", RIVAL))
        flood_threads = ThreadCount()
        try:
            for address in FLOOD:
                rival = e2e.RawPeer(port, source=address)
                refusal, how = rival.receive_until_end()
                rival.close()
                check(refusal == e2e.REFUSAL.encode(e2e.GBK) and how == "end",
                      f"the rival from {address} received {refusal!r}, then {how}")
                flood_threads.sample(app.pid)
                log += [e2e.refused("", address), e2e.gone("", address)]
            # Once more, for the names of threads that had only just started.
            flood_threads.sample(app.pid)
            seen, most = flood_threads.most()
            print(f"  threads: {dict(threads_before)} before any lookup, at most {dict(seen)} in the flood")
            check(most["lookups"] <= MOST_LOOKUPS, f"{most['lookups']} lookup threads in the flood")
            check(most["others"] <= other_threads(threads_before),
                  f"threads besides lookups and Qt's painters: {dict(threads_before)} before any lookup, "
                  f"up to {dict(seen)} in the flood")
            painters = max(threads_before[PAINTING_THREAD], len(os.sched_getaffinity(app.pid)))
            check(most["painters"] <= painters,
                  f"{most['painters']} pooled threads in the flood, more than Qt's pool has")
            timed("the flood's last entry", lambda: server.wait_log_has(e2e.gone("", FLOOD[-1]),
                                                                         timeout=ARRIVAL_LIMIT), ARRIVAL_LIMIT)
            e2e.check_log(server.read_log(), log, dates.now(), "server log")
            # Besides what its threads hold for themselves, the program holds after
            # the flood what it held before any lookup and the admitted client's
            # socket: a descriptor kept for each refused rival, or for each lookup,
            # would soon be many more.
            seen = []
            for when, (descriptors, for_threads, threads) in (("before any lookup", holdings_before),
                                                              ("after the flood", holdings(app.pid))):
                total = sum(descriptors.values())
                seen.append((total - for_threads, f"{total} {when} ({dict(descriptors)}), {for_threads} of them "
                                                  f"for the threads {threads}"))
            print(f"  descriptors: {seen[0][1]}; {seen[1][1]}")
            check(seen[1][0] <= seen[0][0] + 1, f"descriptors besides the threads' own: {seen[0][0]} before "
                                                f"any lookup, {seen[1][0]} after the flood: {seen[0][1]}; {seen[1][1]}")
        finally:
            admitted.close()

        code = timed("Exit with peers' names pending", lambda: (server.exit(), app.wait_exit(AT_ONCE + 6))[1],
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
