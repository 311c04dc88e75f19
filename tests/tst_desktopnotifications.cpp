#include "chat/chatlog.h"
#include "chat/cp936.h"
#include "chat/loginsettings.h"
#include "chat/timestamp.h"
#include "platform/bubbletext.h"
#include "platform/desktopnotifications.h"
#include "platform/desktopservices.h"
#include "platform/messageboxes.h"
#include "shell/messagenotifications.h"
#include "support/notificationfixtures.h"
#include "support/notificationservice.h"
#include "support/privatebus.h"
#include "ui/frmmain.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(NotifyMode)

using namespace notificationfixtures;

namespace {

QByteArray gbk(const QString& text)
{
    return cp936::encode(text);
}

// Everything the service sent before this has reached the notifier, and all it made
// of it has reached this thread: the service answers a bubble after the signals it
// sent before (the bus keeps one sender's messages in order), the notifier asks for
// the next bubble only once it has that answer, and what it emitted on the way is
// queued here ahead of the service's taking that next bubble.
void settle(DesktopNotifications& notifications, RecordingNotificationService& service)
{
    const qsizetype before = service.notifies.size();
    notifications.show(bubble(QStringLiteral("settling")));
    QTRY_COMPARE(service.notifies.size(), before + 1);
    notifications.show(bubble(QStringLiteral("settled")));
    QTRY_COMPARE(service.notifies.size(), before + 2);
}

} // namespace

// Desktop notifications: what a bubble says, what the notification service is asked on
// a bus of the test's own, and when the chat window asks it. The service records every
// call; the bus daemon can be frozen as a hung one is.
class TestDesktopNotifications : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void bubbleLineIsOneCleanLine_data();
    void bubbleLineIsOneCleanLine();
    void bubbleNamesTheSenderAndCounts_data();
    void bubbleNamesTheSenderAndCounts();

    void notifyTellsWhoAndWhat_data();
    void notifyTellsWhoAndWhat();
    void bubblesOnTheirWayBecomeOne();
    void laterBubblesReplaceTheShownOne();
    void closeTakesTheBubbleDown();
    void closeReachesABubbleStillOnItsWay();
    void onlyAClickOnOurBubbleActivates();
    void aServiceThatStartsLaterIsUsed();
    void aBubbleThatComesWhileTheServiceFailsIsShown();
    void aServiceThatDoesNotAnswerIsAskedOnce();
    void noBusShowsNothing();
    void theEndTakesTheBubbleDown();
    void theEndTakesDownABubbleStillOnItsWay();
    void aFrozenBusCostsOnlyTheBubbles_data();
    void aFrozenBusCostsOnlyTheBubbles();

    void unseenMessagesShareOneBubble();
    void activatingTheWindowClosesTheBubble();
    void clickingTheBubbleBringsTheWindowForward();
    void offAsksNothingOfTheBus();

private:
    void startService(const QStringList& capabilities = {
                          QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")});

    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<RecordingNotificationService> m_service;
    int m_services = 0;

    DesktopServices m_desktop;
    Timestamps m_timestamps;
    WindowBehindAnother m_behind;
};

void TestDesktopNotifications::initTestCase()
{
    setApplicationTitle(QStringLiteral("Vexlo在线聊天"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vexlo-chat"));
    MessageBoxes::setRecorder([](const MessageBoxes::Box& box) { QFAIL(qPrintable(box.text)); });
    m_desktop.setBeepHook([] {});
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(!m_bus->address().isEmpty(), qPrintable(m_bus->error()));
}

void TestDesktopNotifications::init()
{
    startService();
}

void TestDesktopNotifications::cleanup()
{
    m_behind.reset();
    m_service.reset();
}

void TestDesktopNotifications::startService(const QStringList& capabilities)
{
    m_service.reset();
    m_service = std::make_unique<RecordingNotificationService>(
        m_bus->address(), QStringLiteral("service-%1").arg(++m_services), capabilities);
    QVERIFY2(m_service->error().isEmpty(), qPrintable(m_service->error()));
}

void TestDesktopNotifications::bubbleLineIsOneCleanLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");

    const QString longWord = QString(150, u'x');
    QString emoji;
    QString accented;
    for (int i = 0; i < 150; ++i) {
        emoji += QStringLiteral("😀");
        accented += QStringLiteral("e\u0301");
    }
    const QString words = QStringLiteral("alpha beta gamma delta epsilon ").repeated(6);

    QTest::newRow("plain text stays") << QStringLiteral("你好 world") << QStringLiteral("你好 world");
    QTest::newRow("line breaks and tabs become one space")
        << QStringLiteral("第一行\r\n第二行\n\n\t第三行") << QStringLiteral("第一行 第二行 第三行");
    QTest::newRow("blanks around the text go") << QStringLiteral(" \r\n 早 \r\n") << QStringLiteral("早");
    QTest::newRow("control characters go")
        << QStringLiteral("a\u0001b\u001b[31mc\u007f\u0085d\u009b") << QStringLiteral("ab[31mc d");
    QTest::newRow("characters that turn the text around go")
        << QStringLiteral("abc\u202Efed\u2066x\u2069") << QStringLiteral("abcfedx");
    QTest::newRow("a line of the limit stays whole") << QString(100, u'字') << QString(100, u'字');
    QTest::newRow("a longer one ends with an ellipsis within the limit")
        << QString(101, u'字') << QString(99, u'字') + u'…';
    QTest::newRow("a cut keeps surrogate pairs whole") << emoji << emoji.left(99 * 2) + u'…';
    QTest::newRow("a cut keeps a letter with its accent") << accented << accented.left(99 * 2) + u'…';
    QTest::newRow("a word is cut only when it is long") << longWord << longWord.left(99) + u'…';
    QTest::newRow("a cut goes back to the end of a word nearby")
        << words << words.left(words.lastIndexOf(u' ', 99)) + u'…';
}

void TestDesktopNotifications::bubbleLineIsOneCleanLine()
{
    QFETCH(QString, text);
    QFETCH(QString, line);

    QCOMPARE(bubbleLine(text, 100), line);
}

void TestDesktopNotifications::bubbleNamesTheSenderAndCounts_data()
{
    QTest::addColumn<QByteArray>("sender");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("unread");
    QTest::addColumn<NotifyMode>("mode");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("text");

    const NotifyMode preview = NotifyMode::Preview;
    QTest::newRow("a client by its host name")
        << QByteArray("pc2") << QByteArray("192.168.1.23") << gbk(QStringLiteral("你好")) << 1 << preview
        << QStringLiteral("从 pc2 发来消息") << QStringLiteral("你好");
    QTest::newRow("a client without a name by its address")
        << QByteArray() << QByteArray("192.168.1.23") << QByteArray("hi") << 1 << preview
        << QStringLiteral("从 192.168.1.23 发来消息") << QStringLiteral("hi");
    QTest::newRow("the server, on a client")
        << gbk(QStringLiteral("服务端")) << QByteArray() << QByteArray("hi") << 1 << preview
        << QStringLiteral("从 服务端 发来消息") << QStringLiteral("hi");
    QTest::newRow("the count from the second message on")
        << QByteArray("pc2") << QByteArray("192.168.1.23") << QByteArray("3rd") << 3 << preview
        << QStringLiteral("从 pc2 发来 3 条消息") << QStringLiteral("3rd");
    QTest::newRow("sender mode leaves the text out")
        << QByteArray("pc2") << QByteArray("192.168.1.23") << gbk(QStringLiteral("秘密")) << 2
        << NotifyMode::Sender << QStringLiteral("从 pc2 发来 2 条消息") << QString();
    QTest::newRow("the first words on one line, without control characters")
        << QByteArray("pc2") << QByteArray() << gbk(QStringLiteral("第一行\r\n第二行\a\u001b[2J")) << 1
        << preview << QStringLiteral("从 pc2 发来消息") << QStringLiteral("第一行 第二行[2J");
    QTest::newRow("the text ends where the log ends it, at a zero byte")
        << QByteArray("pc2") << QByteArray() << QByteArray("shown\0hidden", 12) << 1 << preview
        << QStringLiteral("从 pc2 发来消息") << QStringLiteral("shown");
    QTest::newRow("a long message is cut")
        << QByteArray("pc2") << QByteArray() << gbk(QString(100000, u'长')) << 1 << preview
        << QStringLiteral("从 pc2 发来消息") << QString(99, u'长') + u'…';
}

void TestDesktopNotifications::bubbleNamesTheSenderAndCounts()
{
    QFETCH(QByteArray, sender);
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, body);
    QFETCH(int, unread);
    QFETCH(NotifyMode, mode);
    QFETCH(QString, summary);
    QFETCH(QString, text);

    const Bubble shown = unseenMessagesBubble(peerMessage(body, sender, address), unread, mode);
    QCOMPARE(shown.summary, summary);
    QCOMPARE(shown.body, text);
    QCOMPARE(shown.category, QStringLiteral("im.received"));
}

void TestDesktopNotifications::notifyTellsWhoAndWhat_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("sentSummary");
    QTest::addColumn<QString>("sent");

    const QString typed =
        QStringLiteral("<b>粗体</b> <a href=\"http://x/\">链接</a> <img src=\"file:///etc/passwd\"/> "
                       "&amp; 'q'");
    // The summary names the sender, a host name or an address from the network.
    const QString from = QStringLiteral("从 <i>pc2</i>&amp; 发来消息");
    QTest::newRow("markup is escaped for a service that reads it")
        << QStringList{"body", "body-markup", "actions"} << from << typed
        << QStringLiteral("从 &lt;i&gt;pc2&lt;/i&gt;&amp;amp; 发来消息")
        << QStringLiteral("&lt;b&gt;粗体&lt;/b&gt; &lt;a href=&quot;http://x/&quot;&gt;链接&lt;/a&gt; "
                          "&lt;img src=&quot;file:///etc/passwd&quot;/&gt; &amp;amp; 'q'");
    QTest::newRow("plain text for a service that reads none")
        << QStringList{"body", "actions"} << from << typed << from << typed;
}

void TestDesktopNotifications::notifyTellsWhoAndWhat()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    QFETCH(QString, sentSummary);
    QFETCH(QString, sent);

    startService(capabilities);
    DesktopNotifications notifications(kSource, m_bus->address());
    notifications.show(bubble(summary, body));

    QTRY_COMPARE(m_service->notifies.size(), 1);
    QCOMPARE(m_service->calls, (QStringList{"GetCapabilities", "Notify"}));
    const RecordingNotificationService::NotifyCall& call = m_service->notifies.first();
    QCOMPARE(call.appName, QStringLiteral("Vexlo在线聊天"));
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.appIcon, QStringLiteral("vexlo-chat"));
    QCOMPARE(call.summary, sentSummary);
    QCOMPARE(call.body, sent);
    QCOMPARE(call.actions, (QStringList{"default", "打开聊天窗口"}));
    QCOMPARE(call.hints, (QVariantMap{{"desktop-entry", "vexlo-chat"}, {"category", "im.received"}}));
    QCOMPARE(call.expireTimeout, -1);
}

void TestDesktopNotifications::bubblesOnTheirWayBecomeOne()
{
    DesktopNotifications notifications(kSource, m_bus->address());
    // The service runs on this thread: it cannot answer before all three are asked for.
    notifications.show(bubble(QStringLiteral("1")));
    notifications.show(bubble(QStringLiteral("2")));
    notifications.show(bubble(QStringLiteral("3")));

    QTRY_COMPARE(m_service->notifies.size(), 1);
    QCOMPARE(m_service->notifies.first().summary, QStringLiteral("3"));
    QTRY_VERIFY(m_service->notifies.first().id != 0);
    notifications.show(bubble(QStringLiteral("4")));
    QTRY_COMPARE(m_service->notifies.size(), 2);
    QCOMPARE(m_service->notifies.last().replacesId, m_service->notifies.first().id);
    QCOMPARE(m_service->calls.count(QStringLiteral("GetCapabilities")), 1);
}

void TestDesktopNotifications::laterBubblesReplaceTheShownOne()
{
    DesktopNotifications notifications(kSource, m_bus->address());
    notifications.show(bubble(QStringLiteral("1")));
    QTRY_COMPARE(m_service->shown.size(), 1);
    const uint first = *m_service->shown.begin();
    notifications.show(bubble(QStringLiteral("2")));
    QTRY_COMPARE(m_service->notifies.size(), 2);
    QCOMPARE(m_service->notifies.last().replacesId, first);
    QCOMPARE(m_service->shown, QSet<uint>{first});

    // Once the user has dismissed it, the next message shows a bubble again.
    m_service->dismiss(first);
    notifications.show(bubble(QStringLiteral("3")));
    QTRY_COMPARE(m_service->notifies.size(), 3);
    QTRY_COMPARE(m_service->shown.size(), 1);
    QCOMPARE(m_service->notifies.last().summary, QStringLiteral("3"));
}

void TestDesktopNotifications::closeTakesTheBubbleDown()
{
    DesktopNotifications notifications(kSource, m_bus->address());
    notifications.close(); // nothing shown: nothing to ask
    notifications.show(bubble(QStringLiteral("1")));
    QTRY_COMPARE(m_service->shown.size(), 1);
    const uint id = *m_service->shown.begin();

    notifications.close();
    QTRY_COMPARE(m_service->closeRequests, QList<uint>{id});
    QCOMPARE(m_service->shown.size(), 0);
    QCOMPARE(m_service->calls,
             (QStringList{"GetCapabilities", "Notify", QStringLiteral("CloseNotification %1").arg(id)}));
}

void TestDesktopNotifications::closeReachesABubbleStillOnItsWay()
{
    DesktopNotifications notifications(kSource, m_bus->address());
    // Closed while the service takes the bubble, before it has answered with its id.
    connect(m_service.get(), &RecordingNotificationService::called, &notifications, [&](const QString& call) {
        if (call == QLatin1String("Notify"))
            notifications.close();
    });
    notifications.show(bubble(QStringLiteral("1")));

    QTRY_COMPARE(m_service->closeRequests.size(), 1);
    QCOMPARE(m_service->notifies.size(), 1);
    QCOMPARE(m_service->closeRequests.first(), m_service->notifies.first().id);
    QCOMPARE(m_service->shown.size(), 0);
}

void TestDesktopNotifications::onlyAClickOnOurBubbleActivates()
{
    DesktopNotifications notifications(kSource, m_bus->address());
    QSignalSpy activated(&notifications, &DesktopNotifications::activated);
    notifications.show(bubble(QStringLiteral("1")));
    QTRY_COMPARE(m_service->shown.size(), 1);
    const uint id = *m_service->shown.begin();

    // Another program on the bus cannot raise the window, nor another action or a
    // bubble that is not ours; only the service's click on ours, which comes last.
    QDBusConnection stranger = QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("stranger"));
    const auto disconnect =
        qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("stranger")); });
    RecordingNotificationService::forgeActionInvoked(stranger, id, QStringLiteral("default"));
    // The bus handles one connection's messages in order: once it has answered this,
    // it has passed the forged signal on, ahead of everything the service sends next.
    QVERIFY(stranger.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")));
    m_service->click(id + 1);
    m_service->click(id, QStringLiteral("reply"));
    m_service->click(id);
    settle(notifications, *m_service);
    QCOMPARE(activated.size(), 1);
}

void TestDesktopNotifications::aServiceThatStartsLaterIsUsed()
{
    m_service.reset();
    DesktopNotifications notifications(kSource, m_bus->address());
    QSignalSpy failed(&notifications, &DesktopNotifications::failed);
    notifications.show(bubble(QStringLiteral("nobody shows this")));
    QTRY_VERIFY(!failed.isEmpty());

    startService();
    notifications.show(bubble(QStringLiteral("2")));
    QTRY_VERIFY(!m_service->notifies.isEmpty() && m_service->notifies.last().summary == QLatin1String("2"));
    QCOMPARE(m_service->shown.size(), 1);
}

void TestDesktopNotifications::aBubbleThatComesWhileTheServiceFailsIsShown()
{
    // A busy machine: the second message comes while the bus is still to say that the
    // service was not there for the first. The second is newer than the failure.
    m_service->stopAnswering();
    DesktopNotifications notifications(kSource, m_bus->address());
    notifications.show(bubble(QStringLiteral("1")));
    QTRY_COMPARE(m_service->calls, QStringList{"GetCapabilities"});
    notifications.show(bubble(QStringLiteral("2")));
    m_service->failHeld(
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("The name org.freedesktop.Notifications was not provided by any .service files"));

    QTRY_VERIFY(!m_service->notifies.isEmpty());
    QCOMPARE(m_service->notifies.last().summary, QStringLiteral("2"));
    QCOMPARE(m_service->notifies.size(), 1);
}

void TestDesktopNotifications::aServiceThatDoesNotAnswerIsAskedOnce()
{
    m_service->stopAnswering();
    TfrmMain& window = m_behind.show(m_desktop, m_timestamps);
    const auto notifications = notifyWhileUnseen(window, NotifyMode::Preview, m_bus->address());
    for (const QByteArray body : {"1", "2", "3", "4", "5"}) {
        window.chatLog().AppendMessageBlock(peerMessage(body));
        QVERIFY(window.memChating->toPlainText().endsWith(QLatin1String(body + "\n\n")));
        QTRY_COMPARE(m_service->calls, QStringList{"GetCapabilities"});
    }

    // Once it answers, the newest bubble follows, and nothing was asked meanwhile: the
    // bus keeps the notifier's calls in order.
    m_service->answerHeld();
    QTRY_COMPARE(m_service->notifies.size(), 1);
    QCOMPARE(m_service->calls, (QStringList{"GetCapabilities", "Notify"}));
    QCOMPARE(m_service->notifies.first().summary, QStringLiteral("从 pc2 发来 5 条消息"));
    QCOMPARE(m_service->notifies.first().body, QStringLiteral("5"));
    // The notifier goes without waiting for a call that is never answered.
    m_service->stopAnswering();
    window.chatLog().AppendMessageBlock(peerMessage("6"));
    QTRY_COMPARE(m_service->notifies.size(), 2);
}

void TestDesktopNotifications::noBusShowsNothing()
{
    auto notifications =
        std::make_unique<DesktopNotifications>(kSource, QStringLiteral("unix:path=/nonexistent/vexlo-bus"));
    QSignalSpy failed(notifications.get(), &DesktopNotifications::failed);
    notifications->show(bubble(QStringLiteral("1")));
    notifications->close();
    notifications->show(bubble(QStringLiteral("2")));
    QTRY_VERIFY(!failed.isEmpty());
    // Goes once its thread has done all that was asked: a bus that was never there
    // holds nothing up.
    notifications.reset();
    QVERIFY(!BackgroundThread::anyLeftBehind());
}

void TestDesktopNotifications::theEndTakesTheBubbleDown()
{
    auto notifications = std::make_unique<DesktopNotifications>(kSource, m_bus->address());
    notifications->show(bubble(QStringLiteral("1")));
    QTRY_COMPARE(m_service->shown.size(), 1);
    const uint id = *m_service->shown.begin();

    notifications.reset();
    QTRY_COMPARE(m_service->closeRequests, QList<uint>{id});
    QCOMPARE(m_service->shown.size(), 0);
}

void TestDesktopNotifications::theEndTakesDownABubbleStillOnItsWay()
{
    auto notifications = std::make_unique<DesktopNotifications>(kSource, m_bus->address());
    notifications->show(bubble(QStringLiteral("1")));
    QTRY_COMPARE(m_service->shown.size(), 1);
    notifications->close();
    QTRY_COMPARE(m_service->shown.size(), 0);

    // The end comes while the next bubble's id is on its way back.
    m_service->stopAnswering();
    notifications->show(bubble(QStringLiteral("2")));
    QTRY_COMPARE(m_service->notifies.size(), 2);
    m_service->answerHeld();
    notifications.reset();
    QTRY_COMPARE(m_service->shown.size(), 0);
    QCOMPARE(m_service->closeRequests.last(), m_service->notifies.last().id);
}

void TestDesktopNotifications::aFrozenBusCostsOnlyTheBubbles_data()
{
    QTest::addColumn<bool>("shownFirst");

    // The bus takes the connection and never welcomes it.
    QTest::newRow("frozen before the first bubble") << false;
    // The bus has passed a bubble on, and takes the next one without passing it on.
    QTest::newRow("frozen once a bubble is shown") << true;
}

// A bus daemon that hangs (here one stopped with SIGSTOP) takes connections and messages
// and answers none. Qt's D-Bus module would wait for it, on the one thread that carries
// every Qt D-Bus connection of the process (the bridge to screen readers among them).
// The notifier's own connection gives up at its deadline, and nothing else waits.
void TestDesktopNotifications::aFrozenBusCostsOnlyTheBubbles()
{
    QFETCH(bool, shownFirst);

    PrivateBus frozen;
    QVERIFY2(!frozen.address().isEmpty(), qPrintable(frozen.error()));
    RecordingNotificationService service(frozen.address(), QStringLiteral("frozen-service"));
    QVERIFY2(service.error().isEmpty(), qPrintable(service.error()));
    const auto thaw = qScopeGuard([&] { frozen.thaw(); }); // before the service says goodbye
    constexpr int kTimeoutMs = 1000;
    DesktopNotifications notifications(kSource, frozen.address(), kTimeoutMs);
    QSignalSpy failed(&notifications, &DesktopNotifications::failed);
    // The short deadline that keeps this test quick can pass on a busy machine, with the
    // bus awake, and more so for a bus that has just woken and catches up with its
    // backlog. Each miss is told; a new bubble then tries again, as it would in use.
    const auto showUntilTaken = [&](const QString& summary) {
        const auto taken = [&] {
            return std::any_of(service.notifies.cbegin(), service.notifies.cend(),
                               [&](const auto& call) { return call.summary == summary; });
        };
        for (int tries = 0; tries < 5 && !taken(); ++tries) {
            const qsizetype missed = failed.size();
            notifications.show(bubble(summary));
            QTRY_VERIFY_WITH_TIMEOUT(taken() || failed.size() > missed, 30000);
        }
        QVERIFY(taken());
    };
    if (shownFirst) {
        showUntilTaken(QStringLiteral("1"));
        if (QTest::currentTestFailed())
            return;
    }
    const qsizetype takenBefore = service.notifies.size();
    const qsizetype missedBefore = failed.size();

    frozen.freeze();
    notifications.show(bubble(QStringLiteral("2")));
    // While it waits, Qt's D-Bus connections answer: here a new one, to another bus.
    QDBusConnection bystander = QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("bystander"));
    const auto disconnect =
        qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("bystander")); });
    QVERIFY(bystander.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")));
    // And the chat window shows what arrives, while its own notifier waits as well.
    TfrmMain& window = m_behind.show(m_desktop, m_timestamps);
    const auto windowNotifications = notifyWhileUnseen(window, NotifyMode::Preview, frozen.address());
    for (const QByteArray body : {"first", "second"})
        window.chatLog().AppendMessageBlock(peerMessage(body));
    const QString log = window.memChating->toPlainText();
    QVERIFY2(log.contains(QLatin1String("\nfirst\n")) && log.contains(QLatin1String("\nsecond\n")),
             qPrintable(log));

    QTRY_VERIFY(failed.size() > missedBefore);
    QCOMPARE(service.notifies.size(), takenBefore);

    // Once the bus answers again, so does the notifier, on the next bubble. (The window's
    // notifier, whose Hello waited less long than its deadline, shows its own as well.)
    frozen.thaw();
    showUntilTaken(QStringLiteral("3"));
}

void TestDesktopNotifications::unseenMessagesShareOneBubble()
{
    TfrmMain& window = m_behind.show(m_desktop, m_timestamps);
    const auto notifications = notifyWhileUnseen(window, NotifyMode::Preview, m_bus->address());

    // The user's own message and a message read in the active window ask for nothing.
    window.chatLog().AppendMessageBlock(MessageBlock("[T] 你说:", "mine", MessageAuthor::User));
    QVERIFY(activate(window));
    window.chatLog().AppendMessageBlock(peerMessage("seen"));
    QVERIFY(activate(m_behind.other()));

    for (int i = 1; i <= 3; ++i) {
        window.chatLog().AppendMessageBlock(peerMessage(QByteArray::number(i)));
        QTRY_COMPARE(m_service->notifies.size(), i);
        QTRY_VERIFY(m_service->notifies.last().id != 0);
    }
    const auto& calls = m_service->notifies;
    QCOMPARE(calls[0].summary, QStringLiteral("从 pc2 发来消息"));
    QCOMPARE(calls[0].body, QStringLiteral("1"));
    QCOMPARE(calls[0].replacesId, 0u);
    QCOMPARE(calls[1].summary, QStringLiteral("从 pc2 发来 2 条消息"));
    QCOMPARE(calls[2].summary, QStringLiteral("从 pc2 发来 3 条消息"));
    QCOMPARE(calls[2].body, QStringLiteral("3"));
    QCOMPARE(calls[1].replacesId, calls[0].id);
    QCOMPARE(calls[2].replacesId, calls[0].id);
    QCOMPARE(m_service->shown.size(), 1);

    // The server's next client is another sender: its count starts anew.
    window.chatLog().AppendMessageBlock(peerMessage("new", QByteArray(), "192.168.1.24"));
    QTRY_COMPARE(m_service->notifies.size(), 4);
    QCOMPARE(m_service->notifies.last().summary, QStringLiteral("从 192.168.1.24 发来消息"));
}

void TestDesktopNotifications::activatingTheWindowClosesTheBubble()
{
    TfrmMain& window = m_behind.show(m_desktop, m_timestamps);
    const auto notifications = notifyWhileUnseen(window, NotifyMode::Sender, m_bus->address());
    window.chatLog().AppendMessageBlock(peerMessage("secret"));
    QTRY_COMPARE(m_service->shown.size(), 1);
    QCOMPARE(m_service->notifies.first().body, QString());
    const uint id = *m_service->shown.begin();

    QVERIFY(activate(window));
    QTRY_COMPARE(m_service->closeRequests, QList<uint>{id});
    QCOMPARE(m_service->shown.size(), 0);

    // Unread messages are counted from the activation on.
    QVERIFY(activate(m_behind.other()));
    window.chatLog().AppendMessageBlock(peerMessage("again"));
    QTRY_COMPARE(m_service->notifies.size(), 2);
    QCOMPARE(m_service->notifies.last().summary, QStringLiteral("从 pc2 发来消息"));
    QCOMPARE(m_service->notifies.last().replacesId, 0u);
}

void TestDesktopNotifications::clickingTheBubbleBringsTheWindowForward()
{
    TfrmMain& window = m_behind.show(m_desktop, m_timestamps);
    const auto notifications = notifyWhileUnseen(window, NotifyMode::Preview, m_bus->address());
    window.showMinimized();
    window.chatLog().AppendMessageBlock(peerMessage("hi"));
    QTRY_COMPARE(m_service->shown.size(), 1);

    m_service->click(*m_service->shown.begin());
    QTRY_VERIFY(window.isActiveWindow());
    QVERIFY(!window.isMinimized());
    QTRY_VERIFY(window.memSend->hasFocus());
}

void TestDesktopNotifications::offAsksNothingOfTheBus()
{
    TfrmMain& window = m_behind.show(m_desktop, m_timestamps);
    QVERIFY(!notifyWhileUnseen(window, NotifyMode::Off, m_bus->address()));
}

QTEST_MAIN(TestDesktopNotifications)
#include "tst_desktopnotifications.moc"
