/*
 * Works out whether ufw and firewalld let a TCP port in, and builds the shell commands that would
 * open it or show a zone. Parsing stands apart from reading: ufwEnabledIn() and zoneOpening()
 * judge content handed to them, while the functions at the end look into /etc and /usr/lib. Their
 * answers about installed definitions are meant to be passed to the command builders as flags.
 * Nothing here runs a command or keeps state between calls.
 */
#include "diagnosis/firewall.h"

#include <QFile>
#include <QFileInfo>

namespace firewall {

// Goes through the text line by line. A value other than yes or no leaves the earlier answer
// standing, so ENABLED=yes followed by ENABLED=maybe still gives true. A commented line such as
// #ENABLED=yes does not begin with the key and is skipped.
std::optional<bool> ufwEnabledIn(QByteArrayView conf)
{
    std::optional<bool> enabled;
    qsizetype start = 0;
    while (start < conf.size()) {
        qsizetype end = conf.indexOf('\n', start);
        // The last line may lack its newline.
        if (end < 0)
            end = conf.size();
        const QByteArray line = conf.sliced(start, end - start).toByteArray().trimmed();
        start = end + 1;
        if (!line.startsWith("ENABLED="))
            continue;
        // sizeof counts the closing NUL too: 9 - 1 gives the 8 characters of the key.
        QByteArray value = line.mid(int(sizeof "ENABLED=") - 1).trimmed();
        // The size check comes first: front() needs a non-empty value, and a lone quote is no
        // pair.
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

// Port 10000 in zone "public" with the service installed gives --zone=public
// --add-service=vexlo-chat; port 9000 gives --add-port=9000/tcp even then, as the service does not
// cover it.
QString firewalldOpenCommand(quint16 port, const QString& zone, bool serviceInstalled)
{
    const QString what = serviceInstalled && port == kServicePort
                             ? QStringLiteral("--add-service=") + QLatin1String(kServiceName)
                             : QStringLiteral("--add-port=%1/tcp").arg(port);
    // Without --zone, firewall-cmd acts on the default zone.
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

// Leaves out --permanent, so that the rules in force now are listed, not the stored ones.
QString firewalldLookCommand(const QString& zone)
{
    const QString inZone = zone.isEmpty() ? QString() : QStringLiteral("--zone=") + zone + u' ';
    return QStringLiteral("sudo firewall-cmd ") + inZone + QStringLiteral("--list-all");
}

// Tries the service, then the port entries, then the target, and reports the first that fits. A
// key missing from the settings reads as an empty list or string and so opens nothing.
ZoneOpening zoneOpening(const QVariantMap& settings, quint16 port)
{
    // The service opens the default port only.
    const QStringList services = settings.value(QStringLiteral("services")).toStringList();
    if (port == kServicePort && services.contains(QLatin1String(kServiceName)))
        return {ZoneOpening::How::Service, {}};
    // Each entry is a (port, protocol) pair; the port is a number or a range "from-to".
    for (const QVariant& item : settings.value(QStringLiteral("ports")).toList()) {
        const QStringList entry = item.toStringList();
        if (entry.size() != 2 || entry[1] != QLatin1String("tcp"))
            continue;
        const QStringList ends = entry[0].split(u'-');
        bool fromOk = false;
        bool toOk = false;
        const uint from = ends.value(0).toUInt(&fromOk);
        // A single port is a range of one. toOk stays false then, which is why the test below asks
        // for it only when there are two ends: "9000-11000" covers 10000, while "1-2-3" is turned
        // down by its count.
        const uint to = ends.size() == 2 ? ends[1].toUInt(&toOk) : from;
        if (fromOk && (ends.size() == 1 || toOk) && ends.size() <= 2 && from <= port && port <= to)
            return {ZoneOpening::How::Port, entry[0]};
    }
    // firewalld's "default" target rejects, as do "REJECT" and "DROP".
    if (settings.value(QStringLiteral("target")).toString() == QLatin1String("ACCEPT"))
        return {ZoneOpening::How::Everything, {}};
    return {};
}

std::optional<bool> readUfwEnabled()
{
    QFile conf(QStringLiteral("/etc/ufw/ufw.conf"));
    if (!conf.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A file that opens but says neither yes nor no counts as off; nullopt is kept for a file that
    // cannot be opened.
    return ufwEnabledIn(conf.readAll()).value_or(false);
}

// Packages put their definitions under /usr/lib and administrators theirs under /etc: either one
// will do.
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
