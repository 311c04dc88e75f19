#include "platform/accessibility.h"

#include <QGuiApplication>
#include <QtGui/private/qspiaccessiblebridge_p.h>
#include <cstdio>

// Qt's bridge to AT-SPI is a private class of Qt's: what follows holds for the version it
// was read in. Another version must be read again before this is let through.
static_assert(QT_VERSION >= QT_VERSION_CHECK(6, 4, 0) && QT_VERSION < QT_VERSION_CHECK(6, 5, 0),
              "read QSpiAccessibleBridge (src/gui/accessible/linux) of this Qt: does it still miss its own "
              "connection, and is instance() still the platform integration's accessibility?");

void switchOnAccessibilityBridge()
{
    if (QAccessible::isActive())
        return;
    // instance() is what the platform integration made for accessibility, taken for the
    // bridge: that holds for X11's platform alone, which makes the bridge.
    QSpiAccessibleBridge* const bridge =
        QGuiApplication::platformName() == QLatin1String("xcb") ? QSpiAccessibleBridge::instance() : nullptr;
    if (!bridge) {
        std::fprintf(stderr, "vexlo-chat: cannot switch on the bridge to screen readers on this platform (%s)\n",
                     qPrintable(QGuiApplication::platformName()));
        return;
    }
    // What its connection to the accessibility bus would have told it.
    bridge->enabledChanged(true);
}
