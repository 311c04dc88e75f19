#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QHostAddress>
#include <QList>

class ServiceBrowser;

// The servers a browser currently sees, one row for each that can be connected to.
// Instances that are not resolved yet are not listed; one server seen over two network
// paths at the same address is listed once.
//
// Anyone on the network may announce any instance name, so a row leads with what the
// announcer cannot choose freely: the status, the address and port, and the host name
// that address was found under; the name comes last and is the only part ever cut.
// Names are shown without the characters that could fake a second row, reverse the
// status or hide a difference (line breaks, controls, bidirectional and invisible
// format characters), and rows whose names look alike are all marked, as is a name that
// mixes scripts (a Latin name with a Cyrillic letter in it may imitate one that is not
// in the list), so that nobody can pass for another server unnoticed. Every text is
// plain text: the tooltip, which a view reads as rich text when it looks like markup,
// is given as escaped markup. Addresses that lead back to the client's own machine or
// to no single host are not offered.
class ServerList : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role
    {
        AddressRole = Qt::UserRole + 1, // the dotted IPv4 address (QString)
        PortRole,                       // quint16
        BusyRole,                       // bool
        HostNameRole,                   // the host name as shown (QString)
        NameRole,                       // the instance name as shown, whole (QString)
        SearchRole,                     // all three: where typing in the server name box may match
    };

    // Leads a row whose name looks like another row's, or mixes scripts.
    static constexpr char16_t lookAlikeMark[] = u"【重名】";
    // Names longer than this many characters are cut to it, the "…" included.
    static constexpr qsizetype maxNameCharacters = 32;

    explicit ServerList(ServiceBrowser& browser, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // DisplayRole: "[【重名】](空闲|使用中) <address>:<port> [<host name>] — <instance name>".
    // ToolTipRole: the whole name, the host name and "<address>:<port>" on lines of their
    // own, as rich text whose every character shows as itself.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // What a name or host name from the network looks like on the screen: line breaks
    // and controls become spaces, bidirectional controls and invisible characters go,
    // runs of spaces become one.
    static QString shownText(const QString& text);
    // Two names look alike when their lookAlikeKeys are equal: shown the same, up to an
    // instance suffix " #N" (which Avahi appends to the second of two equal names),
    // compatibility forms, characters that look alike (UTS #39 skeletons: Latin "p",
    // Cyrillic "р" and Greek "ρ" are one), case and spaces.
    static QString lookAlikeKey(const QString& name);
    // Whether a name mixes scripts as no one language writes them (see
    // lookalikes::mixesScripts): it is marked even where nothing like it is listed.
    static bool mixesScripts(const QString& name);
    // Whether an announced address may be offered: not this machine's loopback, not
    // "this network", link-local, multicast, reserved or broadcast.
    static bool offerable(const QHostAddress& address);

private:
    struct Row
    {
        QString name;      // as announced
        QString shownName; // shownText(name)
        QString key;       // lookAlikeKey(name)
        QString hostName;  // shownText of the host name
        QHostAddress address;
        quint16 port = 0;
        bool busy = false;
        bool mixedScripts = false; // mixesScripts(name)
        bool lookAlike = false;    // marked: mixedScripts, or the key of another row too

        bool sameServer(const Row& other) const
        {
            return name == other.name && address == other.address && port == other.port;
        }
        bool operator==(const Row& other) const
        {
            return sameServer(other) && hostName == other.hostName && busy == other.busy &&
                   lookAlike == other.lookAlike;
        }
        // Which row is shown first: look-alikes next to each other, and among them the
        // order of the addresses, on which whoever announced first has no say.
        bool before(const Row& other) const;
    };

    void refresh();

    QHash<QString, Row> m_instances; // by the browser's id; the address is null until resolved
    QList<Row> m_rows;
};
