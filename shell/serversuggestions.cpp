#include "shell/serversuggestions.h"

#include "discovery/lanservices.h"
#include "shell/frmlogin.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

namespace {

// A completer that never writes into the box by itself: it would put in the matched
// text when a server is highlighted and again when one is taken, and only the server
// name at that. Taking a server here fills both boxes at once (ServerSuggestions::take).
class ServerCompleter : public QCompleter
{
public:
    using QCompleter::QCompleter;

    QString pathFromIndex(const QModelIndex&) const override
    {
        const auto* box = qobject_cast<const QLineEdit*>(widget());
        return box ? box->text() : QString();
    }
};

// Tells a server in the list from the others, whatever it shows about being busy.
QString serverKey(const QModelIndex& index)
{
    return index.data(ServerList::SearchRole).toString() + QLatin1Char(':') +
           index.data(ServerList::PortRole).toString();
}

} // namespace

ServerSuggestions::ServerSuggestions(TfrmLogin& dialog, ServiceBrowser& browser)
    : m_dialog(dialog), m_browser(browser), m_servers(browser), m_matches(m_servers),
      m_completer(new ServerCompleter(&m_matches, this))
{
    // The servers are ordered and narrowed for the box's text before the completer
    // filters them (it keeps its model's order): the box tells of typing before it asks
    // the completer, and of text put in by the program afterwards.
    m_matches.setTypedText(dialog.txtServer->text());
    connect(dialog.txtServer, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_matches.setTypedText(text); });
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    // The completer's own filter lets through every server that m_matches keeps: each
    // holds the text in its address, host name or instance name.
    m_completer->setCompletionRole(ServerList::SearchRole);
    m_completer->setFilterMode(Qt::MatchContains);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setWrapAround(false);
    dialog.txtServer->setCompleter(m_completer);

    // These filters run before the completer's own, which were installed first.
    QAbstractItemView* popup = m_completer->popup();
    popup->installEventFilter(this);
    popup->viewport()->installEventFilter(this);
    dialog.txtServer->installEventFilter(this);
    dialog.installEventFilter(this);

    connect(
        m_completer, qOverload<const QModelIndex&>(&QCompleter::highlighted), this,
        [this](const QModelIndex& index) { m_highlighted = index.isValid() ? serverKey(index) : QString(); });
    connect(m_completer->completionModel(), &QAbstractItemModel::modelReset, this,
            &ServerSuggestions::listChanged);
    // Where more servers are announced than the browser watches, the one named here is
    // looked for by that name.
    connect(dialog.txtServer, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_matches.setTypedText(text);
        m_browser.lookFor(text);
    });
}

ServerSuggestions::~ServerSuggestions()
{
    if (m_browsing)
        m_browser.stopBrowsing();
    // The completer goes before the list it shows, and its popup's last events come
    // to nobody here.
    QAbstractItemView* popup = m_completer->popup();
    for (QObject* watched : {static_cast<QObject*>(popup), static_cast<QObject*>(popup->viewport()),
                             static_cast<QObject*>(m_dialog.txtServer), static_cast<QObject*>(&m_dialog)})
        watched->removeEventFilter(this);
    delete m_completer;
}

bool ServerSuggestions::eventFilter(QObject* watched, QEvent* event)
{
    QAbstractItemView* popup = m_completer->popup();
    if (watched == &m_dialog) {
        if (event->type() == QEvent::Show && !m_browsing) {
            m_browsing = true;
            // Once the dialog is on the screen: nothing is asked of the network before.
            QTimer::singleShot(0, this, [this] {
                if (m_browsing)
                    m_browser.startBrowsing();
            });
        } else if (event->type() == QEvent::Hide && m_browsing) {
            m_browsing = false;
            m_browser.stopBrowsing();
        }
    } else if (watched == m_dialog.txtServer && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Down && !(key->modifiers() & ~Qt::KeypadModifier) && !popup->isVisible())
            return openList();
    } else if (watched == popup && event->type() == QEvent::KeyPress) {
        return keyOnOpenList(static_cast<QKeyEvent*>(event));
    } else if (watched == popup->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = popup->indexAt(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && index.isValid()) {
            popup->hide();
            take(index);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool ServerSuggestions::openList()
{
    // The list opens filtered by what the box holds; where that matches no server,
    // Down does what it does without servers: nothing.
    m_completer->setCompletionPrefix(m_dialog.txtServer->text());
    if (m_completer->completionCount() == 0)
        return false;
    m_completer->complete();
    m_completer->popup()->setCurrentIndex(m_completer->completionModel()->index(0, 0));
    return true;
}

bool ServerSuggestions::keyOnOpenList(QKeyEvent* event)
{
    QAbstractItemView* popup = m_completer->popup();
    const QModelIndex current = popup->currentIndex();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        popup->hide();
        if (current.isValid()) {
            // Taking a server is all this Enter does; the next one connects.
            take(current);
            return true;
        }
        break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        popup->hide();
        if (current.isValid())
            take(current);
        break;
    default:
        // Moving through the list, Escape, and typing into the box: the completer's.
        return false;
    }
    // Without a server taken, the key means what it means in the dialog: Enter connects
    // with what was typed, Tab moves on. Sent to the box, it travels up from there.
    QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat(),
                   quint16(event->count()));
    QCoreApplication::sendEvent(m_dialog.txtServer, &copy);
    return true;
}

void ServerSuggestions::fitListToServers()
{
    // A row puts the instance name after the status, address and host, and the box is
    // too narrow to show it there: the list is as wide as its widest row, as far as the
    // screen allows. (The completer sets the list's width to the box's each time it
    // opens it; a minimum width holds against that.)
    QAbstractItemView* popup = m_completer->popup();
    const int widest = popup->sizeHintForColumn(0);
    if (widest <= 0)
        return;
    const int wanted = widest + 2 * popup->frameWidth() + popup->verticalScrollBar()->sizeHint().width();
    popup->setMinimumWidth(qMin(wanted, m_dialog.screen()->availableGeometry().width()));
}

void ServerSuggestions::take(const QModelIndex& index)
{
    // Read before either box changes: the server name box's new text reorders the list,
    // which ends `index`.
    const QString address = index.data(ServerList::AddressRole).toString();
    const uint port = index.data(ServerList::PortRole).toUInt();
    m_dialog.txtServer->setText(address);
    m_dialog.txtPort->setText(QString::number(port));
    m_highlighted.clear();
}

void ServerSuggestions::listChanged()
{
    fitListToServers();

    // The completer's filtered view starts over whenever a server comes, goes or changes,
    // and forgets the highlight: put it back on the same server, so Enter takes the
    // server the user chose and not whichever moved into its place.
    QAbstractItemView* popup = m_completer->popup();
    if (!popup->isVisible())
        return;
    QAbstractItemModel* list = m_completer->completionModel();
    if (list->rowCount() == 0) {
        popup->hide();
        return;
    }
    const QString highlighted = m_highlighted;
    for (int row = 0; row < list->rowCount() && !highlighted.isEmpty(); ++row) {
        const QModelIndex index = list->index(row, 0);
        if (serverKey(index) == highlighted) {
            popup->setCurrentIndex(index);
            return;
        }
    }
}
