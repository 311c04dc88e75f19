#!/usr/bin/env python3
"""A blind user types while the screen reader is slow to let the keys through, as on a
busy machine: every key reaches the program once and in the order typed, except the
keys the reader keeps as its own commands; a slow answer about one key never costs
another key.

The program runs on a display with the accessibility bus switched on, beside a fake
screen reader (slow_reader.py) that sees every key first and keeps each press of "x";
the input box is read back through pyatspi.

Skipped where at-spi2-core or pyatspi is missing."""

import os

import vexlo_e2e as e2e
from screen_reader import SYSTEM_PYTHON, in_python_with_pyatspi, listen
from vexlo_e2e import check, run

READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "slow_reader.py")


def scenario(binary):
    with e2e.Desktop("slow_screen_reader") as desktop:
        ear, a11y_address = listen(desktop)

        def start_reader(slow_every, slow_ms):
            reader = e2e.Process(f"reader-{slow_every}", [SYSTEM_PYTHON, READER, str(slow_every), str(slow_ms), "x"],
                                 dict(desktop.env, AT_SPI_BUS_ADDRESS=a11y_address), desktop.workdir)
            desktop.helpers.append(reader)
            e2e.wait_until(lambda: "ready" in reader.output().splitlines() or not reader.running(),
                           what="the fake screen reader to listen")
            check(reader.running(), f"the fake screen reader ended: {reader.output()}")
            return reader

        def presses_heard(reader):
            return "".join(line.split()[1] for line in reader.output().splitlines()
                           if line.startswith("press ") and len(line.split()[1]) == 1)

        # A reader that answers at once keeps its own keys from the program.
        reader = start_reader(slow_every=1, slow_ms=0)
        app, chat, _port = desktop.start_server_from_command_line(binary)
        window = ear.chat_window(app.pid)
        input_box = ear.find(window, ear.pyatspi.ROLE_TEXT, "消息输入框").queryText()
        chat.activate()
        chat.click(*chat.MEM_SEND)

        def wait_input(expected, what):
            def arrived():
                text = input_box.getText(0, -1)
                return text if expected(text) else None
            try:
                ear.wait(arrived, what=what)
            except e2e.E2EFailure as failure:
                raise e2e.E2EFailure(f"{failure}; it reads {input_box.getText(0, -1)!r}") from None

        desktop.xdotool("type", "--delay", "100", "--", "axb")
        wait_input(lambda text: text == "ab", what="the keys the reader left in the input box")
        check(presses_heard(reader) == "axb", f"the screen reader heard {presses_heard(reader)!r}")
        reader.stop()
        desktop.helpers.remove(reader)

        # A slow reader: every eighth key event keeps the registry waiting 130 ms, longer
        # than Qt's own bridge waits for it, while the user types at a steady pace, every
        # other key one the reader keeps. Whether a late "x" is still kept from the
        # program depends on how late it is; every other key arrives, in order. (Through
        # Qt's bridge alone, one key or another went missing in every run.)
        reader = start_reader(slow_every=8, slow_ms=130)
        typed = "cxdxexfxgxhxixjxkxlxmxnxoxpxqxrxsx"
        desktop.xdotool("type", "--delay", "120", "--", typed)
        wait_input(lambda text: text.replace("x", "") == "ab" + typed.replace("x", ""),
                   what="every key but the reader's own in the input box, in order")
        e2e.wait_until(lambda: presses_heard(reader) == typed,
                       what=f"the screen reader to hear {typed!r}, once each")

        chat.exit()
        check(app.wait_exit() == 0, "the server copy did not end with code 0")


if __name__ == "__main__":
    in_python_with_pyatspi()
    run(scenario, budget=100)
