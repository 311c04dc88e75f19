#!/usr/bin/python3
"""Listens on the accessibility bus as a screen reader does, until it is ended: takes the
events a screen reader takes from the chat window (text put into the log, notifications
shown, the caret moved) and asks for each notification's name, as Orca does before it
speaks it. Gives the program the work a screen reader gives it, without speaking.

Runs with Debian's own Python, which has pyatspi (python3-pyatspi)."""

import pyatspi

heard = 0


def hear(event):
    global heard
    heard += 1
    if event.type.startswith("object:state-changed:showing") and event.detail1:
        event.source.name  # noqa: B018 - asked for, as a screen reader does


pyatspi.Registry.registerEventListener(hear, "object:state-changed:showing", "object:text-changed:insert",
                                       "object:text-caret-moved")
pyatspi.Registry.start()
