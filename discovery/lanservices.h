#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

// Server copies make themselves known on the local network as DNS-SD services over
// multicast DNS, and clients look for them there. Nothing about the chat connection
// itself depends on this: a server that is not announced is still reached by its name.
namespace lan {

// The DNS-SD service type of a listening server copy.
inline constexpr char serviceType[] = "_vexlo-chat._tcp";

// The TXT record: its version, and whether the server has admitted a client ("1") or
// is free ("0"). A record without the busy key counts as free.
inline constexpr char txtVersionKey[] = "txtvers";
inline constexpr char txtBusyKey[] = "busy";

QList<QByteArray> txtRecord(bool busy);
bool txtSaysBusy(const QList<QByteArray>& items);

// The instance name a person sees: the product and the computer's name, cut to the
// 63 bytes that one DNS label holds.
QString instanceName(const QString& hostName);

} // namespace lan

// Announces this copy's server on the local network. Every call returns at once; the
// announcement follows as the network allows, and not at all where nobody serves it.
class ServiceAnnouncer
{
public:
    virtual ~ServiceAnnouncer() = default;

    // Starts announcing the server that listens on port, as busy or free.
    virtual void announce(quint16 port, bool busy) = 0;
    // Whether a client is admitted; ignored while nothing is announced.
    virtual void setBusy(bool busy) = 0;
    // Stops announcing.
    virtual void withdraw() = 0;
};

// Watches the local network for announced servers and reports what it sees. Each
// instance is reported under an id of its own: the same server seen over two network
// paths is two instances.
class ServiceBrowser : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts watching; returns at once.
    virtual void startBrowsing() = 0;
    // Stops watching; every instance still known is reported gone first.
    virtual void stopBrowsing() = 0;
    // What the user types where a server is named: after a pause in typing, a server
    // announced under that name is looked for directly, so it is found even where more
    // servers are announced than are watched.
    virtual void lookFor(const QString& typedText) { Q_UNUSED(typedText); }
    // While browsing: looks up a computer's name in the .local domain, which no name
    // server holds: the computers on the local network answer for themselves over
    // multicast DNS. Returns at once; hostNameResolved follows, with a null address when
    // nobody answered or nothing could be asked.
    virtual void resolveHostName(const QString& name);

signals:
    // An instance was seen; where it listens is not known yet.
    void serviceAppeared(const QString& id, const QString& name);
    // Where the instance listens (an IPv4 address) and whether it is busy, or a change
    // of any of them.
    void serviceResolved(const QString& id, const QString& hostName, const QHostAddress& address,
                         quint16 port, bool busy);
    // The instance is gone.
    void serviceLeft(const QString& id);
    // While browsing: whether anything is watched at all (false where there is no
    // daemon or no bus to reach it), and this computer's own name on the local network
    // (its .local name) while it is.
    void servingChanged(bool serving, const QString& localHostName);
    // The answer to resolveHostName: an IPv4 address, or null.
    void hostNameResolved(const QString& name, const QHostAddress& address);
};
