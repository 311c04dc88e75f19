#include "discovery/serverlist.h"

#include "discovery/lanservices.h"
#include "discovery/lookalikes.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <algorithm>

namespace {

// Host names are not cut by the list's width alone: one that fills the row would hide
// the name behind it.
constexpr qsizetype maxHostCharacters = 40;

// Characters that take no room of their own or change how the others are laid out:
// format characters (bidirectional controls, zero-width spaces and joiners, the soft
// hyphen, tags), the other default-ignorable ones (variation selectors, the Hangul
// fillers) and the blank braille pattern, which shows as nothing but is no space.
bool invisible(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
        return true;
    default:
        break;
    }
    return c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
           (c >= 0x180B && c <= 0x180F) || c == 0x2800 || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) ||
           c == 0xFFA0 || (c >= 0xE0000 && c <= 0xE0FFF);
}

// Characters that break the line or stand for something else than themselves.
bool breaking(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// The text cut to at most maxCharacters characters as a person counts them (a base
// letter with its accents is one), the last of them "…" when anything was cut.
QString cut(const QString& text, qsizetype maxCharacters)
{
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    qsizetype keep = 0;
    for (qsizetype end = characters.toNextBoundary(); end >= 0; end = characters.toNextBoundary()) {
        if (++count == maxCharacters - 1)
            keep = end;
        if (count > maxCharacters)
            return text.left(keep) + QChar(0x2026);
    }
    return text;
}

QString statusText(bool busy)
{
    return busy ? QStringLiteral("(使用中)") : QStringLiteral("(空闲)");
}

} // namespace

QString ServerList::shownText(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (breaking(c))
            shown += u' ';
        else if (!invisible(c))
            shown += QStringView(QChar::fromUcs4(c));
    }
    return shown.simplified();
}

QString ServerList::lookAlikeKey(const QString& name)
{
    static const QRegularExpression instanceSuffix(QStringLiteral(" #\\d+$"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    // The skeleton comes before compatibility forms and case are set aside: either
    // may turn a look-alike into a character that looks like nothing else (the Greek
    // lunate sigma "ϲ" looks like "c", its compatibility form "σ" does not; a capital
    // "I" looks like "l", its small form "i" does not). A second skeleton joins what
    // looks alike only after that: "M" looks like nothing else, its small form "m" like
    // "rn", so "Mike" and "rnike" meet there.
    const QString skeleton = lookalikes::skeleton(shownText(name).remove(instanceSuffix));
    const QString folded = shownText(skeleton.normalized(QString::NormalizationForm_KC)).toLower();
    return lookalikes::skeleton(folded).remove(spaces);
}

bool ServerList::mixesScripts(const QString& name)
{
    return lookalikes::mixesScripts(shownText(name));
}

bool ServerList::offerable(const QHostAddress& address)
{
    bool isIPv4 = false;
    const quint32 ip = address.toIPv4Address(&isIPv4);
    if (!isIPv4)
        return false;
    const quint32 firstByte = ip >> 24;
    return firstByte != 0           // "this network"
           && firstByte != 127      // loopback
           && firstByte < 224       // multicast, reserved and broadcast
           && (ip >> 16) != 0xA9FE; // link-local 169.254/16
}

bool ServerList::Row::before(const Row& other) const
{
    if (const int byKey = key.localeAwareCompare(other.key))
        return byKey < 0;
    if (address != other.address)
        return address.toIPv4Address() < other.address.toIPv4Address();
    if (port != other.port)
        return port < other.port;
    return name < other.name;
}

ServerList::ServerList(ServiceBrowser& browser, QObject* parent) : QAbstractListModel(parent)
{
    connect(&browser, &ServiceBrowser::serviceAppeared, this, [this](const QString& id, const QString& name) {
        Row instance;
        instance.name = name;
        instance.shownName = shownText(name);
        instance.key = lookAlikeKey(name);
        instance.mixedScripts = mixesScripts(name);
        m_instances.insert(id, instance);
        refresh();
    });
    connect(&browser, &ServiceBrowser::serviceResolved, this,
            [this](const QString& id, const QString& hostName, const QHostAddress& address, quint16 port,
                   bool busy) {
                const auto it = m_instances.find(id);
                if (it == m_instances.end())
                    return;
                it->hostName = shownText(hostName);
                it->address = offerable(address) ? QHostAddress(address.toIPv4Address()) : QHostAddress();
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
    const QString where = QStringLiteral("%1:%2").arg(row.address.toString()).arg(row.port);
    switch (role) {
    case Qt::DisplayRole: {
        QString text = row.lookAlike ? QString::fromUtf16(lookAlikeMark) : QString();
        text += statusText(row.busy) + u' ' + where;
        if (!row.hostName.isEmpty())
            text += u' ' + cut(row.hostName, maxHostCharacters);
        return text + QStringLiteral(" — ") + cut(row.shownName, maxNameCharacters);
    }
    case Qt::ToolTipRole: {
        // A view shows a tooltip that looks like markup as rich text, and names are
        // anyone's choice: given as rich text, escaped, it always shows as written.
        QStringList lines{row.shownName, row.hostName, where};
        for (QString& line : lines)
            line = line.toHtmlEscaped();
        return QStringLiteral("<p>") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</p>");
    }
    case AddressRole:
        return row.address.toString();
    case PortRole:
        return row.port;
    case BusyRole:
        return row.busy;
    case HostNameRole:
        return row.hostName;
    case NameRole:
        return row.shownName;
    case SearchRole:
        return QStringList{row.shownName, row.hostName, row.address.toString()}.join(u' ');
    default:
        return {};
    }
}

void ServerList::refresh()
{
    QList<Row> rows;
    QHash<QString, qsizetype> servers; // the rows by name, address and port
    QHash<QString, int> keys;          // how many rows carry each look-alike key
    for (const Row& instance : std::as_const(m_instances)) {
        if (instance.address.isNull())
            continue;
        const QString server = instance.name + QChar(0) + instance.address.toString() + QChar(0) +
                               QString::number(instance.port);
        const auto same = servers.constFind(server);
        if (same == servers.cend()) {
            servers.insert(server, rows.size());
            rows << instance;
            ++keys[instance.key];
        } else {
            Row& row = rows[*same];
            row.busy = row.busy || instance.busy;
            // Either path's host name will do, as long as the choice does not flicker.
            row.hostName = qMin(row.hostName, instance.hostName);
        }
    }
    for (Row& row : rows)
        row.lookAlike = row.mixedScripts || keys.value(row.key) > 1;
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.before(b); });

    if (rows == m_rows)
        return;
    // Any change resets the model: a completer's filtered view starts over on each
    // change of its source anyway.
    beginResetModel();
    m_rows = rows;
    endResetModel();
}
