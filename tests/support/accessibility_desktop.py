#!/usr/bin/env python3
"""Runs a test program where assistive technology follows it: on an X display of its
own with a window manager, with a session bus of its own on which the accessibility bus
(at-spi2-core) is switched on, as a desktop does for a screen reader; Qt's bridge to it
is then active. Nothing reaches this machine's own display or buses.

Where Xvfb, openbox, dbus-daemon or at-spi2-core is missing, the program runs on Qt's
offscreen platform instead, and its tests that need the bridge skip themselves.

    accessibility_desktop.py [--listen] PROGRAM [ARGUMENT...]

With --listen, a listener takes the program's events on the accessibility bus as a
screen reader does (atspi_listener.py), so that the program has a screen reader's work
to do; without it, Qt tells the bus nothing, as nobody listens.
"""

import os
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "e2e"))
import vexlo_e2e as e2e  # noqa: E402


def run_program(program, env):
    return subprocess.run(program, env=env, preexec_fn=e2e._die_with_parent).returncode


def main():
    program = sys.argv[1:]
    listen = bool(program) and program[0] == "--listen"
    if listen:
        program = program[1:]
    if not program:
        print(f"usage: {sys.argv[0]} [--listen] PROGRAM [ARGUMENT...]", file=sys.stderr)
        return 2
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(1))
    if shutil.which("Xvfb") and shutil.which("openbox"):
        with e2e.Desktop("accessibility") as desktop:
            a11y_address = desktop.start_accessibility_bus()
            if a11y_address:
                if listen:
                    listener = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_listener.py")
                    desktop.helpers.append(e2e.Process("listener", ["/usr/bin/python3", listener],
                                                       dict(desktop.env, AT_SPI_BUS_ADDRESS=a11y_address),
                                                       desktop.workdir))
                return run_program(program, dict(desktop.env, QT_QPA_PLATFORM="xcb"))
    print("note: no X server or no at-spi2-core here: running on the offscreen platform, "
          "without the bridge to screen readers", file=sys.stderr)
    return run_program(program, dict(os.environ, QT_QPA_PLATFORM="offscreen"))


if __name__ == "__main__":
    sys.exit(main())
