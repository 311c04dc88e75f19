#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QHostAddress>
#include <QList>

class ServiceBrowser;

// The servers a browser currently sees, one row for each that can be connected to: its
// instance name, whether it is busy, and the IPv4 address and port it listens on.
// Instances that are not resolved yet are not listed; one server seen over two network
// paths at the same address is listed once. Rows are sorted by name.
class ServerList : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role
    {
        AddressRole = Qt::UserRole + 1, // the dotted IPv4 address (QString)
        PortRole,                       // quint16
        BusyRole,                       // bool
        SearchRole,                     // what typing in the server name box is matched against
    };

    explicit ServerList(ServiceBrowser& browser, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // DisplayRole: "<instance name> (空闲)" or "<instance name> (使用中)".
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    struct Row
    {
        QString name;
        QHostAddress address;
        quint16 port = 0;
        bool busy = false;

        bool sameServer(const Row& other) const
        {
            return name == other.name && address == other.address && port == other.port;
        }
        bool operator==(const Row& other) const { return sameServer(other) && busy == other.busy; }
    };

    void refresh();

    QHash<QString, Row> m_instances; // by the browser's id; the address is null until resolved
    QList<Row> m_rows;
};
