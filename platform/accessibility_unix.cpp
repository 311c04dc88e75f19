#include "platform/accessibility.h"

#include <QGuiApplication>
#include <dlfcn.h>

void switchOnAccessibilityBridge()
{
    // Only X11's platform is known to keep the bridge where this finds it; elsewhere the
    // lookup below could give something that is not one.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || QAccessible::isActive())
        return;
    // The bridge is Qt's private class; its instance is found by name, so that a Qt
    // without it still runs this program.
    void* const lookup = ::dlsym(RTLD_DEFAULT, "_ZN20QSpiAccessibleBridge8instanceEv");
    if (!lookup)
        return;
    auto* bridge = static_cast<QObject*>(reinterpret_cast<void* (*)()>(lookup)());
    if (!bridge || qstrcmp(bridge->metaObject()->className(), "QSpiAccessibleBridge") != 0)
        return;
    // What its connection to the accessibility bus would have told it.
    QMetaObject::invokeMethod(bridge, "enabledChanged", Qt::DirectConnection, Q_ARG(bool, true));
}
