#include "diagnosis/portprobe.h"

#include <QTimer>
#include <winsock2.h>

// The probe is not made on Windows yet: every attempt fails at once.
PortProbe::PortProbe(QObject* parent) : QObject(parent), m_timer(new QTimer(this)) {}

PortProbe::~PortProbe() = default;

void PortProbe::start(const QHostAddress&, quint16, int, int, qsizetype)
{
    QTimer::singleShot(0, this, [this] { finish({Outcome::Failed, {}, false, WSAEOPNOTSUPP}); });
}

void PortProbe::cancel() {}

void PortProbe::finish(Result result)
{
    emit finished(result);
}
