#pragma once

#include <QByteArray>

// Qt's bridge to screen readers asks the session bus on the UI thread, and waits for
// each answer, when the first window is made; so may other parts of Qt and the desktop's
// libraries. A session bus that hangs would keep the first window from ever showing.
//
// Asks the session bus (and the accessibility bus's launcher on it) whether it answers,
// for a few hundred milliseconds at most. If it does not, the process starts without it:
// DBUS_SESSION_BUS_ADDRESS then points nowhere for every library in the process, and
// Qt's bridge is given the accessibility bus's address itself (AT_SPI_BUS_ADDRESS, else
// `displaysAccessibilityBus`, which the display probe read where the bus's launcher puts
// it, and switched on once it has connected there), so that a screen reader still
// reaches the program. One line on stderr says so. Our own bus connections
// (bus/busconnection.h) still find the session bus, with their deadlines; the programs
// the chat starts get both variables as the user had them (platform/userenvironment.h).
//
// Call before the application object is made.
void avoidHungSessionBus(const QByteArray& displaysAccessibilityBus);
