#include "diagnosis/firewall.h"

#include <QFile>
#include <QFileInfo>

namespace firewall {

std::optional<bool> ufwEnabledIn(QByteArrayView conf)
{
    std::optional<bool> enabled;
    qsizetype start = 0;
    while (start < conf.size()) {
        qsizetype end = conf.indexOf('\n', start);
        if (end < 0)
            end = conf.size();
        const QByteArray line = conf.sliced(start, end - start).toByteArray().trimmed();
        start = end + 1;
        if (!line.startsWith("ENABLED="))
            continue;
        QByteArray value = line.mid(int(sizeof "ENABLED=") - 1).trimmed();
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        value = value.toLower();
        if (value == "yes")
            enabled = true;
        else if (value == "no")
            enabled = false;
    }
    return enabled;
}

QString firewalldOpenCommand(quint16 port, const QString& zone, bool serviceInstalled)
{
    const QString what = serviceInstalled && port == kServicePort
                             ? QStringLiteral("--add-service=") + QLatin1String(kServiceName)
                             : QStringLiteral("--add-port=%1/tcp").arg(port);
    const QString inZone = zone.isEmpty() ? QString() : QStringLiteral("--zone=") + zone + u' ';
    // --permanent alone changes only what is loaded at the next start: the reload
    // makes it count now.
    return QStringLiteral("sudo firewall-cmd --permanent ") + inZone + what +
           QStringLiteral(" && sudo firewall-cmd --reload");
}

QString ufwOpenCommand(quint16 port, bool profileInstalled)
{
    return profileInstalled && port == kServicePort ? QStringLiteral("sudo ufw allow ") + QLatin1String(kServiceName)
                                                    : QStringLiteral("sudo ufw allow %1/tcp").arg(port);
}

std::optional<bool> readUfwEnabled()
{
    QFile conf(QStringLiteral("/etc/ufw/ufw.conf"));
    if (!conf.open(QIODevice::ReadOnly))
        return std::nullopt;
    return ufwEnabledIn(conf.readAll()).value_or(false);
}

std::optional<bool> firewalldRuns()
{
    if (!QFileInfo::exists(QStringLiteral("/usr/sbin/firewalld")))
        return std::nullopt;
    QFile pidFile(QStringLiteral("/run/firewalld.pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    const qint64 pid = pidFile.readAll().trimmed().toLongLong(&ok);
    // A pid file left behind by a firewalld that died names some other process, or none.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return ok && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "firewalld";
}

bool firewalldServiceInstalled()
{
    const QString file = QLatin1String(kServiceName) + QStringLiteral(".xml");
    return QFileInfo::exists(QStringLiteral("/usr/lib/firewalld/services/") + file) ||
           QFileInfo::exists(QStringLiteral("/etc/firewalld/services/") + file);
}

bool ufwProfileInstalled()
{
    return QFileInfo::exists(QStringLiteral("/etc/ufw/applications.d/") + QLatin1String(kServiceName));
}

} // namespace firewall
