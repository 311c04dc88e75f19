/*
 * Keeps the rows of the source model that fit the typed text and puts the best first. Both halves
 * of that, filterAcceptsRow and lessThan, go through rankOf, which reads the address, host name
 * and name roles of a source row and hands them to the static rank. A new text is only stored;
 * invalidating the proxy then makes it filter and sort again.
 */
#include "discovery/servermatches.h"

#include "discovery/serverlist.h"

#include <QStringList>
#include <algorithm>

namespace {

// How `text` stands in `field`: equal 0, at its start 1, inside it 2.
std::optional<int> placeIn(const QString& field, const QString& text)
{
    if (field.compare(text, Qt::CaseInsensitive) == 0)
        return 0;
    if (field.startsWith(text, Qt::CaseInsensitive))
        return 1;
    if (field.contains(text, Qt::CaseInsensitive))
        return 2;
    return std::nullopt;
}

bool addressLike(const QString& text)
{
    return text.contains(u'.') && std::all_of(text.cbegin(), text.cend(),
                                              [](QChar c) { return (c >= u'0' && c <= u'9') || c == u'.'; });
}

// A whole IPv4 address in dotted decimal (of an address-like text): four numbers.
bool wholeAddress(const QString& text)
{
    const QStringList parts = text.split(u'.');
    return parts.size() == 4 && std::none_of(parts.cbegin(), parts.cend(), [](const QString& part) {
               return part.isEmpty() || part.size() > 3;
           });
}

} // namespace

ServerMatches::ServerMatches(QAbstractItemModel& servers, QObject* parent) : QSortFilterProxyModel(parent)
{
    setSourceModel(&servers);
    setDynamicSortFilter(true);
    // Until a sort column is given, the proxy keeps the source order and lessThan has no effect.
    sort(0);
}

void ServerMatches::setTypedText(const QString& text)
{
    if (text == m_typed)
        return;
    m_typed = text;
    invalidate();
}

std::optional<int> ServerMatches::rank(const QString& typed, const QString& address, const QString& hostName,
                                       const QString& name)
{
    if (typed.isEmpty())
        return 0;
    const std::optional<int> byAddress = placeIn(address, typed);
    if (addressLike(typed)) {
        if (wholeAddress(typed))
            return address == typed ? std::optional<int>(0) : std::nullopt;
        return byAddress;
    }
    const std::optional<int> byHost = placeIn(hostName, typed);
    if (byAddress || byHost)
        return std::min(byAddress.value_or(2), byHost.value_or(2));
    if (name.contains(typed, Qt::CaseInsensitive))
        return 3;
    return std::nullopt;
}

std::optional<int> ServerMatches::rankOf(const QModelIndex& sourceIndex) const
{
    return rank(m_typed, sourceIndex.data(ServerList::AddressRole).toString(),
                sourceIndex.data(ServerList::HostNameRole).toString(),
                sourceIndex.data(ServerList::NameRole).toString());
}

bool ServerMatches::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    return rankOf(sourceModel()->index(sourceRow, 0, sourceParent)).has_value();
}

bool ServerMatches::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const int leftRank = rankOf(left).value_or(4);
    const int rightRank = rankOf(right).value_or(4);
    return leftRank != rightRank ? leftRank < rightRank : left.row() < right.row();
}
