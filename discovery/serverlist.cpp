#include "discovery/serverlist.h"

#include "discovery/lanservices.h"

#include <algorithm>

ServerList::ServerList(ServiceBrowser& browser, QObject* parent) : QAbstractListModel(parent)
{
    connect(&browser, &ServiceBrowser::serviceAppeared, this, [this](const QString& id, const QString& name) {
        m_instances.insert(id, Row{name, {}, 0, false});
        refresh();
    });
    connect(&browser, &ServiceBrowser::serviceResolved, this,
            [this](const QString& id, const QString&, const QHostAddress& address, quint16 port, bool busy) {
                const auto it = m_instances.find(id);
                if (it == m_instances.end())
                    return;
                it->address = address.protocol() == QAbstractSocket::IPv4Protocol ? address : QHostAddress();
                it->port = port;
                it->busy = busy;
                refresh();
            });
    connect(&browser, &ServiceBrowser::serviceLeft, this, [this](const QString& id) {
        if (m_instances.remove(id))
            refresh();
    });
}

int ServerList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ServerList::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.name + (row.busy ? QStringLiteral(" (使用中)") : QStringLiteral(" (空闲)"));
    case Qt::ToolTipRole:
        return QStringLiteral("%1:%2").arg(row.address.toString()).arg(row.port);
    case AddressRole:
        return row.address.toString();
    case PortRole:
        return row.port;
    case BusyRole:
        return row.busy;
    case SearchRole:
        return row.name + QLatin1Char(' ') + row.address.toString();
    default:
        return {};
    }
}

void ServerList::refresh()
{
    QList<Row> rows;
    for (const Row& instance : std::as_const(m_instances)) {
        if (instance.address.isNull())
            continue;
        const auto same =
            std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return row.sameServer(instance); });
        if (same == rows.end())
            rows << instance;
        else
            same->busy = same->busy || instance.busy;
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (const int byName = a.name.localeAwareCompare(b.name))
            return byName < 0;
        if (a.address != b.address)
            return a.address.toIPv4Address() < b.address.toIPv4Address();
        return a.port < b.port;
    });
    if (rows == m_rows)
        return;
    // Any change resets the model: a completer's filtered view starts over on each
    // change of its source anyway.
    beginResetModel();
    m_rows = rows;
    endResetModel();
}
