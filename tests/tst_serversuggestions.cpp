#include "chat/loginsettings.h"
#include "discovery/avahilan.h"
#include "discovery/lanservices.h"
#include "discovery/serverlist.h"
#include "platform/desktopservices.h"
#include "platform/messageboxes.h"
#include "shell/frmlogin.h"
#include "shell/serversuggestions.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryFile>
#include <QTest>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <utility>

namespace {

// A network the test makes up as it goes.
class PlayedBrowser : public ServiceBrowser
{
public:
    void startBrowsing() override { ++starts; }
    void stopBrowsing() override
    {
        ++stops;
        const QSet<QString> gone = std::exchange(known, {});
        for (const QString& id : gone)
            emit serviceLeft(id);
    }

    void appear(const QString& id, const QString& name)
    {
        known << id;
        emit serviceAppeared(id, name);
    }
    void resolve(const QString& id, const QString& address, quint16 port, bool busy)
    {
        emit serviceResolved(id, QStringLiteral("host.local"), QHostAddress(address), port, busy);
    }
    void leave(const QString& id)
    {
        known.remove(id);
        emit serviceLeft(id);
    }
    void found(const QString& id, const QString& name, const QString& address, quint16 port, bool busy)
    {
        appear(id, name);
        resolve(id, address, port, busy);
    }

    int starts = 0;
    int stops = 0;
    QSet<QString> known;
};

// What a list shows: "<text as displayed> <address>:<port>" for each row.
QStringList shown(const QAbstractItemModel& model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        rows << QStringLiteral("%1 %2:%3")
                    .arg(index.data().toString(), index.data(ServerList::AddressRole).toString(),
                         index.data(ServerList::PortRole).toString());
    }
    return rows;
}

// Two servers on the network: one free, one busy.
void twoServers(PlayedBrowser& network)
{
    network.found(QStringLiteral("a"), QStringLiteral("Alpha @ pc-a"), QStringLiteral("10.0.0.1"), 10001,
                  false);
    network.found(QStringLiteral("b"), QStringLiteral("Beta @ pc-b"), QStringLiteral("10.0.0.2"), 10002,
                  true);
}

// A browser that counts how often it was started, and otherwise is the real one.
class WatchedAvahi : public AvahiLan
{
public:
    void startBrowsing() override
    {
        AvahiLan::startBrowsing();
        ++starts;
    }
    int starts = 0;
};

// Catches what the process writes to stderr while it lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    QStringList lines()
    {
        std::fflush(stderr);
        QFile written(m_file.fileName());
        if (!written.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(written.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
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
    void init();
    void cleanup();

    void listFollowsTheNetwork_data();
    void listFollowsTheNetwork();
    void keysOnTheList_data();
    void keysOnTheList();
    void aClickTakesAServer();
    void theHighlightStaysOnItsServerWhileTheListChanges();
    void withNothingFoundTheKeysAreTheDialogsOwn_data();
    void withNothingFoundTheKeysAreTheDialogsOwn();
    void browsingRunsWhileTheDialogIsShown();
    void withoutAvahiTheDialogIsUnchanged_data();
    void withoutAvahiTheDialogIsUnchanged();

private:
    void showDialog(ServiceBrowser& browser);
    void showDialog() { showDialog(*m_network); }
    // The dialog with two servers found, one free and one busy, and the focus in the
    // server name box.
    void showDialogWithTwoServers();
    void press(Qt::Key key);
    void typeText(const QString& text);
    QAbstractItemView* list() const { return m_suggestions->completer()->popup(); }

    DesktopServices m_desktop;
    LoginSettings m_settings;
    std::unique_ptr<PlayedBrowser> m_network;
    std::unique_ptr<TfrmLogin> m_dialog;
    std::unique_ptr<ServerSuggestions> m_suggestions;
    QList<MessageBoxes::Box> m_boxes;
};

void TestServerSuggestions::initTestCase()
{
    setApplicationTitle(QStringLiteral("Vexlo在线聊天"));
    MessageBoxes::setRecorder([this](const MessageBoxes::Box& box) { m_boxes << box; });
}

void TestServerSuggestions::init()
{
    m_settings = LoginSettings();
    m_boxes.clear();
    m_network = std::make_unique<PlayedBrowser>();
    m_dialog = std::make_unique<TfrmLogin>(m_settings, m_desktop);
}

void TestServerSuggestions::cleanup()
{
    m_suggestions.reset();
    m_dialog.reset();
    m_network.reset();
}

void TestServerSuggestions::showDialog(ServiceBrowser& browser)
{
    m_suggestions = std::make_unique<ServerSuggestions>(*m_dialog, browser);
    m_dialog->show();
    QApplication::setActiveWindow(m_dialog.get());
    QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
}

void TestServerSuggestions::showDialogWithTwoServers()
{
    showDialog();
    twoServers(*m_network);
    m_dialog->txtServer->setFocus(Qt::TabFocusReason);
}

// A key as the window system delivers it: to the open popup list while there is one,
// otherwise to the widget with the focus, and from there up to the dialog.
void TestServerSuggestions::press(Qt::Key key)
{
    QWidget* popup = QApplication::activePopupWidget();
    QTest::keyClick(popup ? popup : QApplication::focusWidget(), key);
}

void TestServerSuggestions::typeText(const QString& text)
{
    for (const QChar ch : text) {
        QWidget* popup = QApplication::activePopupWidget();
        QTest::keyClicks(popup ? popup : QApplication::focusWidget(), QString(ch));
    }
}

void TestServerSuggestions::listFollowsTheNetwork_data()
{
    // Each step: "appear <id> <name>", "resolve <id> <address> <port> free|busy" or
    // "leave <id>".
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("seen but not resolved: not offered") << QStringList{"appear a Alpha"} << QStringList{};
    QTest::newRow("resolved: offered as free")
        << QStringList{"appear a Alpha", "resolve a 10.0.0.1 10001 free"}
        << QStringList{"Alpha (空闲) 10.0.0.1:10001"};
    QTest::newRow("turning busy shows")
        << QStringList{"appear a Alpha", "resolve a 10.0.0.1 10001 free", "resolve a 10.0.0.1 10001 busy"}
        << QStringList{"Alpha (使用中) 10.0.0.1:10001"};
    QTest::newRow("free again shows")
        << QStringList{"appear a Alpha", "resolve a 10.0.0.1 10001 busy", "resolve a 10.0.0.1 10001 free"}
        << QStringList{"Alpha (空闲) 10.0.0.1:10001"};
    QTest::newRow("a new address replaces the old")
        << QStringList{"appear a Alpha", "resolve a 10.0.0.1 10001 free", "resolve a 10.0.0.9 10003 free"}
        << QStringList{"Alpha (空闲) 10.0.0.9:10003"};
    QTest::newRow("leaving takes it off")
        << QStringList{"appear a Alpha", "resolve a 10.0.0.1 10001 free", "leave a"} << QStringList{};
    QTest::newRow("sorted by name") << QStringList{"appear b Beta", "resolve b 10.0.0.2 10002 busy",
                                                   "appear a Alpha", "resolve a 10.0.0.1 10001 free"}
                                    << QStringList{"Alpha (空闲) 10.0.0.1:10001",
                                                   "Beta (使用中) 10.0.0.2:10002"};
    QTest::newRow("one server seen twice is offered once, until both are gone")
        << QStringList{"appear a1 Alpha", "resolve a1 10.0.0.1 10001 free", "appear a2 Alpha",
                       "resolve a2 10.0.0.1 10001 free", "leave a1"}
        << QStringList{"Alpha (空闲) 10.0.0.1:10001"};
    QTest::newRow("two servers of one name at two addresses are two")
        << QStringList{"appear a1 Alpha", "resolve a1 10.0.0.2 10001 free", "appear a2 Alpha",
                       "resolve a2 10.0.0.1 10001 free"}
        << QStringList{"Alpha (空闲) 10.0.0.1:10001", "Alpha (空闲) 10.0.0.2:10001"};
    QTest::newRow("news of a server that has left is ignored")
        << QStringList{"appear a Alpha", "leave a", "resolve a 10.0.0.1 10001 free"} << QStringList{};
    QTest::newRow("an IPv6 address is not offered")
        << QStringList{"appear a Alpha", "resolve a fe80::1 10001 free"} << QStringList{};
}

void TestServerSuggestions::listFollowsTheNetwork()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, rows);

    PlayedBrowser network;
    ServerList servers(network);
    for (const QString& step : std::as_const(steps)) {
        const QStringList word = step.split(QLatin1Char(' '));
        if (word[0] == QLatin1String("appear"))
            network.appear(word[1], word[2]);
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
    QTest::newRow("Down stops at the last") << "Down Down Down Return"
                                            << "10.0.0.2"
                                            << "10002"
                                            << "txtServer" << false;
    QTest::newRow("Up goes back") << "Down Down Up Return"
                                  << "10.0.0.1"
                                  << "10001"
                                  << "txtServer" << false;
    QTest::newRow("the next Enter connects") << "Down Return Return"
                                             << "10.0.0.1"
                                             << "10001"
                                             << "" << true;
    QTest::newRow("Tab takes it and moves on") << "Down Tab"
                                               << "10.0.0.1"
                                               << "10001"
                                               << "btnCon" << false;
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
    QTest::newRow("Enter without a highlight connects with what was typed") << "'Alp' Return"
                                                                            << "Alp"
                                                                            << "10000"
                                                                            << "" << true;
    QTest::newRow("Tab without a highlight moves on") << "'Alp' Tab"
                                                      << "Alp"
                                                      << "10000"
                                                      << "btnCon" << false;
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
    if (connected) {
        QVERIFY(m_settings.bConfirmed);
        QCOMPARE(m_settings.sServer, server);
        QCOMPARE(m_settings.iPort, port.toInt());
    } else {
        QCOMPARE(m_settings.bConfirmed, false);
        QWidget* expected = focus == QLatin1String("btnCon") ? static_cast<QWidget*>(m_dialog->btnCon)
                                                             : static_cast<QWidget*>(m_dialog->txtServer);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
}

void TestServerSuggestions::aClickTakesAServer()
{
    showDialogWithTwoServers();
    press(Qt::Key_Down);
    QVERIFY(list()->isVisible());

    const QModelIndex second = list()->model()->index(1, 0);
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualRect(second).center());
    QVERIFY(!list()->isVisible());
    QCOMPARE(m_dialog->txtServer->text(), QStringLiteral("10.0.0.2"));
    QCOMPARE(m_dialog->txtPort->text(), QStringLiteral("10002"));
    QVERIFY(m_dialog->isVisible());
}

void TestServerSuggestions::theHighlightStaysOnItsServerWhileTheListChanges()
{
    PlayedBrowser& network = *m_network;
    showDialogWithTwoServers();
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    QCOMPARE(list()->currentIndex().data(ServerList::AddressRole).toString(), QStringLiteral("10.0.0.2"));

    // A server that sorts before it comes, the highlighted one turns free, the first
    // one leaves: the highlight stays on its server.
    network.found(QStringLiteral("0"), QStringLiteral("Aardvark"), QStringLiteral("10.0.0.3"), 10003, false);
    network.resolve(QStringLiteral("b"), QStringLiteral("10.0.0.2"), 10002, false);
    network.leave(QStringLiteral("a"));
    QVERIFY(list()->isVisible());
    QCOMPARE(shown(*list()->model()),
             (QStringList{"Aardvark (空闲) 10.0.0.3:10003", "Beta @ pc-b (空闲) 10.0.0.2:10002"}));
    QCOMPARE(list()->currentIndex().data(ServerList::AddressRole).toString(), QStringLiteral("10.0.0.2"));

    // When the last one leaves, the list closes, and Enter is Connect again.
    network.leave(QStringLiteral("b"));
    network.leave(QStringLiteral("0"));
    QVERIFY(!list()->isVisible());
    press(Qt::Key_Return);
    QVERIFY(!m_dialog->isVisible());
    QVERIFY(m_settings.bConfirmed);
    QCOMPARE(m_settings.sServer, QString());
}

void TestServerSuggestions::withNothingFoundTheKeysAreTheDialogsOwn_data()
{
    QTest::addColumn<bool>("seenButNotResolved");
    QTest::newRow("nothing on the network") << false;
    QTest::newRow("a server seen but not resolved yet") << true;
}

void TestServerSuggestions::withNothingFoundTheKeysAreTheDialogsOwn()
{
    QFETCH(bool, seenButNotResolved);
    PlayedBrowser& network = *m_network;
    showDialog();
    if (seenButNotResolved)
        network.appear(QStringLiteral("a"), QStringLiteral("Alpha"));

    m_dialog->txtServer->setFocus(Qt::TabFocusReason);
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
    PlayedBrowser& network = *m_network;
    m_suggestions = std::make_unique<ServerSuggestions>(*m_dialog, network);
    QCoreApplication::processEvents();
    QCOMPARE(network.starts, 0);

    // Not from inside show(): the dialog is on the screen before anything is asked.
    m_dialog->show();
    QCOMPARE(network.starts, 0);
    QTRY_COMPARE(network.starts, 1);
    twoServers(network);
    QCOMPARE(m_suggestions->servers().rowCount(), 2);

    QTest::mouseClick(m_dialog->btnExit, Qt::LeftButton);
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(network.stops, 1);
    QCOMPARE(m_suggestions->servers().rowCount(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(network.starts, 1);
}

void TestServerSuggestions::withoutAvahiTheDialogIsUnchanged_data()
{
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
    QByteArray address =
        "unix:path=" + QDir::tempPath().toUtf8() + "/vexlo-no-bus-" + QByteArray::number(getpid());
    if (busWithoutDaemon) {
        bus.start(QStringLiteral("dbus-daemon"),
                  {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        QVERIFY2(bus.waitForReadyRead(10000), "dbus-daemon (Debian package dbus) did not start");
        address = bus.readLine().trimmed();
    }
    const QByteArray saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
    auto restoreEnvironment = qScopeGuard([&] {
        if (saved.isNull())
            qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        else
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved);
        bus.kill();
        bus.waitForFinished();
    });

    StderrCapture captured;
    {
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
        avahi.setBusy(true);
        QCoreApplication::processEvents();
        avahi.withdraw();
        // What does not work is found out on Avahi's own thread, in its own time.
        QTRY_COMPARE(int(captured.lines().size()), stderrLines);
        m_suggestions.reset();
    }
    const QStringList lines = captured.lines();
    captured.restore();
    QVERIFY(m_boxes.isEmpty());
    QVERIFY2(lines.size() == stderrLines, qPrintable(lines.join(QLatin1Char('\n'))));
    for (const QString& line : lines)
        QVERIFY2(line.startsWith(QLatin1String("vexlo-chat: ")), qPrintable(line));
}

QTEST_MAIN(TestServerSuggestions)
#include "tst_serversuggestions.moc"
