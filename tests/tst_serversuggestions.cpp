/*
 * Checks how servers found on the network become rows of a list, and how the connection dialog
 * offers those rows. One test feeds scripted network events to a bare ServerList; the others
 * attach ServerSuggestions to a dialog through a browser object and then send keys, clicks or
 * tooltip events. init() makes the dialog and a fake browser anew, a test attaches the suggestions
 * once its browser is ready, and cleanup() takes them down from the dependent end. Results are
 * read from the popup's model, the dialog's boxes and the shared m_settings, which the dialog
 * fills in when the user connects.
 */
#include "chat/loginsettings.h"
#include "discovery/avahilan.h"
#include "discovery/lanservices.h"
#include "discovery/serverlist.h"
#include "discovery/servicecatalog.h"
#include "platform/desktopservices.h"
#include "platform/messageboxes.h"
#include "shell/frmlogin.h"
#include "shell/serversuggestions.h"
#include "support/fakebrowser.h"
#include "support/fakeresolvers.h"
#include "support/stderrcapture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <memory>
#include <utility>

namespace {

// What a list shows, row by row.
QStringList shown(const QAbstractItemModel& model)
{
    // Reads the display text of column 0, so it serves the server list itself and the completer's
    // filtered model alike. An empty model gives an empty list, which is what the rows that expect
    // no offer compare with.
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows << model.index(row, 0).data().toString();
    return rows;
}

// Two servers on the network: one free, one busy, the busy one on a host whose name
// is not in its instance name.
void twoServers(FakeBrowser& network)
{
    network.found(QStringLiteral("a"), QStringLiteral("Alpha @ pc-a"), QStringLiteral("10.0.0.1"), 10001,
                  false, QStringLiteral("pc-a.local"));
    network.found(QStringLiteral("b"), QStringLiteral("Beta @ pc-b"), QStringLiteral("10.0.0.2"), 10002, true,
                  QStringLiteral("gamma.local"));
}

// The browser that the dialog has where a flood of servers is announced: what it reports
// is kept within bounds by a catalog with the program's own limits, whose resolutions
// the test answers.
class FloodedBrowser : public ServiceBrowser
{
public:
    FloodedBrowser()
    {
        // The catalog's signals are passed straight on as this browser's own, so whoever listens
        // to the browser hears of a server just when the catalog lets it through.
        connect(&catalog, &ServiceCatalog::serviceAppeared, this, &ServiceBrowser::serviceAppeared);
        connect(&catalog, &ServiceCatalog::serviceResolved, this, &ServiceBrowser::serviceResolved);
        connect(&catalog, &ServiceCatalog::serviceLeft, this, &ServiceBrowser::serviceLeft);
    }
    // There is nothing to start, as the test puts servers into the catalog by hand. Stopping still
    // has to empty the catalog.
    void startBrowsing() override {}
    void stopBrowsing() override { catalog.clear(); }

    // Answers every running resolution, each with an address of its own.
    void answerAll()
    {
        // Works on a copy: an answer makes room for a waiting resolution, which the catalog then
        // starts, and that changes resolvers.running while the loop is still going. Resolutions
        // started this way are left for the next call.
        const auto running = resolvers.running;
        for (auto it = running.cbegin(); it != running.cend(); ++it)
            catalog.resolved(it.key(), it.value(), QStringLiteral("host.local"),
                             QHostAddress(0x0a000000u + quint32(++answered)), 10000, false);
    }

    // Must stay above the catalog, which is built from it: members are constructed in the order of
    // their declaration and destroyed in the reverse order.
    FakeResolvers resolvers;
    ServiceCatalog catalog{resolvers};
    // Runs on from one answerAll() to the next, which keeps the addresses distinct and lets a test
    // compare the total with the number of servers kept.
    int answered = 0;
};

// What a tooltip shows of `text`: QToolTip reads it as rich text where it looks like
// markup, as plain text otherwise.
QString shownToolTip(const QString& text)
{
    // Text that does not look like markup is drawn letter by letter, so it is returned untouched.
    // Otherwise the tags vanish and entities are decoded: "<p>a &lt; b</p>" comes back as "a < b".
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// A browser that counts how often it was started, and otherwise is the real one.
class WatchedAvahi : public AvahiLan
{
public:
    void startBrowsing() override
    {
        // Counted after the real call has returned, so a test that sees starts at 1 knows that the
        // Avahi client has already been asked to browse.
        AvahiLan::startBrowsing();
        ++starts;
    }
    int starts = 0;
};

} // namespace

// The servers found on the local network as the connection dialog offers them: the
// list follows what the network reports, and the keys of the server name box open it,
// move through it and take a server. Driven through a browser that the test plays;
// the last tests run the real Avahi client where no daemon answers.
class TestServerSuggestions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs init() and cleanup() around each test function, and around each row of one that
    // has a _data() partner, so no row sees the dialog or the settings of the row before.
    void init();
    void cleanup();

    void listFollowsTheNetwork_data();
    void listFollowsTheNetwork();
    void keysOnTheList_data();
    void keysOnTheList();
    void typedTextFindsWhatItNames_data();
    void typedTextFindsWhatItNames();
    void namesShowAsTypedInRowAndToolTip_data();
    void namesShowAsTypedInRowAndToolTip();
    void aFloodIsKeptWithinTheDefaultBounds();
    void aClickTakesAServer();
    void theListShowsWholeRows();
    void theHighlightStaysOnItsServerWhileTheListChanges();
    void withNothingFoundTheKeysAreTheDialogsOwn_data();
    void withNothingFoundTheKeysAreTheDialogsOwn();
    void browsingRunsWhileTheDialogIsShown();
    void withoutAvahiTheDialogIsUnchanged_data();
    void withoutAvahiTheDialogIsUnchanged();

private:
    // A test that passes a browser of its own must reset m_suggestions before that browser goes
    // out of scope. cleanup() runs after the test function has returned, which would be too late
    // for a local object.
    void showDialog(ServiceBrowser& browser);
    void showDialog() { showDialog(*m_network); }
    // The dialog with two servers found, one free and one busy, and the focus in the
    // server name box.
    void showDialogWithTwoServers();
    void press(Qt::Key key);
    void typeText(const QString& text);
    // Usable once showDialog() has made m_suggestions. The tests tell an open list from a closed
    // one by the popup's visibility, not by whether it exists.
    QAbstractItemView* list() const { return m_suggestions->completer()->popup(); }

    // The desktop services and the settings are plain members because each dialog is built on them
    // and the settings are read after the dialog has closed. They outlive every dialog made in
    // init().
    DesktopServices m_desktop;
    LoginSettings m_settings;
    std::unique_ptr<FakeBrowser> m_network;
    std::unique_ptr<TfrmLogin> m_dialog;
    std::unique_ptr<ServerSuggestions> m_suggestions;
    QList<MessageBoxes::Box> m_boxes;
};

void TestServerSuggestions::initTestCase()
{
    setApplicationTitle(QStringLiteral("Vexlo在线聊天"));
    // Installed once for the whole run and bound to this object. init() empties m_boxes, so a
    // check that it is empty speaks of the current row alone.
    MessageBoxes::setRecorder([this](const MessageBoxes::Box& box) { m_boxes << box; });
}

void TestServerSuggestions::init()
{
    // The settings are assigned in place, before the dialog is built on them, so a server or a
    // confirmation from an earlier row cannot show up in the new dialog.
    m_settings = LoginSettings();
    m_boxes.clear();
    m_network = std::make_unique<FakeBrowser>();
    m_dialog = std::make_unique<TfrmLogin>(m_settings, m_desktop);
}

void TestServerSuggestions::cleanup()
{
    // The suggestions are built on both the dialog and the browser, so they go first, while both
    // still exist.
    m_suggestions.reset();
    m_dialog.reset();
    m_network.reset();
}

void TestServerSuggestions::showDialog(ServiceBrowser& browser)
{
    // The suggestions are attached before the dialog is shown, because its showing is what sets
    // browsing off. The wait at the end is needed for the keys: QApplication::focusWidget() names
    // a widget of the active window, so without one press() would have no target.
    m_suggestions = std::make_unique<ServerSuggestions>(*m_dialog, browser);
    m_dialog->show();
    QApplication::setActiveWindow(m_dialog.get());
    QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
}

void TestServerSuggestions::showDialogWithTwoServers()
{
    // The servers are announced when the dialog is already up, as on a real network. The focus is
    // given with the Tab reason, on which a QLineEdit selects what it holds, as when the user tabs
    // into the box.
    showDialog();
    twoServers(*m_network);
    m_dialog->txtServer->setFocus(Qt::TabFocusReason);
}

// A key as the window system delivers it: to the open popup list while there is one,
// otherwise to the widget with the focus, and from there up to the dialog.
void TestServerSuggestions::press(Qt::Key key)
{
    // Looked up anew for each key, because the key before may have opened or closed the list. In
    // "Down Return Return" the first Return goes to the list and the second to the server name
    // box.
    QWidget* popup = QApplication::activePopupWidget();
    QTest::keyClick(popup ? popup : QApplication::focusWidget(), key);
}

void TestServerSuggestions::typeText(const QString& text)
{
    // One character at a time, each with its own target: if the first letter opens the list, the
    // second has to be sent to the list, as a user's key would be.
    for (const QChar ch : text) {
        QWidget* popup = QApplication::activePopupWidget();
        QTest::keyClicks(popup ? popup : QApplication::focusWidget(), QString(ch));
    }
}

void TestServerSuggestions::listFollowsTheNetwork_data()
{
    // Each step: "appear <id> <name to the end>", "resolve <id> <address> <port> free|busy
    // [<host name>]" or "leave <id>". Without a host name, the host is "host.local".
    QTest::addColumn<QStringList>("steps");
    // The expected rows in list order. A row reads: the mark 【重名】 where the name may be mistaken
    // for another, the status (空闲) for free or (使用中) for busy, address and port, the host name if
    // there is one, a dash and the name.
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("seen but not resolved: not offered") << QStringList{"appear a Alpha"} << QStringList{};
    QTest::newRow("resolved: offered as free")
        << QStringList{"appear a Alpha", "resolve a 10.0.0.1 10001 free"}
        << QStringList{"(空闲) 10.0.0.1:10001 host.local — Alpha"};
    QTest::newRow("turning busy shows")
        << QStringList{"appear a Alpha", "resolve a 10.0.0.1 10001 free", "resolve a 10.0.0.1 10001 busy"}
        << QStringList{"(使用中) 10.0.0.1:10001 host.local — Alpha"};
    QTest::newRow("free again shows")
        << QStringList{"appear a Alpha", "resolve a 10.0.0.1 10001 busy", "resolve a 10.0.0.1 10001 free"}
        << QStringList{"(空闲) 10.0.0.1:10001 host.local — Alpha"};
    QTest::newRow("a new address and host replace the old")
        << QStringList{"appear a Alpha", "resolve a 10.0.0.1 10001 free",
                       "resolve a 10.0.0.9 10003 free pc-9.local"}
        << QStringList{"(空闲) 10.0.0.9:10003 pc-9.local — Alpha"};
    // The zero-width space is there to give the step a sixth word, without which the loop would
    // leave the host name to its default. Cleaning removes it, the host name ends up empty, and
    // the row goes from the port straight to the dash.
    QTest::newRow("without a host name")
        << QStringList{"appear a Alpha", "resolve a 10.0.0.1 10001 free \u200b"}
        << QStringList{"(空闲) 10.0.0.1:10001 — Alpha"};
    QTest::newRow("leaving takes it off")
        << QStringList{"appear a Alpha", "resolve a 10.0.0.1 10001 free", "leave a"} << QStringList{};
    // The order pays no heed to case: by character codes "Beta" would come before "alpha", since
    // capitals have the lower codes. It does not follow the order of arrival either, as Beta is
    // announced first.
    QTest::newRow("sorted by name") << QStringList{"appear b Beta", "resolve b 10.0.0.2 10002 busy",
                                                   "appear a alpha", "resolve a 10.0.0.1 10001 free"}
                                    << QStringList{"(空闲) 10.0.0.1:10001 host.local — alpha",
                                                   "(使用中) 10.0.0.2:10002 host.local — Beta"};
    // Two ids with the same name, address and port make one row, and no mark, since there is
    // nothing to confuse. When a1 leaves, a2 still holds the row.
    QTest::newRow("one server seen twice is offered once, until both are gone")
        << QStringList{"appear a1 Alpha", "resolve a1 10.0.0.1 10001 free", "appear a2 Alpha",
                       "resolve a2 10.0.0.1 10001 free", "leave a1"}
        << QStringList{"(空闲) 10.0.0.1:10001 host.local — Alpha"};
    // An answer may arrive after its server has gone. It must not bring the row back, because no
    // further "leave" would come to remove it.
    QTest::newRow("news of a server that has left is ignored")
        << QStringList{"appear a Alpha", "leave a", "resolve a 10.0.0.1 10001 free"} << QStringList{};

    // What the announcer chooses cannot fake a row, a status or a host.
    QTest::newRow("a line break in the name")
        << QStringList{"appear a Alpha\n(使用中) 10.0.0.9:1\r\nBeta", "resolve a 10.0.0.1 10001 free"}
        << QStringList{"(空闲) 10.0.0.1:10001 host.local — Alpha (使用中) 10.0.0.9:1 Beta"};
    // Each of these separators becomes a space, so that no view can break the row in two at one of
    // them.
    QTest::newRow("Unicode line and paragraph separators")
        << QStringList{"appear a Alpha\u2028Beta\u2029Gamma\u0085Delta", "resolve a 10.0.0.1 10001 free"}
        << QStringList{"(空闲) 10.0.0.1:10001 host.local — Alpha Beta Gamma Delta"};
    // Each control character becomes a space, runs of spaces shrink to one, and the ends are
    // trimmed. The escape and the tab around "[2J" leave "[2J Al", the DEL splits "Al pha", and
    // the final escape disappears.
    QTest::newRow("controls: an escape sequence, tabs, DEL")
        << QStringList{"appear a \x1b[2J\tAl\x7fpha\x1b", "resolve a 10.0.0.1 10001 free"}
        << QStringList{"(空闲) 10.0.0.1:10001 host.local — [2J Al pha"};
    // Unlike control characters, these are dropped without a space in their place, so "Alpha", an
    // isolate and "x" join to "Alphax". The name may still contain the word for free, but the true
    // status, busy, stands in front of it.
    QTest::newRow("bidirectional controls cannot reverse the status")
        << QStringList{"appear a \u202e(空闲)\u202c Alpha\u2067x\u2069\u200f",
                       "resolve a 10.0.0.1 10001 busy"}
        << QStringList{"(使用中) 10.0.0.1:10001 host.local — (空闲) Alphax"};
    // The set includes U+3164, which Unicode counts as a letter although it draws nothing, and
    // U+E0041, which takes two QChars. Cleaning therefore has to go by whole code points and
    // cannot rely on the character category alone.
    QTest::newRow("zero-width and other invisible characters")
        << QStringList{"appear a \ufeffA\u200bl\u200cp\u200dh\u2060a\u00ad\u180e\u3164\ufe0f\U000E0041",
                       "resolve a 10.0.0.1 10001 free"}
        << QStringList{"(空闲) 10.0.0.1:10001 host.local — Alpha"};
    QTest::newRow("the host name is cleaned the same way")
        << QStringList{"appear a Alpha", "resolve a 10.0.0.1 10001 free pc\u202e1\u200b.local\n"}
        << QStringList{"(空闲) 10.0.0.1:10001 pc1.local — Alpha"};

    // Names that look alike mark every row that carries one; the address tells them apart.
    QTest::newRow("one name at two addresses: both marked")
        << QStringList{"appear a1 Alpha", "resolve a1 10.0.0.2 10001 free", "appear a2 Alpha",
                       "resolve a2 10.0.0.1 10001 free"}
        << QStringList{"【重名】(空闲) 10.0.0.1:10001 host.local — Alpha",
                       "【重名】(空闲) 10.0.0.2:10001 host.local — Alpha"};
    QTest::newRow("Avahi's instance suffix")
        << QStringList{"appear a Vexlo在线聊天 @ pc3", "resolve a 10.0.0.66 10000 free evil.local",
                       "appear b Vexlo在线聊天 @ pc3 #2", "resolve b 10.0.0.3 10000 free pc3.local"}
        << QStringList{"【重名】(空闲) 10.0.0.3:10000 pc3.local — Vexlo在线聊天 @ pc3 #2",
                       "【重名】(空闲) 10.0.0.66:10000 evil.local — Vexlo在线聊天 @ pc3"};
    // Names are compared after cleaning. The second loses its zero-width space and equals "pc3",
    // so those two are marked. The third would be drawn as "pc3" with its override in force, but
    // without it the row honestly reads "3cp", which resembles neither.
    QTest::newRow("a zero-width space, a right-to-left override")
        << QStringList{"appear a pc3",       "resolve a 10.0.0.3 10000 free",
                       "appear b p\u200bc3", "resolve b 10.0.0.4 10000 free",
                       "appear c \u202e3cp", "resolve c 10.0.0.5 10000 free"}
        << QStringList{"(空闲) 10.0.0.5:10000 host.local — 3cp",
                       "【重名】(空闲) 10.0.0.3:10000 host.local — pc3",
                       "【重名】(空闲) 10.0.0.4:10000 host.local — pc3"};
    // For the comparison full-width letters become ordinary ones, case is dropped and spaces are
    // removed, so all three come to "pc3server". The rows keep the announcer's own spelling,
    // except that the double space is shown as one.
    QTest::newRow("compatibility forms, case and spaces")
        << QStringList{"appear a Ｐｃ３ Server", "resolve a 10.0.0.3 10000 busy",
                       "appear b PC3  server",   "resolve b 10.0.0.4 10000 free",
                       "appear c pc3server",     "resolve c 10.0.0.5 10000 free"}
        << QStringList{"【重名】(使用中) 10.0.0.3:10000 host.local — Ｐｃ３ Server",
                       "【重名】(空闲) 10.0.0.4:10000 host.local — PC3 server",
                       "【重名】(空闲) 10.0.0.5:10000 host.local — pc3server"};
    // Letters of other scripts, and digits, that look like Latin letters, as Unicode's
    // confusables (UTS #39) have them. The Cyrillic and Greek ones written as escapes:
    // in the source they would look like the Latin ones, which is the point.
    QTest::newRow("Latin, Cyrillic and Greek look-alikes")
        << QStringList{"appear a pc1",
                       "resolve a 10.0.0.1 10000 free",
                       "appear b \u0440\u0441"
                       "1",
                       "resolve b 10.0.0.2 10000 free", // Cyrillic er, es
                       "appear c \u03c1\u03f2"
                       "1",
                       "resolve c 10.0.0.3 10000 free", // Greek rho, lunate sigma
                       "appear d pc2",
                       "resolve d 10.0.0.4 10000 free"}
        << QStringList{"(空闲) 10.0.0.4:10000 host.local — pc2",
                       "【重名】(空闲) 10.0.0.1:10000 host.local — pc1",
                       "【重名】(空闲) 10.0.0.2:10000 host.local — \u0440\u0441"
                       "1",
                       "【重名】(空闲) 10.0.0.3:10000 host.local — \u03c1\u03f2"
                       "1"};
    QTest::newRow("capital I and l, 1 and l, 0 and O, rn and m; not i and l")
        << QStringList{"appear a PC-I0", "resolve a 10.0.0.1 10000 free",
                       "appear b pc-1O", "resolve b 10.0.0.2 10000 free",
                       "appear c pc-i0", "resolve c 10.0.0.3 10000 free",
                       "appear d mail",  "resolve d 10.0.0.4 10000 free",
                       "appear e rnail", "resolve e 10.0.0.5 10000 free"}
        << QStringList{"(空闲) 10.0.0.3:10000 host.local — pc-i0",
                       "【重名】(空闲) 10.0.0.1:10000 host.local — PC-I0",
                       "【重名】(空闲) 10.0.0.2:10000 host.local — pc-1O",
                       "【重名】(空闲) 10.0.0.4:10000 host.local — mail",
                       "【重名】(空闲) 10.0.0.5:10000 host.local — rnail"};
    // "M" looks like nothing else; its small form "m" looks like "rn": only a second
    // skeleton, after the case is set aside, joins them.
    QTest::newRow("a capital M and rn")
        << QStringList{"appear a Mike", "resolve a 10.0.0.1 10000 free", "appear b rnike",
                       "resolve b 10.0.0.2 10000 free"}
        << QStringList{"【重名】(空闲) 10.0.0.1:10000 host.local — Mike",
                       "【重名】(空闲) 10.0.0.2:10000 host.local — rnike"};
    // Latin next to Cyrillic in one name earns the mark without any second row to confuse it with,
    // and the Latin letters before the "@" count too. Latin and Chinese together with kana or
    // Hangul are an ordinary mixture here and stay unmarked.
    QTest::newRow("a name that mixes scripts is marked alone")
        << QStringList{"appear a Vexlo在线聊天 @ \u0440\u0441"
                       "1",
                       "resolve a 10.0.0.1 10000 free",
                       "appear b Vexlo在线聊天 @ p\u0441"
                       "2",
                       "resolve b 10.0.0.2 10000 free",
                       "appear c Vexlo在线聊天 @ たなか",
                       "resolve c 10.0.0.3 10000 free",
                       "appear d Vexlo在线聊天 @ 김",
                       "resolve d 10.0.0.4 10000 free"}
        << QStringList{"【重名】(空闲) 10.0.0.2:10000 host.local — Vexlo在线聊天 @ p\u0441"
                       "2",
                       "【重名】(空闲) 10.0.0.1:10000 host.local — Vexlo在线聊天 @ \u0440\u0441"
                       "1",
                       "(空闲) 10.0.0.4:10000 host.local — Vexlo在线聊天 @ 김",
                       "(空闲) 10.0.0.3:10000 host.local — Vexlo在线聊天 @ たなか"};
    // Marks are worked out again when a server leaves. Once "Alpha" has gone, "Alpha #2" stands
    // alone, and the suffix by itself is no ground for a mark.
    QTest::newRow("the mark goes with the look-alike")
        << QStringList{"appear a Alpha", "resolve a 10.0.0.1 10001 free", "appear b Alpha #2",
                       "resolve b 10.0.0.2 10001 free", "leave a"}
        << QStringList{"(空闲) 10.0.0.2:10001 host.local — Alpha #2"};

    // Long texts: the name is cut, at a whole character, and nothing else.
    QTest::newRow("a long name is cut, the status stays")
        << QStringList{"appear a " + QString(63, u'x'), "resolve a 10.0.0.1 10001 busy"}
        << QStringList{"(使用中) 10.0.0.1:10001 host.local — " + QString(31, u'x') + u'…'};
    // The limit is 32 characters with the ellipsis counted in: 32 stay as they are, while the 63
    // of the row above come out as 31 and the ellipsis.
    QTest::newRow("a name of just the length is not cut")
        << QStringList{"appear a " + QString(32, u'x'), "resolve a 10.0.0.1 10001 busy"}
        << QStringList{"(使用中) 10.0.0.1:10001 host.local — " + QString(32, u'x')};
    // Characters are counted as the reader sees them. The 21 accented letters (two QChars each)
    // and 12 flags (four each) make 33, one too many, so 21 letters and 10 flags remain, 31 in
    // all, and the ellipsis is the 32nd.
    QTest::newRow("a name is cut between whole characters")
        << QStringList{"appear a " + QStringLiteral("e\u0301").repeated(21) +
                           QStringLiteral("🇨🇳").repeated(12),
                       "resolve a 10.0.0.1 10001 free"}
        << QStringList{"(空闲) 10.0.0.1:10001 host.local — " + QStringLiteral("e\u0301").repeated(21) +
                       QStringLiteral("🇨🇳").repeated(10) + u'…'};
    // The host name has a limit of its own, 40 characters with the ellipsis: 60 are cut to 39 and
    // the ellipsis. The name after it is not shortened to make room.
    QTest::newRow("a long host name is cut, the name stays")
        << QStringList{"appear a Alpha", "resolve a 10.0.0.1 10001 free " + QString(60, u'h')}
        << QStringList{"(空闲) 10.0.0.1:10001 " + QString(39, u'h') + u'…' + " — Alpha"};

    // Only addresses of other hosts on the network are offered.
    for (const char* address :
         {"fe80::1", "::1", "127.0.0.1", "127.1.2.3", "0.0.0.0", "0.1.2.3", "169.254.0.1", "169.254.255.254",
          "224.0.0.251", "239.255.255.250", "240.0.0.1", "255.255.255.255"}) {
        // These are the IPv6 link-local and loopback addresses, then IPv4 loopback, the 0 block,
        // link-local, multicast, and the reserved block up to broadcast. Each server is resolved
        // without trouble and still gets no row.
        QTest::addRow("not offered: %s", address)
            << QStringList{"appear a Alpha", QStringLiteral("resolve a %1 10001 free").arg(address)}
            << QStringList{};
    }
    QTest::newRow("their neighbours are offered")
        << QStringList{"appear a Alpha", "resolve a 1.0.0.1 10001 free",
                       "appear b Beta",  "resolve b 169.253.255.255 10001 free",
                       "appear c Gamma", "resolve c 223.255.255.254 10001 free",
                       "appear d Delta", "resolve d ::ffff:10.0.0.4 1 free"}
        << QStringList{
               "(空闲) 1.0.0.1:10001 host.local — Alpha", "(空闲) 169.253.255.255:10001 host.local — Beta",
               "(空闲) 10.0.0.4:1 host.local — Delta", "(空闲) 223.255.255.254:10001 host.local — Gamma"};
    // The address is judged again at each resolution, so a server already in the list loses its
    // row when its new address is not one to offer.
    QTest::newRow("moving to a loopback address takes it off")
        << QStringList{"appear a Alpha", "resolve a 10.0.0.1 10001 free", "resolve a 127.0.0.1 10001 free"}
        << QStringList{};
}

void TestServerSuggestions::listFollowsTheNetwork()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, rows);

    // The browser is declared before the list that listens to it, so it is also destroyed after
    // it. No dialog takes part: these rows test the list model alone.
    FakeBrowser network;
    ServerList servers(network);
    for (const QString& step : std::as_const(steps)) {
        // The single words give id, address, port and status. The name and the host name are taken
        // with section() from the original step instead, so their inner spaces survive: "appear b
        // PC3  server" passes on both spaces for the list to deal with.
        const QStringList word = step.split(QLatin1Char(' '));
        if (word[0] == QLatin1String("appear"))
            network.appear(word[1], step.section(QLatin1Char(' '), 2));
        else if (word[0] == QLatin1String("resolve") && word.size() > 5)
            network.resolve(word[1], word[2], quint16(word[3].toUInt()), word[4] == QLatin1String("busy"),
                            step.section(QLatin1Char(' '), 5));
        else if (word[0] == QLatin1String("resolve"))
            network.resolve(word[1], word[2], quint16(word[3].toUInt()), word[4] == QLatin1String("busy"));
        else
            network.leave(word[1]);
    }
    QCOMPARE(shown(servers), rows);
}

void TestServerSuggestions::keysOnTheList_data()
{
    // Keys are separated by spaces; "'text'" types text.
    QTest::addColumn<QString>("keys");
    // These columns say what the dialog holds after the last key. The focus is left empty where
    // connected is true, since the dialog has closed by then and no focus is compared.
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("connected");

    QTest::newRow("Down opens it, Enter takes the first") << "Down Return"
                                                          << "10.0.0.1"
                                                          << "10001"
                                                          << "txtServer" << false;
    QTest::newRow("Down moves on") << "Down Down Return"
                                   << "10.0.0.2"
                                   << "10002"
                                   << "txtServer" << false;
    // With two rows, the third Down leaves the highlight on the second; it neither wraps round to
    // the first nor drops the highlight.
    QTest::newRow("Down stops at the last") << "Down Down Down Return"
                                            << "10.0.0.2"
                                            << "10002"
                                            << "txtServer" << false;
    QTest::newRow("Up goes back") << "Down Down Up Return"
                                  << "10.0.0.1"
                                  << "10001"
                                  << "txtServer" << false;
    // Taking a server and connecting are two steps: the first Return is used up by the list and
    // fills the boxes, and the second reaches the dialog and confirms.
    QTest::newRow("the next Enter connects") << "Down Return Return"
                                             << "10.0.0.1"
                                             << "10001"
                                             << "" << true;
    QTest::newRow("Tab takes it and moves on") << "Down Tab"
                                               << "10.0.0.1"
                                               << "10001"
                                               << "btnCon" << false;
    // The port still reads 10000 and the dialog is still open, so Escape ends with the list and
    // does not go on to cancel the dialog.
    QTest::newRow("Escape closes it, taking nothing") << "Down Escape"
                                                      << ""
                                                      << "10000"
                                                      << "txtServer" << false;
    QTest::newRow("typing filters, Down highlights") << "'BET' Down Return"
                                                     << "10.0.0.2"
                                                     << "10002"
                                                     << "txtServer" << false;
    QTest::newRow("addresses filter too") << "'0.0.1' Down Return"
                                          << "10.0.0.1"
                                          << "10001"
                                          << "txtServer" << false;
    // "gamma" occurs in Beta's host name and nowhere in its instance name, so a match here can
    // come from the host name alone. The capitals show that case does not matter.
    QTest::newRow("host names filter too") << "'GAMMA' Down Return"
                                           << "10.0.0.2"
                                           << "10002"
                                           << "txtServer" << false;
    // The text matches Alpha, but typing alone highlights nothing. Return must then connect to
    // what the user typed and not swap it for the matching server.
    QTest::newRow("Enter without a highlight connects with what was typed") << "'Alp' Return"
                                                                            << "Alp"
                                                                            << "10000"
                                                                            << "" << true;
    QTest::newRow("Tab without a highlight moves on") << "'Alp' Tab"
                                                      << "Alp"
                                                      << "10000"
                                                      << "btnCon" << false;
    // Neither server has "pc-9" in its name, address or host name. Down finds nothing to open, so
    // the Return after it belongs to the dialog and connects.
    QTest::newRow("Down on text that matches nothing does nothing") << "'pc-9' Down Return"
                                                                    << "pc-9"
                                                                    << "10000"
                                                                    << "" << true;
}

void TestServerSuggestions::keysOnTheList()
{
    QFETCH(QString, keys);
    QFETCH(QString, server);
    QFETCH(QString, port);
    QFETCH(QString, focus);
    QFETCH(bool, connected);

    showDialogWithTwoServers();

    static const QMap<QString, Qt::Key> named{{"Down", Qt::Key_Down},
                                              {"Up", Qt::Key_Up},
                                              {"Return", Qt::Key_Return},
                                              {"Tab", Qt::Key_Tab},
                                              {"Escape", Qt::Key_Escape}};
    // A quoted item loses its two quotes, so "'BET'" types the three letters BET. The item is
    // found by splitting at spaces, so quoted text cannot contain one.
    for (const QString& key : keys.split(QLatin1Char(' '))) {
        if (key.startsWith(QLatin1Char('\'')))
            typeText(key.mid(1, key.size() - 2));
        else
            press(named.value(key));
    }

    QVERIFY(!list()->isVisible());
    QCOMPARE(m_dialog->txtServer->text(), server);
    QCOMPARE(m_dialog->txtPort->text(), port);
    QCOMPARE(m_dialog->isVisible(), !connected);
    QVERIFY(m_boxes.isEmpty());
    // Once confirmed, the settings must carry exactly what the boxes showed. Otherwise they must
    // stay unconfirmed, because taking a server from the list fills the boxes and nothing more.
    if (connected) {
        QVERIFY(m_settings.bConfirmed);
        QCOMPARE(m_settings.sServer, server);
        QCOMPARE(m_settings.iPort, port.toInt());
    } else {
        QCOMPARE(m_settings.bConfirmed, false);
        // The two widgets are of different classes, so both are cast to QWidget* to give the
        // conditional expression one type.
        QWidget* expected = focus == QLatin1String("btnCon") ? static_cast<QWidget*>(m_dialog->btnCon)
                                                             : static_cast<QWidget*>(m_dialog->txtServer);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
}

void TestServerSuggestions::typedTextFindsWhatItNames_data()
{
    QTest::addColumn<bool>("withTheServerNamed");
    QTest::addColumn<QString>("forgerHost"); // the host name where the forger's address was found
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("offered"); // the addresses in the list, in its order

    // A host at 10.200.0.9 names itself after the address 10.200.0.1, where the server
    // the user means may or may not be announced; its name sorts first.
    const QString real = QStringLiteral("10.200.0.1");
    const QString neighbour = QStringLiteral("10.200.0.12");
    const QString forger = QStringLiteral("10.200.0.9");
    // A complete address is matched as a whole. The neighbour drops out although its address
    // starts with the text, and so does the forger, whose name merely contains it.
    QTest::newRow("an address: its server alone") << true << "evil.local" << real << QStringList{real};
    QTest::newRow("an address only another's name holds: nothing offered")
        << false << "evil.local" << real << QStringList{};
    QTest::newRow("the forger's own address") << true << "evil.local" << forger << QStringList{forger};
    QTest::newRow("part of an address: addresses only")
        << true << "evil.local" << "0.1" << QStringList{real, neighbour};
    // All three addresses start with this text and so match equally well, which leaves the order
    // to the names, and the forger's name begins with "0".
    QTest::newRow("the start of an address")
        << true << "evil.local" << "10.200.0." << QStringList{forger, real, neighbour};
    // Two host names start with "pc1", while the forger has the text in its name only. A match in
    // the host name outranks one in the name, so the forger falls from first place to last.
    QTest::newRow("a host name: hosts first, names after")
        << true << "evil.local" << "pc1" << QStringList{real, neighbour, forger};
    QTest::newRow("a whole host name first, whatever its case")
        << true << "evil.local" << "PC12.LOCAL" << QStringList{neighbour};
    // With the real server gone no host name contains "pc1.local"; "pc12.local" does not. A name
    // match is then still offered, unlike for an address, and its row shows the address that it
    // really leads to.
    QTest::newRow("a host name that only a name holds")
        << false << "evil.local" << "pc1.local" << QStringList{forger};
    // The forger's host holds the text, where the others' start with it: after them.
    QTest::newRow("a host that starts with it before one that only holds it")
        << true << "mypc1.local" << "pc1" << QStringList{real, neighbour, forger};
    QTest::newRow("a word only names hold")
        << true << "evil.local" << "Vexlo" << QStringList{real, neighbour};
}

void TestServerSuggestions::typedTextFindsWhatItNames()
{
    QFETCH(bool, withTheServerNamed);
    QFETCH(QString, forgerHost);
    QFETCH(QString, typed);
    QFETCH(QStringList, offered);

    showDialog();
    m_network->found(QStringLiteral("f"), QStringLiteral("0 10.200.0.1 pc1.local"),
                     QStringLiteral("10.200.0.9"), 10000, false, forgerHost);
    if (withTheServerNamed)
        m_network->found(QStringLiteral("r"), QStringLiteral("Vexlo在线聊天 @ pc1"),
                         QStringLiteral("10.200.0.1"), 10001, false, QStringLiteral("pc1.local"));
    m_network->found(QStringLiteral("n"), QStringLiteral("Vexlo在线聊天 @ pc12"),
                     QStringLiteral("10.200.0.12"), 10002, false, QStringLiteral("pc12.local"));
    m_dialog->txtServer->setFocus(Qt::TabFocusReason);
    typeText(typed);
    press(Qt::Key_Down);

    // The rows count only while the list is visible, because the model behind a closed popup says
    // nothing about what the user is offered. A closed list is thus compared as an empty one.
    QStringList addresses;
    for (int row = 0; list()->isVisible() && row < list()->model()->rowCount(); ++row)
        addresses << list()->model()->index(row, 0).data(ServerList::AddressRole).toString();
    QCOMPARE(addresses, offered);
    // Enter takes the first: the server typed, never another at the forger's word.
    press(Qt::Key_Return);
    // Where nothing is offered, Return goes to the dialog and connects, and the box keeps the
    // typed text. Otherwise it takes the row that Down highlighted, the first.
    QCOMPARE(m_dialog->txtServer->text(), offered.isEmpty() ? typed : offered.first());
}

void TestServerSuggestions::namesShowAsTypedInRowAndToolTip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hostName");

    QTest::newRow("a less-than sign") << "a < b"
                                      << "pc1.local";
    // The entities have to appear as they were typed. Text passed on without escaping would show
    // "&amp;" as a bare ampersand as soon as the tooltip was read as markup.
    QTest::newRow("ampersands and an entity") << "Tom & Jerry &amp; &lt;"
                                              << "pc1.local";
    // Read as markup, this name would put an address of the announcer's choice in large type above
    // the real one.
    QTest::newRow("a heading with a fake address") << "<h1>192.168.1.10:10000</h1>"
                                                   << "pc1.local";
    QTest::newRow("markup in the host name too") << "<b>bold</b> <a href=\"x\">link</a>"
                                                 << "<i>pc</i>.local";
}

void TestServerSuggestions::namesShowAsTypedInRowAndToolTip()
{
    QFETCH(QString, name);
    QFETCH(QString, hostName);

    showDialog();
    m_network->found(QStringLiteral("a"), name, QStringLiteral("10.0.0.1"), 10000, false, hostName);
    m_dialog->txtServer->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Down);
    QVERIFY(list()->isVisible());
    const QModelIndex row = list()->model()->index(0, 0);
    QCOMPARE(row.data().toString(), "(空闲) 10.0.0.1:10000 " + hostName + " — " + name);

    // The tooltip as the list shows it when the mouse rests on the row.
    QHelpEvent rest(QEvent::ToolTip, list()->visualRect(row).center(),
                    list()->viewport()->mapToGlobal(list()->visualRect(row).center()));
    // The event is sent straight to the viewport, where the view answers it for the row under the
    // given point, so the test need not move the mouse and wait for the hover delay.
    QApplication::sendEvent(list()->viewport(), &rest);
    QLabel* tip = nullptr;
    // Qt offers no access to the tooltip's label, so it is looked for among the top-level widgets
    // by its object name, again and again until it is visible. The cast of the null pointer gives
    // both returns of the lambda the same type.
    QTRY_VERIFY((tip = qobject_cast<QLabel*>([] {
                     for (QWidget* widget : QApplication::topLevelWidgets()) {
                         if (widget->objectName() == QLatin1String("qtooltip_label") && widget->isVisible())
                             return widget;
                     }
                     return static_cast<QWidget*>(nullptr);
                 }())));
    // shownToolTip() rests on this: with AutoText the label itself decides between markup and
    // plain text, by the look of the text.
    QCOMPARE(tip->textFormat(), Qt::AutoText);
    QCOMPARE(shownToolTip(tip->text()), name + u'\n' + hostName + QStringLiteral("\n10.0.0.1:10000"));
    // Nothing of it is drawn as a heading.
    QTextDocument document;
    // The comparison of plain text above cannot see type size, so the text is parsed as markup
    // once more and its blocks are examined. An unescaped <h1> in the name would give a block of
    // level 1.
    document.setHtml(tip->text());
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        QCOMPARE(block.blockFormat().headingLevel(), 0);
}

// However many servers are announced, the dialog lists no more than the catalog keeps
// and asks no more of the daemon at once than it allows, with the program's limits.
void TestServerSuggestions::aFloodIsKeptWithinTheDefaultBounds()
{
    FloodedBrowser network;
    showDialog(network);
    // Of the 300 servers announced, the catalog keeps 256 and turns 44 away, and it has 4
    // resolutions running while the others wait their turn.
    for (int i = 0; i < 300; ++i)
        network.catalog.found(ServiceKey{2, 0, "Vexlo在线聊天 @ flood-" + QByteArray::number(i), "local"});
    QCOMPARE(network.catalog.size(), 256);
    QCOMPARE(int(network.resolvers.running.size()), 4);
    // Each round answers what is running and thereby lets the next ones start, so 256 servers take
    // 64 rounds of 4. The loop ends when nothing is waiting any more.
    while (!network.resolvers.running.isEmpty())
        network.answerAll();
    // The peak covers the whole run, including the moments when answers and new starts overlap,
    // which the check of the running ones before the loop could not see.
    QCOMPARE(network.resolvers.peak, 4);
    QCOMPARE(network.answered, 256);
    QCOMPARE(m_suggestions->servers().rowCount(), 256);
    m_dialog->txtServer->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Down);
    QCOMPARE(list()->model()->rowCount(), 256);
    press(Qt::Key_Escape);
    // The browser is a local object, so the suggestions that use it have to go before the function
    // returns.
    m_suggestions.reset();
}

void TestServerSuggestions::aClickTakesAServer()
{
    showDialogWithTwoServers();
    press(Qt::Key_Down);
    QVERIFY(list()->isVisible());

    // visualRect() is given in the viewport's coordinates, so the click goes to the viewport and
    // not to the list around it. A click acts like Enter on a highlighted row: it fills the boxes,
    // closes the list and leaves the dialog open.
    const QModelIndex second = list()->model()->index(1, 0);
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualRect(second).center());
    QVERIFY(!list()->isVisible());
    QCOMPARE(m_dialog->txtServer->text(), QStringLiteral("10.0.0.2"));
    QCOMPARE(m_dialog->txtPort->text(), QStringLiteral("10002"));
    QVERIFY(m_dialog->isVisible());
}

// The box is narrower than a row; the list is not, so the name at the end of a row is
// not cut by the list's width.
void TestServerSuggestions::theListShowsWholeRows()
{
    showDialogWithTwoServers();
    // Makes a row about as wide as one can get: the name is cut to 32 characters, the 40 of the
    // host name just fit its limit, and the address has 15.
    m_network->found(QStringLiteral("c"), QString(63, u'n'), QStringLiteral("192.168.100.200"), 10003, true,
                     QString(40, u'h'));
    press(Qt::Key_Down);
    QVERIFY(list()->isVisible());
    const QFontMetrics metrics(list()->font());
    for (int row = 0; row < list()->model()->rowCount(); ++row) {
        const QModelIndex index = list()->model()->index(row, 0);
        const QString text = index.data().toString();
        // Both checks are needed: the first shows that the row lies inside the visible part
        // without scrolling, the second that this width is enough for the text in the list's own
        // font.
        QVERIFY2(list()->viewport()->rect().contains(list()->visualRect(index)), qPrintable(text));
        QVERIFY2(list()->visualRect(index).width() >= metrics.horizontalAdvance(text), qPrintable(text));
    }
    QVERIFY(list()->width() > m_dialog->txtServer->width());
}

void TestServerSuggestions::theHighlightStaysOnItsServerWhileTheListChanges()
{
    FakeBrowser& network = *m_network;
    showDialogWithTwoServers();
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    // Checked by address and not by row number, since the row number is what changes next: from 1
    // to 2 when Aardvark comes in front, and back to 1 when Alpha leaves.
    QCOMPARE(list()->currentIndex().data(ServerList::AddressRole).toString(), QStringLiteral("10.0.0.2"));

    // A server that sorts before it comes, the highlighted one turns free, the first
    // one leaves: the highlight stays on its server.
    network.found(QStringLiteral("0"), QStringLiteral("Aardvark"), QStringLiteral("10.0.0.3"), 10003, false);
    // The same id is resolved again with the busy flag off, so this is a change to the highlighted
    // row and not a new server.
    network.resolve(QStringLiteral("b"), QStringLiteral("10.0.0.2"), 10002, false,
                    QStringLiteral("gamma.local"));
    network.leave(QStringLiteral("a"));
    QVERIFY(list()->isVisible());
    QCOMPARE(shown(*list()->model()), (QStringList{"(空闲) 10.0.0.3:10003 host.local — Aardvark",
                                                   "(空闲) 10.0.0.2:10002 gamma.local — Beta @ pc-b"}));
    QCOMPARE(list()->currentIndex().data(ServerList::AddressRole).toString(), QStringLiteral("10.0.0.2"));

    // When the last one leaves, the list closes, and Enter is Connect again.
    network.leave(QStringLiteral("b"));
    network.leave(QStringLiteral("0"));
    QVERIFY(!list()->isVisible());
    // Nothing was ever taken from the list and nothing typed, so the dialog confirms with the
    // server name box empty. A highlight left over from a departed server must not fill it.
    press(Qt::Key_Return);
    QVERIFY(!m_dialog->isVisible());
    QVERIFY(m_settings.bConfirmed);
    QCOMPARE(m_settings.sServer, QString());
}

void TestServerSuggestions::withNothingFoundTheKeysAreTheDialogsOwn_data()
{
    QTest::addColumn<bool>("seenButNotResolved");
    // Both rows must behave alike: a server without an address yet has no row, so there is nothing
    // for Down to open.
    QTest::newRow("nothing on the network") << false;
    QTest::newRow("a server seen but not resolved yet") << true;
}

void TestServerSuggestions::withNothingFoundTheKeysAreTheDialogsOwn()
{
    QFETCH(bool, seenButNotResolved);
    FakeBrowser& network = *m_network;
    showDialog();
    if (seenButNotResolved)
        network.appear(QStringLiteral("a"), QStringLiteral("Alpha"));

    m_dialog->txtServer->setFocus(Qt::TabFocusReason);
    // Down is tried on the empty box and again after typing, as an empty text and a filter are
    // separate ways to reach the list. Neither may open it, move the focus or change the text.
    press(Qt::Key_Down);
    typeText(QStringLiteral("pc-1"));
    press(Qt::Key_Down);
    QVERIFY(!list()->isVisible());
    QCOMPARE(QApplication::focusWidget(), m_dialog->txtServer);
    QCOMPARE(m_dialog->txtServer->text(), QStringLiteral("pc-1"));
    press(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), m_dialog->btnCon);
    press(Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), m_dialog->txtServer);
    press(Qt::Key_Return);
    QVERIFY(!m_dialog->isVisible());
    QVERIFY(m_settings.bConfirmed);
    QCOMPARE(m_settings.sServer, QStringLiteral("pc-1"));
    QCOMPARE(m_settings.iPort, 10000);
}

void TestServerSuggestions::browsingRunsWhileTheDialogIsShown()
{
    FakeBrowser& network = *m_network;
    m_suggestions = std::make_unique<ServerSuggestions>(*m_dialog, network);
    // Gives a start that was merely queued the chance to run, so that the zero after it means that
    // building the suggestions asks for none.
    QCoreApplication::processEvents();
    QCOMPARE(network.starts, 0);

    // Not from inside show(): the dialog is on the screen before anything is asked.
    m_dialog->show();
    // Checked before the event loop gets its turn. The start arrives through the loop, which is
    // why the next line waits for it.
    QCOMPARE(network.starts, 0);
    QTRY_COMPARE(network.starts, 1);
    twoServers(network);
    QCOMPARE(m_suggestions->servers().rowCount(), 2);

    QTest::mouseClick(m_dialog->btnExit, Qt::LeftButton);
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(network.stops, 1);
    // Stopping empties the list as well, so servers from one showing cannot linger. The events
    // processed after it would bring out a start still waiting in the queue.
    QCOMPARE(m_suggestions->servers().rowCount(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(network.starts, 1);
}

void TestServerSuggestions::withoutAvahiTheDialogIsUnchanged_data()
{
    // Says whether a private bus is started for the row; the other column is the exact number of
    // lines the program may write to stderr. A missing daemon passes without a word, a missing bus
    // is reported once.
    QTest::addColumn<bool>("busWithoutDaemon");
    QTest::addColumn<int>("stderrLines");

    // In this order: libdbus keeps the system bus address it read first for the life of
    // the process, so the second row meets the first row's bus gone, which is no bus
    // just as well.
    QTest::newRow("a system bus without the Avahi daemon") << true << 0;
    QTest::newRow("no system bus") << false << 1;
}

void TestServerSuggestions::withoutAvahiTheDialogIsUnchanged()
{
    QFETCH(bool, busWithoutDaemon);
    QFETCH(int, stderrLines);

    // The client library finds the system bus where DBUS_SYSTEM_BUS_ADDRESS says.
    QProcess bus;
    // An address at which nothing listens, made distinct by the process id. It is used as it
    // stands for the row without a bus and replaced below by the address of the bus that is
    // started.
    QByteArray address =
        "unix:path=" + QDir::tempPath().toUtf8() + "/vexlo-no-bus-" + QByteArray::number(getpid());
    if (busWithoutDaemon) {
        // "--nofork" keeps the daemon a direct child, so that killing the QProcess really ends it,
        // and "--print-address=1" makes it write its address to standard output, from where it is
        // read.
        bus.start(QStringLiteral("dbus-daemon"),
                  {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        QVERIFY2(bus.waitForReadyRead(10000), "dbus-daemon (Debian package dbus) did not start");
        address = bus.readLine().trimmed();
    }
    const QByteArray saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Has to be set before the Avahi client is created, since that is when the bus is looked for.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
    // Runs on every way out from here on, including the early return of a failed check. A variable
    // that was not set before is removed again rather than left behind empty.
    auto restoreEnvironment = qScopeGuard([&] {
        if (saved.isNull())
            qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        else
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved);
        bus.kill();
        bus.waitForFinished();
    });

    // Starts before the Avahi client exists and is read after it has been destroyed, so lines
    // written while it starts up or shuts down are counted too.
    StderrCapture captured;
    {
        // The inner block ends the client's life before the captured lines are read. m_suggestions
        // is reset inside it, since it still refers to this browser.
        WatchedAvahi avahi;
        showDialog(avahi);
        QTRY_COMPARE(avahi.starts, 1);

        // The dialog takes input as it would without any of this.
        m_dialog->txtServer->setFocus(Qt::TabFocusReason);
        typeText(QStringLiteral("pc-1"));
        press(Qt::Key_Down);
        QVERIFY(!list()->isVisible());
        QCOMPARE(m_dialog->txtServer->text(), QStringLiteral("pc-1"));
        press(Qt::Key_Return);
        QVERIFY(!m_dialog->isVisible());
        QCOMPARE(m_settings.sServer, QStringLiteral("pc-1"));

        // The role of a server copy asks for its announcement the same way.
        avahi.announce(10000, false);
        // Changing the status of an announcement that never got out, and withdrawing it, must be
        // as harmless as making it, and none of the three may add a line to stderr.
        avahi.setBusy(true);
        QCoreApplication::processEvents();
        avahi.withdraw();
        // What does not work is found out on Avahi's own thread, in its own time.
        QTRY_COMPARE(int(captured.lines().size()), stderrLines);
        m_suggestions.reset();
    }
    const QStringList lines = captured.lines();
    // Put back before the checks, so that the report of a failed one is not swallowed by the
    // capture.
    captured.restore();
    QVERIFY(m_boxes.isEmpty());
    QVERIFY2(lines.size() == stderrLines, qPrintable(lines.join(QLatin1Char('\n'))));
    // The prefix shows that a line is the program's own message and not one that a library wrote
    // by itself.
    for (const QString& line : lines)
        QVERIFY2(line.startsWith(QLatin1String("vexlo-chat: ")), qPrintable(line));
}

// QTEST_MAIN sets up a QApplication, which the dialog, its popup and the focus handling need. The
// include after it brings in the meta-object code for a Q_OBJECT class that is defined in a source
// file.
QTEST_MAIN(TestServerSuggestions)
#include "tst_serversuggestions.moc"
