#pragma once

#include <QSortFilterProxyModel>
#include <QString>
#include <optional>

// The servers of a ServerList that a text typed where a server is named may stand for,
// best first. The instance name is anyone's choice, the address is not, and the host
// name is where that address was found: a server whose address or host name holds the
// text comes before every server that holds it only in its instance name. A text of
// digits and dots, a dot among them, is an address or part of one, and stands only for
// servers at such an address; a whole address, only for the servers at that very
// address: a server that names itself "10.0.0.1" at another address is never offered for
// it, and neither is 10.0.0.12. Among equals, the list's own order.
class ServerMatches : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    // `servers` is a ServerList, or a model with its roles.
    explicit ServerMatches(QAbstractItemModel& servers, QObject* parent = nullptr);

    // The text typed; the servers follow it at once.
    void setTypedText(const QString& text);

    // How well a server matches `typed`, best 0: its address or host name is the text
    // (0), starts with it (1) or holds it (2); or only its name holds it (3). Nothing
    // when the server does not match at all, or when the text is (part of) an address
    // that is not the server's. Letters match whatever their case.
    static std::optional<int> rank(const QString& typed, const QString& address, const QString& hostName,
                                   const QString& name);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    std::optional<int> rankOf(const QModelIndex& sourceIndex) const;

    QString m_typed;
};
