#include "discovery/nolan.h"

#include <cstdio>
#include <utility>

NoLan::NoLan(QString why) : m_why(std::move(why)) {}

void NoLan::startBrowsing()
{
    sayWhyOnce("look for servers");
    // As a browser that found no service to ask would say, from the event loop.
    QMetaObject::invokeMethod(this, [this] { emit servingChanged(false, QString()); }, Qt::QueuedConnection);
}

void NoLan::announce(quint16, bool)
{
    sayWhyOnce("announce this server");
}

void NoLan::sayWhyOnce(const char* what)
{
    if (std::exchange(m_said, true))
        return;
    std::fprintf(stderr, "vexlo-chat: cannot %s on the local network: %s\n", what, m_why.toUtf8().constData());
}
