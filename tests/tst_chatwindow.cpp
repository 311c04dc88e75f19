/*
 * Runs the chat window through real events and compares what it shows with values worked out in
 * the test itself. The layout functions are checked on plain sizes; the other tests get a live
 * window from window(), which builds it from m_settings on its first call, and then click, type or
 * connect a RawPeer over TCP. Expected log text comes either from literals or from a RecordingLog
 * given the same entries, decoded from code page 936 with its line ends folded to \n. The fixed
 * clock in m_timestamps makes the times in headers predictable, and message boxes land in m_boxes.
 * cleanup() destroys the window after each run, so tests share the title, recorder and beep hook
 * but no window.
 */
#include "chat/cp936.h"
#include "chat/entries.h"
#include "chat/loginsettings.h"
#include "chat/timestamp.h"
#include "platform/desktopservices.h"
#include "platform/messageboxes.h"
#include "support/fakenames.h"
#include "support/rawpeer.h"
#include "support/recorders.h"
#include "ui/chatlayout.h"
#include "ui/frmabout.h"
#include "ui/frmmain.h"

#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

namespace {

// A message block from a client that fills a quarter of the log's lines.
MessageBlock quarterBlock(int i)
{
    // The header and message lines come on top of the quarter, so three blocks stay within
    // kMostLines while four exceed it. oldestBlocksLeaveWholeUnderOneNotice() depends on both.
    return {entries::receivedByServerHeader("3/7/03 5:04:09 pm", "pc" + QByteArray::number(i)),
            "message " + QByteArray::number(i) + "\r\n" + QByteArray(LogText::kMostLines / 4, '\n')};
}

// The log's text for these entries and blocks, as the append rule makes it.
QString ruleText(const QList<MessageBlock>& blocks)
{
    // The bytes are joined first and decoded once. CRLF is folded to \n because that is how
    // toPlainText() reports the breaks.
    RecordingLog rule;
    for (const MessageBlock& block : blocks)
        rule.AppendMessageBlock(block);
    return cp936::decode(rule.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Equals expectedLayout(723, 435): 723 - 18 = 705 and 435 - 154 = 281 for the first box, 723 - 115
// = 608 for the rightmost button. A change to one needs the same change in the other.
const ChatGeometry kDesignLayout{{8, 8, 705, 281},   {8, 296, 705, 89},  {16, 400, 81, 25},
                                 {608, 400, 81, 25}, {512, 400, 81, 25}, {416, 400, 81, 25},
                                 {104, 408, 156, 12}};

// The layout the resize rule gives for a client area of w × h with the design's
// control sizes.
ChatGeometry expectedLayout(int w, int h, int labelWidth = 156, int labelHeight = 12)
{
    // Widths and heights of the two boxes follow the client area, except the second box's height
    // of 89; the buttons keep their size and move. At the smallest width, 580, the leftmost of the
    // three right-hand buttons starts at 580 - 307 = 273, still clear of a label that ends at 104
    // + 156 = 260.
    return {{8, 8, w - 18, h - 154},
            {8, h - 139, w - 18, 89},
            {16, h - 35, 81, 25},
            {w - 115, h - 35, 81, 25},
            {w - 211, h - 35, 81, 25},
            {w - 307, h - 35, 81, 25},
            {104, h - 27, labelWidth, labelHeight}};
}

} // namespace

// The chat window in process on the offscreen platform: its layout rule, its first
// showing, its commands, and the log's display of entries.
class TestChatWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs init() and cleanup() around every data row too, not just around every test
    // function, so each row starts with default settings and no window.
    void init();
    void cleanup();

    void resizeRuleKeepsTheDistances_data();
    void resizeRuleKeepsTheDistances();
    void minimumOuterSize_data();
    void minimumOuterSize();

    void windowKeepsItsLayoutAtEverySize();
    void firstShowWelcomesAndStartsTheServer();
    void failedRoleStartLeavesOnlyTheWelcome();
    void mouseReleaseOverTheLogMovesTheFocus_data();
    void mouseReleaseOverTheLogMovesTheFocus();
    void selectionShowsOnlyWithTheFocus();
    void clearEmptiesOnlyTheLog();
    void clearKeepsEntriesThatWaitForAName();
    void logShowsLineBreaksAsLines();
    void logFollowsNewEntriesOnlyAtTheBottom();
    void programLinesLookApartFromMessageText();
    void oldestBlocksLeaveWholeUnderOneNotice();
    void queuedTextKeepsItsOrderAndBlocks();
    void aLongLineIsOneLineAsSent();
    void aboutBoxClosesByKeyAndButton_data();
    void aboutBoxClosesByKeyAndButton();
    void exitClosesTheWindowAndTheSockets();
    void ctrlEnterReleaseSends_data();
    void ctrlEnterReleaseSends();
    void unencodableCharactersGoOutAsQuestionMarks();

private:
    TfrmMain& window();

    // This and the next two members go into the window's constructor. They are declared before
    // m_window so that they are destroyed after it.
    DesktopServices m_desktop;
    // The clock stands still at 17:04:09 on 7 March 2003, which the log's headers show as "3/7/03
    // 5:04:09 pm". Expected texts can therefore spell the time out.
    Timestamps m_timestamps{TimeSettings(), [] { return QDateTime(QDate(2003, 3, 7), QTime(17, 4, 9)); }};
    LoginSettings m_settings;
    std::unique_ptr<FakeNameLookups> m_names; // outlives the window that uses it
    std::unique_ptr<TfrmMain> m_window;
    std::unique_ptr<TfrmAbout> m_about;
    // Filled by the recorder set in initTestCase() and emptied by init(), so a test sees just the
    // boxes of its own run.
    QList<MessageBoxes::Box> m_boxes;
};

// Sets what lasts for the whole run. The title set here is the one expected on message boxes, and
// the window's own title is expected to be this with " 2003" after it. The empty beep hook keeps
// the tests silent.
void TestChatWindow::initTestCase()
{
    setApplicationTitle(QStringLiteral("Vexlo在线聊天"));
    MessageBoxes::setRecorder([this](const MessageBoxes::Box& box) { m_boxes << box; });
    m_desktop.setBeepHook([] {});
}

void TestChatWindow::init()
{
    m_boxes.clear();
    // Tests change fields such as iPort; starting from defaults keeps a port chosen by one test
    // from reaching the next.
    m_settings = LoginSettings();
    m_settings.bConfirmed = true;
}

void TestChatWindow::cleanup()
{
    // The order matters: the about box was built on the window and goes before it, since a child
    // widget left to its parent would be deleted there and once more by its unique_ptr. The name
    // lookups go last because the window's server may still refer to them.
    m_about.reset();
    m_window.reset();
    m_names.reset();
}

// Builds the window and its about box on the first call in a test and returns the same window
// afterwards. Settings must be complete before that first call, as later changes to m_settings do
// not rebuild anything. The window comes back hidden; the test decides when to show it.
TfrmMain& TestChatWindow::window()
{
    if (!m_window) {
        m_window = std::make_unique<TfrmMain>(m_settings, m_desktop, m_timestamps);
        m_about = std::make_unique<TfrmAbout>(m_window.get());
        m_window->setAboutBox(m_about.get());
    }
    return *m_window;
}

void TestChatWindow::resizeRuleKeepsTheDistances_data()
{
    QTest::addColumn<QSize>("client");

    QTest::newRow("design size") << QSize(723, 435);
    QTest::newRow("larger") << QSize(1000, 700);
    QTest::newRow("maximised on a full-HD screen") << QSize(1920, 1050);
    QTest::newRow("smallest accepted") << QSize(580, 317);
}

void TestChatWindow::resizeRuleKeepsTheDistances()
{
    QFETCH(QSize, client);
    // The margins are distances measured at the design size: 723 - (8 + 705) = 10 to the right of
    // the first box, 435 - (8 + 281) = 146 below it, and 435 - (296 + 89) = 50 below the second
    // box.
    const ResizeMargins margins = measureMargins({723, 435}, kDesignLayout);
    QCOMPARE(margins, (ResizeMargins{10, 146, 50, 34, 10, -15}));

    // For a client of 1000 × 700 the first box becomes 1000 - 8 - 10 = 982 wide and 700 - 8 - 146
    // = 546 high, the same as 1000 - 18 and 700 - 154 in expectedLayout().
    const ChatGeometry layout = layoutFor(client, kDesignLayout, margins);
    QCOMPARE(layout, expectedLayout(client.width(), client.height()));
    // Laying out again, as a nested resize does, changes nothing.
    QCOMPARE(layoutFor(client, layout, margins), layout);
}

void TestChatWindow::minimumOuterSize_data()
{
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("corrected");

    QTest::newRow("large enough stays") << QSize(700, 400) << QSize(0, 0) << QSize(700, 400);
    QTest::newRow("too low") << QSize(700, 200) << QSize(0, 0) << QSize(700, 317);
    QTest::newRow("too narrow") << QSize(300, 400) << QSize(0, 0) << QSize(580, 400);
    QTest::newRow("both") << QSize(10, 10) << QSize(0, 0) << QSize(580, 317);
    // The minimum of 580 × 317 is for the outer size. Here 560 + 8 = 568 is too narrow, so the
    // client grows to 580 - 8 = 572, while 290 + 30 = 320 is high enough and stays.
    QTest::newRow("the frame counts") << QSize(560, 290) << QSize(8, 30) << QSize(572, 290);
    // Both sums hit the limit exactly, 572 + 8 = 580 and 287 + 30 = 317, so the limit itself must
    // be accepted.
    QTest::newRow("exactly the minimum with a frame") << QSize(572, 287) << QSize(8, 30) << QSize(572, 287);
}

void TestChatWindow::minimumOuterSize()
{
    QFETCH(QSize, client);
    QFETCH(QSize, frame);
    QFETCH(QSize, corrected);
    QCOMPARE(enforceMinimumSize(client, frame), corrected);
}

void TestChatWindow::windowKeepsItsLayoutAtEverySize()
{
    m_settings.iPort = 0;
    TfrmMain& w = window();
    QCOMPARE(w.windowTitle(), QStringLiteral("Vexlo在线聊天 2003"));
    QCOMPARE(w.size(), QSize(723, 435));
    // The label's real size is read from the window, since it need not be the 156 × 12 of the
    // design. It is then held fixed through all the resizes.
    const QSize label = w.lblTag->size();
    QCOMPARE(w.currentLayout(), expectedLayout(723, 435, label.width(), label.height()));

    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Measured after the window is exposed, because the frame's size is not reliable before that.
    const QSize frame = w.frameGeometry().size() - w.size();
    // One size that fits, one below the minimum in both directions, then the design size again.
    // Coming back from the enforced minimum must give the first layout exactly, with no drift left
    // by the earlier steps.
    for (const QSize size : {QSize(900, 600), QSize(400, 200), QSize(723, 435)}) {
        w.resize(size);
        // The larger of request and minimum, separately for width and height. Without a frame, 400
        // × 200 becomes 580 × 317.
        const QSize kept = size.expandedTo(QSize(580, 317) - frame);
        QCOMPARE(w.size(), kept);
        QCOMPARE(w.currentLayout(),
                 expectedLayout(kept.width(), kept.height(), label.width(), label.height()));
    }
}

void TestChatWindow::firstShowWelcomesAndStartsTheServer()
{
    TfrmMain& w = window();
    w.show();
    // Focus is reported only for the active window, so the focus checks below need the window
    // activated and not merely shown.
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));

    // Its port is 0: the system has picked one, and the program's line after the start
    // tells which.
    const quint16 port = w.session().server.tcpServer.listeningPort();
    QVERIFY(port != 0);
    // The single arg() replaces both occurrences of %1, so the port must appear twice in the log's
    // line.
    QCOMPARE(w.memChating->toPlainText(),
             QStringLiteral("欢迎进入 Vexlo在线聊天 2003\n服务端已经启动，正在等待客户端的连接...\n"
                            "端口号的低 16 位为 0，由系统选定了端口 %1：请让客户端连接端口 %1。\n")
                 .arg(port));
    QVERIFY(w.session().server.tcpServer.isActive());
    QCOMPARE(QApplication::focusWidget(), w.memSend);
    QVERIFY(m_boxes.isEmpty());

    // Showing again (after a minimise, say) does not start anything twice.
    w.hide();
    w.show();
    // Three lines of text and the empty one after the last line break. A second start would have
    // added to them.
    QCOMPARE(w.memChating->lineCount(), 4);
}

void TestChatWindow::failedRoleStartLeavesOnlyTheWelcome()
{
    QTcpServer occupant;
    // Port 0 lets the system pick a free port, which the occupant then holds until the test ends.
    // The window's server is told to use the same one, so its bind must fail.
    QVERIFY(occupant.listen(QHostAddress::AnyIPv4, 0));
    m_settings.iPort = occupant.serverPort();

    TfrmMain& w = window();
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));

    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].title, QStringLiteral("Vexlo在线聊天"));
    QCOMPARE(m_boxes[0].icon, MessageBoxes::Icon::Error);
    QVERIFY2(m_boxes[0].text.startsWith(QStringLiteral("Windows socket error: ")),
             qPrintable(m_boxes[0].text));
    QVERIFY2(m_boxes[0].text.endsWith(QStringLiteral("on API 'bind'")), qPrintable(m_boxes[0].text));
    QCOMPARE(w.memChating->toPlainText(), QStringLiteral("欢迎进入 Vexlo在线聊天 2003\n"));
    // After a successful start the focus goes to the input box; here it must not have moved there.
    QVERIFY(QApplication::focusWidget() != w.memSend);

    // The window's commands still work: a send says nobody is there.
    w.memSend->setPlainText(QStringLiteral("hi"));
    QTest::mouseClick(w.btnSend, Qt::LeftButton);
    QVERIFY(w.memChating->toPlainText().endsWith(QStringLiteral("没有客户端在线，无法发送消息\n")));
    // The text stays in the input box when nobody received it, so the user does not lose it.
    QCOMPARE(w.memSend->toPlainText(), QStringLiteral("hi"));
}

void TestChatWindow::mouseReleaseOverTheLogMovesTheFocus_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("left") << Qt::LeftButton;
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
}

void TestChatWindow::mouseReleaseOverTheLogMovesTheFocus()
{
    QFETCH(Qt::MouseButton, button);
    TfrmMain& w = window();
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));

    // The first show already puts the focus in the input box. Without moving it to the log first,
    // the last check would pass even if the click did nothing.
    w.memChating->setFocus();
    QCOMPARE(QApplication::focusWidget(), w.memChating);
    QTest::mouseClick(w.memChating->viewport(), button, {}, QPoint(20, 20));
    QCOMPARE(QApplication::focusWidget(), w.memSend);
}

void TestChatWindow::selectionShowsOnlyWithTheFocus()
{
    TfrmMain& w = window();
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // Enough lines to make the log scroll, so that the middle of the scroll range is a position
    // that an unwanted jump to either end would change.
    for (int i = 0; i < 100; ++i)
        w.chatLog().AppendEntry("line " + QByteArray::number(i), EntryOrigin::Message);
    QScrollBar* bar = w.memChating->verticalScrollBar();
    bar->setValue(bar->maximum() / 2); // the user reads further up

    // A selection dragged with the mouse; the release sends the focus to the input box.
    const QPoint from = w.memChating->cursorRect(w.memChating->cursorForPosition({4, 4})).center();
    QTest::mousePress(w.memChating->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(w.memChating->viewport(), from + QPoint(60, 40));
    QTest::mouseRelease(w.memChating->viewport(), Qt::LeftButton, {}, from + QPoint(60, 40));
    QCOMPARE(QApplication::focusWidget(), w.memSend);
    // The selection is put aside rather than lost: it must be gone while the input box has the
    // focus and return with it below.
    QVERIFY(!w.memChating->hasSelection());
    QCOMPARE(bar->value(), bar->maximum() / 2);

    // Shift+Tab from the input box brings the focus, and the selection, back.
    QTest::keyClick(w.memSend, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), w.memChating);
    QVERIFY(w.memChating->selectedText().startsWith(QStringLiteral("line ")));
    QCOMPARE(bar->value(), bar->maximum() / 2);
}

void TestChatWindow::clearEmptiesOnlyTheLog()
{
    TfrmMain& w = window();
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.memSend->setPlainText(QStringLiteral("draft"));
    // The button gets the focus beforehand, so the later check shows that clearing leaves the
    // focus where it was instead of sending it to the input box.
    w.btnClear->setFocus();

    QTest::mouseClick(w.btnClear, Qt::LeftButton);
    QCOMPARE(w.memChating->toPlainText(), QString());
    QCOMPARE(w.memSend->toPlainText(), QStringLiteral("draft"));
    QCOMPARE(QApplication::focusWidget(), w.btnClear);
    QVERIFY(w.session().server.tcpServer.isActive());

    w.chatLog().AppendEntry("next", EntryOrigin::Message);
    QCOMPARE(w.memChating->toPlainText(), QStringLiteral("next\n"));
}

void TestChatWindow::clearKeepsEntriesThatWaitForAName()
{
    m_names = std::make_unique<FakeNameLookups>(FakeNameLookups::Loopback());
    // The hold has to be in place before the peer connects, and the lookups must reach the server
    // before show() starts it. Otherwise the name could be known at once and nothing would wait.
    m_names->hold(QStringLiteral("127.0.0.1"));
    TfrmMain& w = window();
    w.session().server.setNameLookups(*m_names);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    RawPeer peer;
    QVERIFY(peer.connectTo(w.session().server.tcpServer.listeningPort()));
    QTRY_VERIFY(w.session().server.peer().bPeerOnline);
    peer.send("hi");
    // A message block counts as three entries, its header, its text and an empty one, so the sum
    // is 1 + 1 + 3 + 1 = 6.
    QTRY_COMPARE(w.session().log().waiting(), 6); // arrival, beep, message block, beep

    // What happened before the click but waits for the client's name comes after it.
    QTest::mouseClick(w.btnClear, Qt::LeftButton);
    QCOMPARE(w.memChating->toPlainText(), QString());
    m_names->release(QStringLiteral("127.0.0.1"));
    // The welcome and start lines were cleared and must not return, so the text begins with the
    // client's arrival.
    QTRY_COMPARE(w.memChating->toPlainText(),
                 QStringLiteral("用户 localhost(127.0.0.1) 已经登录到此服务器\n"
                                "[3/7/03 5:04:09 pm] 从 localhost 发来消息:\nhi\n\n"));
}

void TestChatWindow::logShowsLineBreaksAsLines()
{
    TfrmMain& w = window();
    ChatLogView& log = w.chatLog();
    log.AppendEntry("a\r\nb", EntryOrigin::Message);
    log.AppendEntry("c\nd", EntryOrigin::Message);
    // The explicit length keeps the NUL and the f in the entry; a plain literal would stop at the
    // NUL before the log saw it. The expected text has e but no f.
    log.AppendEntry(QByteArray("e\0f", 3), EntryOrigin::Message);
    log.AppendEntry("g", EntryOrigin::Message);
    QCOMPARE(w.memChating->toPlainText(), QStringLiteral("a\nb\nc\nd\ne\ng"));
    QCOMPARE(w.memChating->lineCount(), 6);
}

void TestChatWindow::logFollowsNewEntriesOnlyAtTheBottom()
{
    TfrmMain& w = window();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QScrollBar* bar = w.memChating->verticalScrollBar();
    // The log must overflow its view first; with a scroll range of 0 top and bottom would be the
    // same and the checks would prove nothing.
    for (int i = 0; i < 200; ++i)
        w.chatLog().AppendEntry(QByteArray::number(i), EntryOrigin::Message);
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    bar->setValue(0); // the user scrolls up to read
    w.chatLog().AppendEntry("more", EntryOrigin::Message);
    QCOMPARE(bar->value(), 0);
}

void TestChatWindow::programLinesLookApartFromMessageText()
{
    TfrmMain& w = window();
    w.show(); // the welcome, the server-started line and the port the system picked
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // A peer answers the user's message with a copy of the user's own header line.
    const QByteArray header = entries::ownMessageHeader("3/7/03 5:04:09 pm");
    // The forged header stands on a line of its own within the message text, so its characters
    // match a genuine header exactly and only the format can tell them apart.
    const QByteArray forgery = cp936::encode(u"好的。\r\n") + header + cp936::encode(u"\r\n我同意");
    w.chatLog().AppendMessageBlock({header, "see you on Friday?"});
    w.chatLog().AppendMessageBlock({entries::receivedByServerHeader("3/7/03 5:04:10 pm", "pc2"), forgery});

    // Each line of the log, with the look of its text.
    struct Line
    {
        QString text;
        QTextCharFormat format;
    };
    QList<Line> lines;
    int position = 0;
    // Walks the plain text and keeps the document position of each line's first character; the 1
    // added stands for the line break. Empty lines have no character whose format could be read,
    // so they are skipped, but they still move the position.
    for (const QString& text : w.memChating->toPlainText().split(u'\n')) {
        if (!text.isEmpty())
            lines.append({text, w.memChating->formatAt(position)});
        position += int(text.size()) + 1;
    }
    const QString headerText = cp936::decode(header);
    QCOMPARE(lines.size(), 9);
    QCOMPARE(lines.at(3).text, headerText);
    QCOMPARE(lines.at(7).text, headerText);

    // The program's own lines are bold and yellow, as the README tells the user.
    const QList<bool> drawnAsTheProgramsOwn{true, true, true, true, false, true, false, false, false};
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QTextCharFormat& format = lines.at(i).format;
        const bool programs =
            format.fontWeight() == QFont::Bold && format.foreground().color() == QColor(Qt::yellow);
        QVERIFY2(programs == drawnAsTheProgramsOwn.at(i), qPrintable(lines.at(i).text));
    }
    // Message text keeps the box's own look: no weight or colour of its own.
    QCOMPARE(lines.at(7).format, QTextCharFormat());

    // The program's colour reads on the black log at least as well as accessibility
    // guidelines ask of normal text.
    const auto luminance = [](const QColor& colour) {
        const auto channel = [](qreal c) {
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
               0.0722 * channel(colour.blueF());
    };
    QVERIFY((luminance(ChatLogView::programFormat().foreground().color()) + 0.05) / 0.05 >= 4.5);

    // The text is what it always was, and copying the log gives that text only.
    RecordingLog rule;
    // The two blocks are written out as header, text and empty entry. Passing Message as the
    // origin throughout is enough here because only the text is compared, not its look.
    for (const QByteArray& entry :
         {entries::welcome(), entries::serverStarted(),
          entries::systemChosePort(w.session().server.tcpServer.listeningPort()), header,
          QByteArray("see you on Friday?"),
          QByteArray(), entries::receivedByServerHeader("3/7/03 5:04:10 pm", "pc2"), forgery, QByteArray()})
        rule.AppendEntry(entry, EntryOrigin::Message);
    QCOMPARE(w.memChating->toPlainText(),
             cp936::decode(rule.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    w.memChating->selectAll();
    w.memChating->copy();
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    // Plain text must be the sole format offered, or pasting into another program could carry the
    // log's colours along.
    QCOMPARE(copied->formats(), QStringList{QStringLiteral("text/plain")});
    QCOMPARE(copied->text(), w.memChating->toPlainText());
}

void TestChatWindow::oldestBlocksLeaveWholeUnderOneNotice()
{
    TfrmMain& w = window();
    ChatLogView& log = w.chatLog();
    QList<MessageBlock> blocks;
    // Numbers go on from the blocks already there, so a block's number is also its index in the
    // list. Waiting for caughtUp() matters because text may still be queued when the append calls
    // return.
    const auto append = [&](int count) {
        for (int i = 0; i < count; ++i) {
            blocks.append(quarterBlock(int(blocks.size())));
            log.AppendMessageBlock(blocks.last());
        }
        QTRY_VERIFY(log.caughtUp());
    };
    append(3);
    QCOMPARE(w.memChating->toPlainText(), ruleText(blocks)); // within the bound: all of it

    const QString notice = ChatLogView::droppedNotice(QString());
    QVERIFY(notice.startsWith(QStringLiteral("较早的聊天内容已移出窗口")));
    // The second round drops blocks when a notice is already present: the old notice must be
    // replaced, not joined by another or counted as part of a block.
    for (int round = 0; round < 2; ++round) {
        append(4);
        // The oldest blocks left whole: the notice, then whole blocks up to the newest.
        const QString text = w.memChating->toPlainText();
        QVERIFY2(text.startsWith(notice + QStringLiteral("[3/7/03 5:04:09 pm] 从 pc")), qPrintable(text.left(80)));
        // The 24 characters skipped are "[3/7/03 5:04:09 pm] 从 pc", so what follows up to the next
        // space is the number of the oldest block left.
        const int first = text.mid(notice.size() + 24).section(u' ', 0, 0).toInt();
        // At least one block has gone, and more than just the newest one remains.
        QVERIFY(first > 0 && first < blocks.size() - 1);
        QCOMPARE(text, notice + ruleText(blocks.mid(first)));
        QCOMPARE(text.count(QStringLiteral("较早的聊天内容")), 1);
        QVERIFY(w.memChating->lineCount() <= LogText::kMostLines);
        // The notice is a line of the program's own.
        QCOMPARE(w.memChating->formatAt(0), ChatLogView::programFormat());
        QCOMPARE(w.memChating->formatAt(int(text.indexOf(QStringLiteral("message")))), QTextCharFormat());
    }

    // Clear empties all of it, the notice too; the next entry is the first line.
    QTest::mouseClick(w.btnClear, Qt::LeftButton);
    QCOMPARE(w.memChating->toPlainText(), QString());
    log.AppendEntry("next", EntryOrigin::Message);
    QCOMPARE(w.memChating->toPlainText(), QStringLiteral("next\n"));
}

void TestChatWindow::queuedTextKeepsItsOrderAndBlocks()
{
    TfrmMain& w = window();
    ChatLogView& log = w.chatLog();
    QStringList told;
    connect(&log, &ChatLogView::entryShown, this,
            [&](const QByteArray& entry) { told << QStringLiteral("entry ") + cp936::decode(entry); });
    connect(&log, &ChatLogView::messageShown, this,
            [&](const MessageBlock& block) { told << QStringLiteral("block ") + cp936::decode(block.header); });
    QString inserted;
    connect(&log, &ChatLogView::textInserted, this, [&](const QString& text) { inserted += text; });
    bool turnedMeanwhile = false;
    // A zero timer fires only once control is back in the event loop. It records whether text was
    // still unshown at that moment, which would not be so if the log had inserted it all before
    // returning.
    QTimer::singleShot(0, this, [&] { turnedMeanwhile = !log.caughtUp(); });

    // More than is shown within the call, then short entries behind it.
    const QList<MessageBlock> blocks{
        {cp936::encode(u"[T] 从 pc2 发来消息:"), cp936::encode(QString(3 * ChatLogView::kAtOnceBytes, u'长')) + "\r\n\\x1b\r"},
        {cp936::encode(u"[T] 你说:"), "after", MessageAuthor::User}};
    log.AppendMessageBlock(blocks[0]);
    log.AppendEntry(entries::noClientOnline(), EntryOrigin::Program);
    log.AppendMessageBlock(blocks[1]);
    QVERIFY(!log.caughtUp());
    // The short entry would fit in the call by itself, but must wait behind the unfinished block
    // to keep the order.
    QVERIFY(!w.memChating->toPlainText().contains(QStringLiteral("没有客户端")));
    QVERIFY(log.unshownBytes() > 0);

    QTRY_VERIFY(log.caughtUp());
    QVERIFY(turnedMeanwhile); // the event loop ran while the text went in
    QCOMPARE(log.unshownBytes(), 0);
    RecordingLog rule;
    rule.AppendMessageBlock(blocks[0]);
    rule.AppendEntry(entries::noClientOnline(), EntryOrigin::Program);
    rule.AppendMessageBlock(blocks[1]);
    // CRLF has to be folded before the lone \r; the other way round each CRLF would turn into two
    // line breaks.
    const QString text =
        cp936::decode(rule.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    QCOMPARE(w.memChating->toPlainText(), text);
    // The pieces announced by textInserted, put together, must give the whole log with nothing
    // missing or repeated.
    QCOMPARE(inserted, w.memChating->toPlainText());
    // One signal per append and in the order of the appends, with the parts of a long block not
    // announced separately.
    QCOMPARE(told, (QStringList{QStringLiteral("block [T] 从 pc2 发来消息:"),
                                QStringLiteral("entry ") + cp936::decode(entries::noClientOnline()),
                                QStringLiteral("block [T] 你说:")}));
}

void TestChatWindow::aLongLineIsOneLineAsSent()
{
    TfrmMain& w = window();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Drawn in rows of its own, laid out as they come into view, but one line of text.
    const QString line = QString(3 * LogText::kRowCharacters + 5, u'字') + QStringLiteral("end");
    w.chatLog().AppendEntry(cp936::encode(line), EntryOrigin::Message);
    QTRY_VERIFY(w.chatLog().caughtUp());
    const QString text = w.memChating->toPlainText();
    QVERIFY(text.endsWith(line + u'\n'));
    QCOMPARE(text.count(u'\n'), 4); // the welcome, the server's start, the port the system gave, the line
    w.memChating->selectAll();
    w.memChating->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    // The view follows the end, where the line ends.
    QScrollBar* bar = w.memChating->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
    // The last position minus one is just before the final line break, which is the end of the
    // long line itself.
    const QRect end = w.memChating->cursorRect(int(text.size()) - 1);
    QVERIFY(w.memChating->viewport()->rect().contains(end.center()));
}

void TestChatWindow::aboutBoxClosesByKeyAndButton_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Enter") << "enter";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("the OK button") << "button";
    QTest::newRow("a close request") << "close";
}

void TestChatWindow::aboutBoxClosesByKeyAndButton()
{
    QFETCH(QString, how);
    TfrmMain& w = window();
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));

    bool sawBox = false;
    QPoint position;
    // Queued before the click because the click does not return while the box is open; the timer
    // fires inside the box's own event loop. A failed QTRY_COMPARE leaves just this lambda, so
    // sawBox stays false and the check after the click fails the test.
    QTimer::singleShot(0, this, [&] {
        // Whatever happens, the box must be closed again, or the test would hang.
        const auto closeAnyway = qScopeGuard([&] { m_about->close(); });
        QTRY_COMPARE(QApplication::activeModalWidget(), m_about.get());
        QTRY_COMPARE(QApplication::focusWidget(), m_about->Button1);
        sawBox = true;
        position = m_about->pos();
        if (how == QLatin1String("enter"))
            QTest::keyClick(m_about->Button1, Qt::Key_Return);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(m_about->Button1, Qt::Key_Escape);
        else if (how == QLatin1String("button"))
            QTest::mouseClick(m_about->Button1, Qt::LeftButton);
        else
            m_about->close();
    });
    QTest::mouseClick(w.btnAbout, Qt::LeftButton); // returns when the box has closed
    QVERIFY(sawBox);
    QCOMPARE(position, QPoint(244, 173));
    QVERIFY(!m_about->isVisible());
    QCOMPARE(m_about->windowTitle(), QStringLiteral("关于"));
    QCOMPARE(m_about->size(), QSize(476, 282));
}

void TestChatWindow::exitClosesTheWindowAndTheSockets()
{
    TfrmMain& w = window();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const quint16 port = w.session().server.tcpServer.listeningPort();
    RawPeer peer;
    QVERIFY(peer.connectTo(port));
    QTRY_VERIFY(w.session().server.peer().bPeerOnline);
    // The arrival must be in the log before its lines are counted, or a late entry would look like
    // one caused by the exit.
    QTRY_COMPARE(w.session().log().waiting(), 0); // the arrival is in the log
    const int blocks = w.memChating->lineCount();

    QSignalSpy closed(&w, &TfrmMain::closed);
    QTest::mouseClick(w.btnExit, Qt::LeftButton);
    QCOMPARE(closed.size(), 1);
    QVERIFY(!w.isVisible());
    QVERIFY(!w.session().server.tcpServer.isActive());
    QTRY_VERIFY(peer.sawEnd());
    QCOMPARE(w.memChating->lineCount(), blocks); // no departure entry on this side
}

void TestChatWindow::ctrlEnterReleaseSends_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiersAtRelease");
    QTest::addColumn<bool>("autoRepeat");
    QTest::addColumn<bool>("sends");

    QTest::newRow("Ctrl+Enter") << int(Qt::Key_Return) << int(Qt::ControlModifier) << false << true;
    QTest::newRow("Ctrl+keypad Enter")
        << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier) << false << true;
    QTest::newRow("Ctrl+Shift+Enter")
        << int(Qt::Key_Return) << int(Qt::ControlModifier | Qt::ShiftModifier) << false << true;
    QTest::newRow("Ctrl+Alt+Enter") << int(Qt::Key_Return) << int(Qt::ControlModifier | Qt::AltModifier)
                                    << false << true;
    // The modifiers are those held when Enter comes up, so letting go of Ctrl first means no
    // sending.
    QTest::newRow("Enter alone, or after Ctrl was let go")
        << int(Qt::Key_Return) << int(Qt::NoModifier) << false << false;
    QTest::newRow("Shift+Enter") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false << false;
    QTest::newRow("Ctrl+other key") << int(Qt::Key_A) << int(Qt::ControlModifier) << false << false;
    // A key held down yields releases marked as auto-repeat; acting on them could send again and
    // again during one long press.
    QTest::newRow("repeated release of a held key")
        << int(Qt::Key_Return) << int(Qt::ControlModifier) << true << false;
}

void TestChatWindow::ctrlEnterReleaseSends()
{
    QFETCH(int, key);
    QFETCH(int, modifiersAtRelease);
    QFETCH(bool, autoRepeat);
    QFETCH(bool, sends);

    TfrmMain& w = window();
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    RawPeer peer;
    QVERIFY(peer.connectTo(w.session().server.tcpServer.listeningPort()));
    QTRY_VERIFY(w.session().server.peer().bPeerOnline);

    w.memSend->setPlainText(QStringLiteral("你好\nworld"));
    // The cursor goes to the end, where a line break added by the key press would show as a change
    // in the text.
    w.memSend->moveCursor(QTextCursor::End);
    // The press of Ctrl+Enter adds no line break; only the release sends.
    QTest::keyPress(w.memSend, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(w.memSend->toPlainText(), QStringLiteral("你好\nworld"));
    // Built by hand because QTest::keyRelease() has no way to set the auto-repeat flag.
    QKeyEvent release(QEvent::KeyRelease, key, Qt::KeyboardModifiers(modifiersAtRelease), QString(),
                      autoRepeat);
    QApplication::sendEvent(w.memSend, &release);

    // 你好 is c4 e3 ba c3 in code page 936, and the input box's \n travels as CRLF.
    const QByteArray wire = QByteArray::fromHex("c4e3bac3") + "\r\nworld";
    if (sends) {
        QTRY_COMPARE(peer.received, wire);
        QCOMPARE(w.memSend->toPlainText(), QString());
        // The echo follows the client's arrival, whose entry waits for its name.
        QTRY_VERIFY(w.memChating->toPlainText().endsWith(
            QStringLiteral("[3/7/03 5:04:09 pm] 你说:\n你好\nworld\n\n")));
    } else {
        QCOMPARE(w.memSend->toPlainText(), QStringLiteral("你好\nworld"));
        QVERIFY(!w.memChating->toPlainText().contains(QStringLiteral("你说")));
        // Sending with the button now: the text arrives once, so nothing went before it.
        QTest::mouseClick(w.btnSend, Qt::LeftButton);
        QTRY_COMPARE(peer.received, wire);
    }
    QCOMPARE(QApplication::focusWidget(), w.memSend);
}

void TestChatWindow::unencodableCharactersGoOutAsQuestionMarks()
{
    TfrmMain& w = window();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    RawPeer peer;
    QVERIFY(peer.connectTo(w.session().server.tcpServer.listeningPort()));
    QTRY_VERIFY(w.session().server.peer().bPeerOnline);

    // An emoji and a Korean syllable have no code page 936 form; the echo shows what
    // really went out.
    w.memSend->setPlainText(QStringLiteral("a😀b한c€"));
    QTest::mouseClick(w.btnSend, Qt::LeftButton);
    QTRY_COMPARE(peer.received, QByteArray("a?b?c\x80"));
    QTRY_VERIFY(w.memChating->toPlainText().endsWith(QStringLiteral("你说:\na?b?c€\n\n")));
}

QTEST_MAIN(TestChatWindow)
#include "tst_chatwindow.moc"
