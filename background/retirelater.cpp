/*
 * Takes any QObject: the casts give null for other types, which are just disconnected and deleted
 * later.
 */
#include "background/retirelater.h"

#include <QSocketNotifier>
#include <QTimer>

void retireLater(QObject* object)
{
    if (auto* notifier = qobject_cast<QSocketNotifier*>(object))
        notifier->setEnabled(false);
    if (auto* timer = qobject_cast<QTimer*>(object))
        timer->stop();
    object->disconnect();
    object->deleteLater();
}
