#include "chat/cp936.h"
#include "chat/entries.h"
#include "chat/loginsettings.h"
#include "chat/timestamp.h"
#include "platform/desktopservices.h"
#include "shell/frmlogin.h"
#include "support/fakenames.h"
#include "support/rawpeer.h"
#include "ui/frmabout.h"
#include "ui/frmmain.h"
#include "ui/logannouncements.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

// What a screen reader gets of the program: names and roles, every entry of the log said
// as it arrives, and the log read line by line. The tests that watch what Qt tells
// assistive technology need Qt's bridge to it: tests/support/accessibility_desktop.py
// runs this program on a display with a bus where that bridge is active.
class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QtTest runs init() and cleanup() around each data row as well as each plain test, so no row
    // sees the window or the events of the row before.
    void init();
    void cleanup();

    void everyControlHasAChineseNameAndDescription();
    void windowAndRoleButtonsAreWhatTheyLookLike();
    void whatIsSaidOfAMessage_data();
    void whatIsSaidOfAMessage();
    void everyEntryIsSaidOnceInOrderWithoutMovingTheFocus();
    void charactersAreWhereTheyShow_data();
    void charactersAreWhereTheyShow();
    void linesAreTheLinesOnScreen();
    void unitsAreFoundAnywhere_data();
    void unitsAreFoundAnywhere();
    void keysMoveTheCaretAndAreTold_data();
    void keysMoveTheCaretAndAreTold();
    void caretStaysWhileEntriesArrive();

private:
    TfrmMain& shownWindow();
    bool bridgeActive() const { return m_bridge; }

    DesktopServices m_desktop;
    // The clock stands still at 17:04:09 on 7 March 2003, so time stamps do not depend on when the
    // tests run.
    Timestamps m_timestamps{TimeSettings(), [] { return QDateTime(QDate(2003, 3, 7), QTime(17, 4, 9)); }};
    LoginSettings m_settings;
    FakeNameLookups m_names{FakeNameLookups::Loopback()};
    // Declared after the desktop, time stamps, settings and names it is set up with, so it would
    // be destroyed before them even without the reset in cleanup().
    std::unique_ptr<TfrmMain> m_window;
    // Decided once in initTestCase(); it stays false on a platform other than xcb.
    bool m_bridge = false;
};

namespace {

// What Qt tells assistive technology, as a screen reader would hear it.
struct Heard
{
    QStringList said;
    // Stays empty when built with Qt 6.8 or later, where hear() takes the text from the
    // announcement event itself.
    QList<QAccessible::Id> saidBy; // the notification objects, where texts are shown as such
    QList<int> caretMoves;         // positions of the log's caret
    QObject* log = nullptr;

    // Leaves `log` as it is, so a test can empty the record halfway and still have the caret moves
    // of the same window recorded.
    void clear()
    {
        said.clear();
        saidBy.clear();
        caretMoves.clear();
    }
};
// Global because Qt's update handler is a plain function, with no argument through which a test
// could pass its own record.
Heard heard;

// Called by Qt for each accessibility update. What is said comes in one of two forms, chosen at
// compile time: an announcement event that carries its text, or, before Qt 6.8, an object with the
// notification role that is shown and has the text as its name.
void hear(QAccessibleEvent* event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    if (event->type() == QAccessible::Announcement)
        heard.said << static_cast<QAccessibleAnnouncementEvent*>(event)->message();
#else
    if (event->type() == QAccessible::ObjectShow) {
        QAccessibleInterface* iface = event->accessibleInterface();
        // Ordinary widgets send the same event when they are shown; the role tells a notification
        // from them.
        if (iface && iface->role() == QAccessible::Notification) {
            heard.said << iface->text(QAccessible::Name);
            heard.saidBy << QAccessible::uniqueId(iface);
        }
    }
#endif
    // Other text boxes, such as the input box, report caret moves too, so only those of the
    // current window's log are kept.
    if (event->type() == QAccessible::TextCaretMoved && event->object() == heard.log)
        heard.caretMoves << static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
}

// One character from U+4E00 to U+9FFF is enough. Chinese punctuation lies outside that range, so
// `：` alone does not count, and an empty text gives false, which makes a missing name fail as
// well.
bool hasChinese(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

// The interface is kept by Qt for as long as the log's widget lives, so the pointer must not be
// used after cleanup() has destroyed the window.
QAccessibleTextInterface* logText(TfrmMain& w)
{
    return QAccessible::queryAccessibleInterface(w.memChating)->textInterface();
}

QString gbk(const QByteArray& bytes)
{
    return cp936::decode(bytes);
}

// A line of the log (negative: counted from the end): where it starts, its text, and its
// length with the line break that ends it (or the end of the text, for the last).
struct Line
{
    int position;
    QString text;
    int length() const { return int(text.size()) + 1; }
};

Line lineOf(const ChatLogEdit* log, int n)
{
    const QStringList lines = log->toPlainText().split(u'\n');
    if (n < 0)
        n += int(lines.size());
    int position = 0;
    for (int i = 0; i < n; ++i)
        position += int(lines.at(i).size()) + 1;
    return {position, lines.at(n)};
}

// Where the lines on screen start within a stretch of the log: where the caret, as the
// box draws it, goes down.
QList<int> screenLineStarts(const ChatLogEdit* log, int from, int to)
{
    QList<int> starts{from};
    for (int at = from + 1; at < to; ++at)
        if (log->cursorRect(at).top() > log->cursorRect(at - 1).top())
            starts.append(at);
    return starts;
}

} // namespace

void TestAccessibility::initTestCase()
{
    m_desktop.setBeepHook([] {});
    // In place before a window exists: the welcome and the server's start are expected to have
    // been heard by the time shownWindow() returns.
    QAccessible::installUpdateHandler(hear);
    // The bridge comes up once the event loop runs and the bus has answered.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        m_bridge = QTest::qWaitFor([] { return QAccessible::isActive(); }, 10'000);
    // A note and not a failure, because names, roles, text units and positions can be asked for
    // without the bridge.
    if (!m_bridge)
        qInfo("Qt's bridge to assistive technology is not active: what it is told is not checked");
}

void TestAccessibility::init()
{
    heard.clear();
    m_settings = LoginSettings();
    m_settings.bConfirmed = true; // a server on a free port
}

void TestAccessibility::cleanup()
{
    // The window goes first, while `heard.log` still names a living object. Clearing the pointer
    // afterwards keeps later events from being compared with the address of a destroyed widget.
    m_window.reset();
    heard.log = nullptr;
}

// Makes the window a test works on, from the settings init() has prepared. The reference is good
// until cleanup() destroys the window.
TfrmMain& TestAccessibility::shownWindow()
{
    m_window = std::make_unique<TfrmMain>(m_settings, m_desktop, m_timestamps);
    // Set before the wait below lets events run, so that a connecting peer is looked up in the
    // fake names.
    m_window->session().server.setNameLookups(m_names);
    // Set before the window is shown, so that caret moves during showing count as the log's.
    heard.log = m_window->memChating;
    m_window->show();
    m_window->activateWindow();
    QApplication::setActiveWindow(m_window.get());
    // Waiting also runs the event loop. Failing to become active is just a warning here; tests
    // that depend on the focus compare it themselves.
    if (!QTest::qWaitForWindowActive(m_window.get()))
        qWarning("the chat window did not become active");
    return *m_window;
}

void TestAccessibility::everyControlHasAChineseNameAndDescription()
{
    // Plain default settings, without the confirmation init() gives m_settings. These windows are
    // asked about but never shown.
    LoginSettings settings;
    TfrmMain main(settings, m_desktop, m_timestamps);
    TfrmLogin login(settings, m_desktop);
    // A child of `main` that lives on the stack: declared later, it is destroyed earlier and
    // leaves its parent's list, so `main` does not try to delete it.
    TfrmAbout about(&main);

    // Kept by hand: a control added to one of these windows is not checked until it is listed
    // here. The hint label is left to the next test.
    const QList<QWidget*> controls{main.memChating, main.memSend,    main.btnSend,   main.btnExit,
                                   main.btnAbout,   main.btnClear,   login.rbServer, login.rbClient,
                                   login.txtPort,   login.txtServer, login.btnCon,   login.btnExit,
                                   about.Button1};
    for (QWidget* control : controls) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        QVERIFY(accessible);
        const QString name = accessible->text(QAccessible::Name);
        const QString description = accessible->text(QAccessible::Description);
        QVERIFY2(hasChinese(name),
                 qPrintable(control->metaObject()->className() + QStringLiteral(": ") + name));
        QVERIFY2(hasChinese(description), qPrintable(name));
    }

    // The Connect button's name follows its caption when the role changes.
    login.rbServer->setChecked(true);
    QCOMPARE(QAccessible::queryAccessibleInterface(login.btnCon)->text(QAccessible::Name),
             QStringLiteral("等待"));
}

void TestAccessibility::windowAndRoleButtonsAreWhatTheyLookLike()
{
    LoginSettings settings;
    TfrmMain main(settings, m_desktop, m_timestamps);
    TfrmLogin login(settings, m_desktop);

    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&main);
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), main.windowTitle());

    // The hint is read as it reads on screen.
    QCOMPARE(QAccessible::queryAccessibleInterface(main.lblTag)->text(QAccessible::Name),
             main.lblTag->text());

    // Both role buttons are in one group, named by the label above them, and they look
    // as they did: where they were, one choice between the two.
    for (QRadioButton* button : {login.rbServer, login.rbClient}) {
        // The parent in the accessible tree, which is what a screen reader announces on entering
        // the group; it has to be the group box and not the dialog.
        QAccessibleInterface* group = QAccessible::queryAccessibleInterface(button)->parent();
        QCOMPARE(group->role(), QAccessible::Grouping);
        QCOMPARE(group->text(QAccessible::Name), QStringLiteral("此计算机用作："));
        QCOMPARE(group->object(), login.gbRole);
    }
    // Measured from the dialog and not from the group box, so the position on screen is what
    // counts, whatever the buttons' parent is. The two lie 24 pixels apart, one under the other.
    QCOMPARE(login.rbServer->mapTo(&login, QPoint(0, 0)), QPoint(56, 88));
    QCOMPARE(login.rbClient->mapTo(&login, QPoint(0, 0)), QPoint(56, 112));
    // The group box must not become a stop of its own on the way through the dialog with Tab.
    QCOMPARE(login.gbRole->focusPolicy(), Qt::NoFocus);
    // Radio buttons exclude each other among children of one parent, so this would fail if the two
    // were put into different containers.
    login.rbServer->setChecked(true);
    QVERIFY(!login.rbClient->isChecked());
}

void TestAccessibility::whatIsSaidOfAMessage_data()
{
    // The body, sender and address are bytes in code page 936, as a MessageBlock takes them; what
    // is said is Unicode.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("sender");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QString>("said");

    const QByteArray hello = cp936::encode(u"你好");
    QTest::newRow("to a server, from a named client")
        << hello << QByteArray("pc2") << QByteArray("192.168.1.23")
        << QStringLiteral("从 pc2 发来消息: 你好");
    QTest::newRow("to a server, from a client without a name: its address")
        << hello << QByteArray() << QByteArray("192.168.1.23")
        << QStringLiteral("从 192.168.1.23 发来消息: 你好");
    QTest::newRow("to a client, from the server")
        << hello << entries::theServer() << QByteArray() << QStringLiteral("从 服务端 发来消息: 你好");
    // A pair `\r\n` and a double `\n\n` each become a single space, and the break at the end
    // leaves nothing behind.
    QTest::newRow("line breaks are pauses, not words")
        << cp936::encode(u"第一行\r\n第二行\n\n第三行\r\n") << QByteArray("pc2") << QByteArray()
        << QStringLiteral("从 pc2 发来消息: 第一行 第二行 第三行");
    // The length, 4 + 1 + 6 = 11, has to be given: without it the byte array would itself end at
    // the zero byte and the row would test nothing.
    QTest::newRow("nothing after a zero byte, as in the log")
        << QByteArray("seen\0unseen", 11) << QByteArray("pc2") << QByteArray()
        << QStringLiteral("从 pc2 发来消息: seen");
    // With nothing to say after the colon, the space that otherwise follows it is gone too.
    QTest::newRow("an empty message says who sent it")
        << QByteArray("\r\n") << QByteArray("pc2") << QByteArray() << QStringLiteral("从 pc2 发来消息:");
    // 3000 characters have to stay more than spoken::kMostCharacters, or nothing would be cut and
    // the dots would not be expected.
    QTest::newRow("a long message is cut, and says so")
        << cp936::encode(QString(3000, u'长')) << QByteArray("pc2") << QByteArray()
        << QStringLiteral("从 pc2 发来消息: ") + QString(spoken::kMostCharacters, u'长') +
               QStringLiteral("……");
    // The spaces count towards the limit although none is said. Were they dropped before counting,
    // `end` would be short enough to be said and there would be no dots.
    QTest::newRow("a long message of spaces is cut too")
        << QByteArray(5000, ' ') + "end" << QByteArray("pc2") << QByteArray()
        << QStringLiteral("从 pc2 发来消息: ……");
}

void TestAccessibility::whatIsSaidOfAMessage()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, sender);
    QFETCH(QByteArray, address);
    QFETCH(QString, said);
    // The header has a time stamp and its own wording, yet no row expects the stamp to be said:
    // the spoken text is built from the sender, its address and the body.
    MessageBlock block(entries::receivedByServerHeader("3/7/03 5:04:09 pm", sender), body);
    block.sender = sender;
    block.senderAddress = address;
    QCOMPARE(spoken::message(block), said);
}

void TestAccessibility::everyEntryIsSaidOnceInOrderWithoutMovingTheFocus()
{
    if (!bridgeActive())
        QSKIP("needs Qt's bridge to assistive technology");
    TfrmMain& w = shownWindow();
    QCOMPARE(QApplication::focusWidget(), w.memSend);
    const quint16 port = w.session().server.tcpServer.listeningPort();
    const QString client = QStringLiteral("用户 localhost(127.0.0.1) ");
    // On port 0 the system picks one, and the log says which.
    QStringList expected{gbk(entries::welcome()), gbk(entries::serverStarted()),
                         gbk(entries::systemChosePort(port))};
    QCOMPARE(heard.said, expected);

    RawPeer peer;
    QVERIFY(peer.connectTo(port));
    expected << client + QStringLiteral("已经登录到此服务器");
    QTRY_COMPARE(heard.said, expected);

    peer.send(cp936::encode(u"你好\r\n再见"));
    expected << QStringLiteral("从 localhost 发来消息: 你好 再见");
    QTRY_COMPARE(heard.said, expected);

    // The user's own message is not said again.
    w.memSend->setPlainText(QStringLiteral("我说的话"));
    QTest::mouseClick(w.btnSend, Qt::LeftButton);
    QTRY_COMPARE(peer.received, cp936::encode(u"我说的话"));
    QVERIFY(w.memChating->toPlainText().contains(QStringLiteral("我说的话")));

    RawPeer rival;
    QVERIFY(rival.connectTo(port));
    // Turned away, and so gone again.
    expected << client + QStringLiteral("登录，因服务端已存在连接，故令其下线。")
             << client + QStringLiteral("下线");
    QTRY_COMPARE(heard.said, expected);

    peer.closeGracefully();
    expected << client + QStringLiteral("下线");
    QTRY_COMPARE(heard.said, expected);

    w.memSend->setPlainText(QStringLiteral("还在吗"));
    QTest::mouseClick(w.btnSend, Qt::LeftButton);
    expected << gbk(entries::noClientOnline());
    QCOMPARE(heard.said, expected);

    // A burst, with no event between its messages: each is said, in order.
    heard.clear();
    for (const char16_t* text : {u"一", u"二", u"三"}) {
        MessageBlock block(entries::receivedByClientHeader("3/7/03 5:04:10 pm"), cp936::encode(text));
        block.sender = entries::theServer();
        w.chatLog().AppendMessageBlock(block);
    }
    w.chatLog().AppendEntry(entries::notConnectedToServer(), EntryOrigin::Program);
    const QStringList burst{QStringLiteral("从 服务端 发来消息: 一"),
                            QStringLiteral("从 服务端 发来消息: 二"),
                            QStringLiteral("从 服务端 发来消息: 三"), gbk(entries::notConnectedToServer())};
    QCOMPARE(heard.said, burst);
    // A screen reader reads each text when it comes to it: none has been replaced by a
    // later one meanwhile.
    for (qsizetype i = 0; i < heard.saidBy.size(); ++i) {
        QAccessibleInterface* notification = QAccessible::accessibleInterface(heard.saidBy.at(i));
        QVERIFY(notification);
        QCOMPARE(notification->text(QAccessible::Name), burst.at(i));
        QCOMPARE(notification->parent()->object(), &w);
    }
    QCOMPARE(QApplication::focusWidget(), w.memSend);
}

void TestAccessibility::charactersAreWhereTheyShow_data()
{
    QTest::addColumn<int>("block"); // of the log; negative counts from the end
    QTest::addColumn<int>("column");

    // Rows differ in whether the place is in view, because a text box may not have laid out what
    // is far above it.
    QTest::newRow("the first line, far above the view") << 0 << 2;
    QTest::newRow("a line in view") << -12 << 1;
    QTest::newRow("the next line in view") << -11 << 1;
    QTest::newRow("the start of a long paragraph") << -6 << 0;
    QTest::newRow("within a long paragraph, lines down") << -6 << 260;
    QTest::newRow("the end of a line") << -3 << 4;
    QTest::newRow("the end of the log") << -1 << 0;
}

void TestAccessibility::charactersAreWhereTheyShow()
{
    QFETCH(int, block);
    QFETCH(int, column);
    TfrmMain& w = shownWindow();
    for (int i = 0; i < 100; ++i)
        w.chatLog().AppendEntry("line " + QByteArray::number(i), EntryOrigin::Message);
    w.chatLog().AppendMessageBlock(
        {entries::receivedByClientHeader("3/7/03 5:04:10 pm"), cp936::encode(QString(300, u'字'))});
    w.chatLog().AppendEntry("last", EntryOrigin::Message);
    const Line paragraph = lineOf(w.memChating, block);
    const int offset = paragraph.position + qMin(column, paragraph.length() - 1);

    // Where the box itself would put its caret, and so draws the character.
    const QRect caret =
        w.memChating->cursorRect(offset).translated(w.memChating->viewport()->mapToGlobal(QPoint()));
    const QRect box = logText(w)->characterRect(offset);
    QCOMPARE(box.top(), caret.top());
    QCOMPARE(box.height(), caret.height());
    QVERIFY2(qAbs(box.left() - caret.left()) <= 1,
             qPrintable(QStringLiteral("%1 %2").arg(box.left()).arg(caret.left())));
    QVERIFY(box.width() > 0);

    // A character in view is found under its own box.
    if (w.memChating->viewport()->rect().contains(w.memChating->viewport()->mapFromGlobal(box.center())) &&
        offset < logText(w)->characterCount())
        QCOMPARE(logText(w)->offsetAtPoint(box.center()), offset);

    // Lines of one paragraph lie one under the other, not on top of each other.
    if (offset > 0) {
        const QRect before = logText(w)->characterRect(offset - 1);
        QVERIFY(before.top() <= box.top());
    }
}

void TestAccessibility::linesAreTheLinesOnScreen()
{
    TfrmMain& w = shownWindow();
    w.chatLog().AppendEntry("before", EntryOrigin::Message);
    w.chatLog().AppendEntry("say hello world " + QByteArray(400, 'x'), EntryOrigin::Message);
    w.chatLog().AppendEntry("after", EntryOrigin::Message);
    QAccessibleTextInterface* text = logText(w);
    // After the welcome, the server's start and the port the system picked.
    const Line paragraph = lineOf(w.memChating, 4);
    QCOMPARE(paragraph.text.left(5), QStringLiteral("say h"));
    const QList<int> starts =
        screenLineStarts(w.memChating, paragraph.position, paragraph.position + int(paragraph.text.size()));
    QVERIFY(starts.size() >= 3);
    const auto screenLine = [&](int n) {
        const int end = n + 1 < starts.size() ? starts.at(n + 1) : paragraph.position + int(paragraph.text.size());
        return w.memChating->toPlainText().mid(starts.at(n), end - starts.at(n));
    };

    int start = -1, end = -1;
    const int second = starts.at(1);
    QCOMPARE(text->textAtOffset(second + 2, QAccessible::LineBoundary, &start, &end), screenLine(1));
    QCOMPARE(start, second);
    QCOMPARE(text->textBeforeOffset(second + 2, QAccessible::LineBoundary, &start, &end), screenLine(0));
    QCOMPARE(text->textAfterOffset(second + 2, QAccessible::LineBoundary, &start, &end), screenLine(2));
    // The paragraph's last line on screen ends with its line break; the next line is the
    // next paragraph.
    const int last = starts.last();
    QCOMPARE(text->textAtOffset(last, QAccessible::LineBoundary, &start, &end),
             screenLine(int(starts.size()) - 1) + u'\n');
    QCOMPARE(text->textAfterOffset(last, QAccessible::LineBoundary, &start, &end), QStringLiteral("after\n"));
    QCOMPARE(text->textBeforeOffset(paragraph.position, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("before\n"));

    // Words, and whole paragraphs.
    QCOMPARE(text->textAtOffset(paragraph.position + 5, QAccessible::WordBoundary, &start, &end),
             QStringLiteral("hello"));
    QCOMPARE(start, paragraph.position + 4);
    QCOMPARE(text->textAtOffset(second, QAccessible::ParagraphBoundary, &start, &end),
             paragraph.text + u'\n');
    QCOMPARE(text->text(0, text->characterCount()), w.memChating->toPlainText());
}

void TestAccessibility::unitsAreFoundAnywhere_data()
{
    QTest::addColumn<QByteArray>("entry"); // GBK, shown after the welcome
    QTest::addColumn<int>("offset");       // in the entry's paragraph; -1: the log's end
    QTest::addColumn<int>("boundary");
    QTest::addColumn<int>("side"); // -1 before, 0 at, 1 after
    QTest::addColumn<QString>("unit");

    // A screen reader asks for the word at the caret: a paragraph that begins with a
    // Chinese character or a space once froze the program there. Chinese characters make
    // no words of their own to Qt: they belong to the stretch up to the next word.
    QTest::newRow("word at a Chinese start") << cp936::encode(u"你好 world") << 0 << int(QAccessible::WordBoundary) << 0
                                             << QStringLiteral("你好 ");
    QTest::newRow("word after a Chinese start") << cp936::encode(u"你好 world") << 0 << int(QAccessible::WordBoundary) << 1
                                                << QStringLiteral("world");
    QTest::newRow("word before a Chinese start")
        << cp936::encode(u"你好 world") << 0 << int(QAccessible::WordBoundary)
        << -1
        // the end of the line before: the port the system picked
        << QStringLiteral("。\n");
    QTest::newRow("word at a space start") << cp936::encode(u"  hello") << 0 << int(QAccessible::WordBoundary) << 0
                                           << QStringLiteral("  ");
    QTest::newRow("word in Latin") << cp936::encode(u"say hello") << 5 << int(QAccessible::WordBoundary) << 0
                                   << QStringLiteral("hello");
    QTest::newRow("sentence at a Chinese start") << cp936::encode(u"你好。再见。") << 0 << int(QAccessible::SentenceBoundary)
                                                 << 0 << QStringLiteral("你好。");
    QTest::newRow("character at a Chinese start") << cp936::encode(u"你好") << 0 << int(QAccessible::CharBoundary) << 0
                                                  << QStringLiteral("你");
    QTest::newRow("word at the end") << cp936::encode(u"你好") << -1 << int(QAccessible::WordBoundary) << 0 << QString();
    QTest::newRow("word before the end") << cp936::encode(u"你好") << -1 << int(QAccessible::WordBoundary) << -1
                                         << QStringLiteral("你好\n");
    QTest::newRow("word after the end") << cp936::encode(u"你好") << -1 << int(QAccessible::WordBoundary) << 1 << QString();
}

void TestAccessibility::unitsAreFoundAnywhere()
{
    QFETCH(QByteArray, entry);
    QFETCH(int, offset);
    QFETCH(int, boundary);
    QFETCH(int, side);
    QFETCH(QString, unit);
    TfrmMain& w = shownWindow();
    w.chatLog().AppendEntry(entry, EntryOrigin::Message);
    QAccessibleTextInterface* text = logText(w);
    int last = -1;
    while (lineOf(w.memChating, last).text.isEmpty())
        --last;
    const int at = offset >= 0 ? lineOf(w.memChating, last).position + offset : text->characterCount();
    const auto type = QAccessible::TextBoundaryType(boundary);
    int start = -2, end = -2;
    const QString found = side < 0   ? text->textBeforeOffset(at, type, &start, &end)
                          : side > 0 ? text->textAfterOffset(at, type, &start, &end)
                                     : text->textAtOffset(at, type, &start, &end);
    QCOMPARE(found, unit);
    // The offsets frame what was found, in the whole log's text.
    if (!found.isEmpty())
        QCOMPARE(text->text(start, end), found);
}

void TestAccessibility::keysMoveTheCaretAndAreTold_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("block");  // where the caret lands: this paragraph (-1: the last) ...
    QTest::addColumn<int>("column"); // ... at this column (-1: its end)

    // The caret starts at column 2 of paragraph 5.
    QTest::newRow("Down") << int(Qt::Key_Down) << 0 << 6 << 2;
    QTest::newRow("Up") << int(Qt::Key_Up) << 0 << 4 << 2;
    QTest::newRow("Home") << int(Qt::Key_Home) << 0 << 5 << 0;
    QTest::newRow("End") << int(Qt::Key_End) << 0 << 5 << -1;
    QTest::newRow("Right") << int(Qt::Key_Right) << 0 << 5 << 3;
    QTest::newRow("Ctrl+Home") << int(Qt::Key_Home) << int(Qt::ControlModifier) << 0 << 0;
    QTest::newRow("Ctrl+End") << int(Qt::Key_End) << int(Qt::ControlModifier) << -1 << -1;
}

void TestAccessibility::keysMoveTheCaretAndAreTold()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, block);
    QFETCH(int, column);
    TfrmMain& w = shownWindow();
    for (int i = 0; i < 10; ++i)
        w.chatLog().AppendEntry("line " + QByteArray::number(i), EntryOrigin::Message);
    QAccessibleTextInterface* text = logText(w);
    text->setCursorPosition(lineOf(w.memChating, 5).position + 2);

    // The keyboard brings the focus into the log, as Shift+Tab from the input box does.
    QTest::keyClick(w.memSend, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), w.memChating);
    heard.caretMoves.clear();
    QTest::keyClick(w.memChating, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    const Line landed = lineOf(w.memChating, block);
    const int expected = landed.position + (column >= 0 ? column : landed.length() - 1);
    QCOMPARE(text->cursorPosition(), expected);
    if (bridgeActive())
        QCOMPARE(heard.caretMoves, QList<int>{expected});
}

void TestAccessibility::caretStaysWhileEntriesArrive()
{
    TfrmMain& w = shownWindow();
    ChatLogView& log = w.chatLog();
    for (int i = 0; i < 100; ++i)
        log.AppendEntry("line " + QByteArray::number(i), EntryOrigin::Message);
    QTest::keyClick(w.memSend, Qt::Key_Backtab, Qt::ShiftModifier);
    QAccessibleTextInterface* text = logText(w);
    QScrollBar* bar = w.memChating->verticalScrollBar();

    // At the very end, where new entries go in: the caret stays, the view follows them.
    QTest::keyClick(w.memChating, Qt::Key_End, Qt::ControlModifier);
    const int end = text->characterCount();
    QCOMPARE(text->cursorPosition(), end);
    heard.caretMoves.clear();
    log.AppendMessageBlock({entries::receivedByClientHeader("3/7/03 5:04:10 pm"), "more"});
    QCOMPARE(text->cursorPosition(), end);
    QVERIFY(!w.memChating->hasSelection());
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(heard.caretMoves.isEmpty());

    // Further up: the caret and the view stay where the reader is.
    QTest::keyClick(w.memChating, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(w.memChating, Qt::Key_Down);
    const int reading = text->cursorPosition();
    const int top = bar->value();
    heard.caretMoves.clear();
    log.AppendEntry("and more", EntryOrigin::Message);
    QCOMPARE(text->cursorPosition(), reading);
    QCOMPARE(bar->value(), top);
    QVERIFY(heard.caretMoves.isEmpty());

    // An emptied log keeps its caret at the start.
    log.clear();
    log.AppendEntry("first", EntryOrigin::Message);
    QCOMPARE(text->cursorPosition(), 0);
    QVERIFY(heard.caretMoves.isEmpty() || heard.caretMoves == QList<int>{0});
}

// Makes a QApplication, which the widgets need. The moc output is included below because the class
// with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
