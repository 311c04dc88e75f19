#include "shell/hungsessionbus.h"

#include "bus/busconnection.h"
#include "bus/busprobe.h"
#include "platform/accessibility.h"
#include "platform/userenvironment.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

// Long enough for a busy session bus, short enough for the first window to show at once.
constexpr int kAnswerMs = 300;

// Where DBUS_SESSION_BUS_ADDRESS points when the bus does not answer: an address that
// fails at once, without a word.
constexpr char kNowhere[] = "unix:path=/dev/null/vexlo-chat-hung-session-bus";

// What Qt's bridge asks before it shows the first window (besides whether the launcher
// is there at all, which the bus answers itself).
BusQuestion accessibilityStatus()
{
    return {{"org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties"},
            "Get",
            {"org.a11y.Status", "IsEnabled"}};
}

} // namespace

void avoidHungSessionBus(const QByteArray& displaysAccessibilityBus)
{
    const QString address = BusConnection::address(BusConnection::Bus::Session);
    if (address.isEmpty())
        return; // no session bus: nothing to wait for
    const BusProbe probe = probeBus(address, {accessibilityStatus()}, kAnswerMs);
    if (probe.result != BusProbe::Result::Silent)
        return;

    BusConnection::keepSessionAddress(address);
    setVariableForOwnLibraries("DBUS_SESSION_BUS_ADDRESS", kNowhere);
    QByteArray accessibilityBus = qgetenv("AT_SPI_BUS_ADDRESS");
    if (accessibilityBus.isEmpty())
        accessibilityBus = displaysAccessibilityBus;
    if (!accessibilityBus.isEmpty()) {
        setVariableForOwnLibraries("AT_SPI_BUS_ADDRESS", accessibilityBus);
        qAddPreRoutine(&switchOnAccessibilityBridge);
    }
    std::fprintf(stderr, "vexlo-chat: the session bus did not answer within %d ms: starting without it, %s\n",
                 kAnswerMs,
                 accessibilityBus.isEmpty() ? "and without the bridge to screen readers"
                                            : "with screen readers reached through the accessibility bus");
}
