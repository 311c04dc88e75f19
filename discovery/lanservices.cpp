#include "discovery/lanservices.h"

#include <QMetaObject>

namespace lan {

QList<QByteArray> txtRecord(bool busy)
{
    return {QByteArray(txtVersionKey) + "=1", QByteArray(txtBusyKey) + (busy ? "=1" : "=0")};
}

bool txtSaysBusy(const QList<QByteArray>& items)
{
    // DNS-SD keys are case-insensitive, and only the first item with a key counts.
    for (const QByteArray& item : items) {
        const qsizetype equals = item.indexOf('=');
        const QByteArray key = equals < 0 ? item : item.left(equals);
        if (key.compare(txtBusyKey, Qt::CaseInsensitive) == 0)
            return equals >= 0 && item.mid(equals + 1) == "1";
    }
    return false;
}

QString instanceName(const QString& hostName)
{
    constexpr qsizetype labelBytes = 63;
    const QString prefix = QStringLiteral("Vexlo在线聊天 @ ");
    QString name = prefix + hostName;
    // Cut whole characters (never half a surrogate pair) until the UTF-8 form fits.
    while (name.toUtf8().size() > labelBytes) {
        name.chop(name.size() >= 2 && name.at(name.size() - 1).isLowSurrogate() ? 2 : 1);
    }
    return name;
}

} // namespace lan

void ServiceBrowser::resolveHostName(const QString& name)
{
    // Nothing to ask: the answer still comes later, as it would from a network.
    QMetaObject::invokeMethod(
        this, [this, name] { emit hostNameResolved(name, QHostAddress()); }, Qt::QueuedConnection);
}
