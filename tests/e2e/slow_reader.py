#!/usr/bin/python3
"""A fake screen reader's keyboard side: every key goes through here before the
program gets it, as through Orca, and the key presses named on the command line are
taken as the reader's own commands. Every SLOW_EVERY-th key event keeps the registry
waiting SLOW_MS milliseconds, as a reader on a busy machine does: longer than Qt's
bridge waits. Prints each key event it takes in ("press x taken"), and "ready" once it
listens.

    slow_reader.py SLOW_EVERY SLOW_MS [KEY...]

Runs with Debian's own Python, which has pyatspi (python3-pyatspi)."""

import sys
import time

import pyatspi

slow_every, slow_ms, taken_keys = int(sys.argv[1]), int(sys.argv[2]), set(sys.argv[3:])
count = 0


def take_in(event):
    global count
    count += 1
    if count % slow_every == 0:
        time.sleep(slow_ms / 1000)
    pressed = event.type == pyatspi.KEY_PRESSED_EVENT
    name = event.event_string or ""
    taken = pressed and name in taken_keys
    print(f"{'press' if pressed else 'release'} {name or event.id}{' taken' if taken else ''}", flush=True)
    return taken


# Every combination of modifiers, as Orca listens.
pyatspi.Registry.registerKeystrokeListener(take_in, mask=list(range(256)), synchronous=True, preemptive=True)
# A reader follows the focus too; with no event listener, Qt tells the bus nothing.
pyatspi.Registry.registerEventListener(lambda event: None, "object:state-changed:focused")
print("ready", flush=True)
pyatspi.Registry.start()
