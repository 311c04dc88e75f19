#include "chat/chatlog.h"
#include "chat/cp936.h"
#include "chat/loginsettings.h"
#include "chat/timestamp.h"
#include "platform/desktopnotifications.h"
#include "platform/desktopservices.h"
#include "platform/messageboxes.h"
#include "shell/messagenotifications.h"
#include "support/notificationfixtures.h"
#include "ui/frmmain.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <string>
#include <windows.h>
#include <shellapi.h>

// Desktop notifications on Windows: the bubble as the balloon of the program's icon in
// the notification area, as a notification area of the test's own is told of it (a
// window that stands in for the shell's and records each NOTIFYICONDATAW it gets), and
// when the chat window asks for it. What the bubble says is the shared code's, tested
// with the Linux notifier; here is what Windows' own way adds: the icon's coming and
// going, the balloon's fields and their sizes, and the clicks.

using namespace notificationfixtures;

namespace {

// What the shell would have been told, once.
struct Told
{
    DWORD message = 0;
    UINT flags = 0;
    HWND window = nullptr;
    UINT id = 0;
    UINT callback = 0;
    bool icon = false;
    bool balloonIcon = false;
    UINT version = 0;
    DWORD infoFlags = 0;
    QString tip;
    QString title;
    QString text;
};

// A window in the shell's stead, on the test's thread: the notifier's thread sends it
// what Shell_NotifyIconW would send the shell, and waits for its answer. Each test's
// window has a class of its own: a notifier's thread finishes after its owner has gone
// (its icon's NIM_DELETE), and must not be heard by the next test's window.
class RecordingArea
{
public:
    RecordingArea() : m_class(L"VexloRecordingNotificationArea" + std::to_wstring(++s_made))
    {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &RecordingArea::procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = m_class.c_str();
        RegisterClassExW(&windowClass);
        // Message-only: wine without a display has no desktop for other windows.
        m_window = CreateWindowExW(0, m_class.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
        s_area = this;
    }
    ~RecordingArea()
    {
        s_area = nullptr;
        DestroyWindow(m_window);
        UnregisterClassW(m_class.c_str(), GetModuleHandleW(nullptr));
    }
    QString name() const { return QString::fromStdWString(m_class); }
    bool ready() const { return m_window != nullptr; }

    QList<DWORD> messages() const
    {
        QList<DWORD> all;
        for (const Told& each : told)
            all << each.message;
        return all;
    }
    const Told* lastOf(DWORD message) const
    {
        for (auto each = told.crbegin(); each != told.crend(); ++each) {
            if (each->message == message)
                return &*each;
        }
        return nullptr;
    }
    // Clicks the way the shell tells them to a version 4 icon.
    void click(UINT event) const
    {
        const Told* added = lastOf(NIM_ADD);
        PostMessageW(added->window, added->callback, 0, MAKELPARAM(event, added->id));
    }

    QList<Told> told;
    bool refusing = false;

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message != WM_COPYDATA || !s_area)
            return DefWindowProcW(window, message, wParam, lParam);
        const auto* copied = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        if (copied->cbData != sizeof(NOTIFYICONDATAW))
            return FALSE;
        const auto* data = static_cast<const NOTIFYICONDATAW*>(copied->lpData);
        Told told;
        told.message = DWORD(copied->dwData);
        told.flags = data->uFlags;
        told.window = data->hWnd;
        told.id = data->uID;
        told.callback = data->uCallbackMessage;
        told.icon = data->hIcon != nullptr;
        told.balloonIcon = data->hBalloonIcon != nullptr;
        told.version = data->uVersion;
        told.infoFlags = data->dwInfoFlags;
        told.tip = QString::fromWCharArray(data->szTip);
        told.title = QString::fromWCharArray(data->szInfoTitle);
        told.text = QString::fromWCharArray(data->szInfo);
        s_area->told << told;
        return s_area->refusing ? FALSE : TRUE;
    }

    static inline RecordingArea* s_area = nullptr;
    static inline int s_made = 0;
    const std::wstring m_class;
    HWND m_window = nullptr;
};

bool wholeCharacters(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && (i + 1 == text.size() || !text.at(i + 1).isLowSurrogate()))
            return false;
        if (c.isLowSurrogate() && (i == 0 || !text.at(i - 1).isHighSurrogate()))
            return false;
    }
    return true;
}

} // namespace

class TestNotificationArea : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // First: whether a thread was left behind is the whole process's to say.
    void noAreaShowsNothing();
    void aBubbleIsTheIconsBalloon();
    void laterBubblesReplaceTheShownOne();
    void textsFitTheBalloon_data();
    void textsFitTheBalloon();
    void anAreaThatRefusesIsToldAndTriedAgain();
    void theEndTakesTheIconDown();

    void unseenMessagesShareOneBalloon();
    void clicksBringTheWindowForward_data();
    void clicksBringTheWindowForward();
    void activatingTheWindowTakesTheIconDown();

private:

    std::unique_ptr<RecordingArea> m_area;
    DesktopServices m_desktop;
    Timestamps m_timestamps;
    WindowBehindAnother m_behind;
};

void TestNotificationArea::initTestCase()
{
    setApplicationTitle(QStringLiteral("Vexlo在线聊天"));
    MessageBoxes::setRecorder([](const MessageBoxes::Box& box) { QFAIL(qPrintable(box.text)); });
    m_desktop.setBeepHook([] {});
}

void TestNotificationArea::init()
{
    m_area = std::make_unique<RecordingArea>();
    QVERIFY(m_area->ready());
}

void TestNotificationArea::cleanup()
{
    m_behind.reset();
    m_area.reset();
}

void TestNotificationArea::aBubbleIsTheIconsBalloon()
{
    DesktopNotifications notifications(kSource, m_area->name());
    notifications.show(bubble(QStringLiteral("从 pc2 发来消息"), QStringLiteral("你好")));
    QTRY_COMPARE(m_area->messages(), (QList<DWORD>{NIM_ADD, NIM_SETVERSION, NIM_MODIFY}));

    const Told& added = m_area->told[0];
    QVERIFY(added.window != nullptr && added.callback != 0 && added.icon);
    QCOMPARE(added.flags, UINT(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP));
    // Clicks on the toast come as NIN_BALLOONUSERCLICK to a version 4 icon only.
    QCOMPARE(m_area->told[1].version, UINT(NOTIFYICON_VERSION_4));
    const Told& shown = m_area->told[2];
    QCOMPARE(shown.window, added.window);
    QCOMPARE(shown.id, added.id);
    QVERIFY(shown.flags & NIF_INFO);
    QCOMPARE(shown.title, QStringLiteral("从 pc2 发来消息"));
    QCOMPARE(shown.text, QStringLiteral("你好"));
    // Once the toast has gone, the icon's tooltip still says it.
    QCOMPARE(shown.tip, QStringLiteral("从 pc2 发来消息"));
}

void TestNotificationArea::laterBubblesReplaceTheShownOne()
{
    DesktopNotifications notifications(kSource, m_area->name());
    notifications.close(); // nothing shown: nothing to tell
    notifications.show(bubble(QStringLiteral("1")));
    QTRY_COMPARE(m_area->told.size(), 3);
    notifications.show(bubble(QStringLiteral("2")));
    QTRY_COMPARE(m_area->told.size(), 4);
    QCOMPARE(m_area->told[3].message, DWORD(NIM_MODIFY));
    QCOMPARE(m_area->told[3].title, QStringLiteral("2"));
    QCOMPARE(m_area->told[3].window, m_area->told[0].window);

    notifications.close();
    QTRY_COMPARE(m_area->told.size(), 5);
    QCOMPARE(m_area->told[4].message, DWORD(NIM_DELETE));
    QCOMPARE(m_area->told[4].id, m_area->told[0].id);
    // The next message brings the icon back.
    notifications.show(bubble(QStringLiteral("3")));
    QTRY_COMPARE(m_area->told.size(), 8);
    QCOMPARE(m_area->told[5].message, DWORD(NIM_ADD));
    QCOMPARE(m_area->told[7].title, QStringLiteral("3"));
}

void TestNotificationArea::textsFitTheBalloon_data()
{
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("title"); // shown
    QTest::addColumn<QString>("text");

    const QString longName = QString(100, u'名');
    QString emoji;
    for (int i = 0; i < 150; ++i)
        emoji += QStringLiteral("😀");
    QTest::newRow("short texts stay") << QStringLiteral("从 pc2 发来 2 条消息") << QStringLiteral("早")
                                      << QStringLiteral("从 pc2 发来 2 条消息") << QStringLiteral("早");
    // The title holds 63 UTF-16 units: the count stays, the name gives way.
    QTest::newRow("a long sender's name is cut in its middle")
        << QStringLiteral("从 %1 发来 12 条消息").arg(longName) << QStringLiteral("x")
        << QStringLiteral("从 %1…%2 发来 12 条消息").arg(QString(40, u'名'), QString(10, u'名')) << QStringLiteral("x");
    // The text holds 255.
    QTest::newRow("a long preview is cut at its end")
        << QStringLiteral("从 pc2 发来消息") << QString(300, u'长') << QStringLiteral("从 pc2 发来消息")
        << QString(254, u'长') + u'…';
    QTest::newRow("a cut keeps surrogate pairs whole")
        << QStringLiteral("从 pc2 发来消息") << u'x' + emoji << QStringLiteral("从 pc2 发来消息")
        << u'x' + emoji.left(126 * 2) + u'…';
    // An empty text would take the balloon down: sender mode shows the summary alone.
    QTest::newRow("no preview") << QStringLiteral("从 pc2 发来消息") << QString() << QStringLiteral("从 pc2 发来消息")
                                << QStringLiteral(" ");
}

void TestNotificationArea::textsFitTheBalloon()
{
    QFETCH(QString, summary);
    QFETCH(QString, body);
    QFETCH(QString, title);
    QFETCH(QString, text);

    DesktopNotifications notifications(kSource, m_area->name());
    notifications.show(bubble(summary, body));
    QTRY_VERIFY(m_area->lastOf(NIM_MODIFY));
    const Told& shown = *m_area->lastOf(NIM_MODIFY);
    QCOMPARE(shown.title, title);
    QCOMPARE(shown.text, text);
    QVERIFY(shown.title.size() <= 63 && shown.text.size() <= 255 && shown.tip.size() <= 127);
    QVERIFY(wholeCharacters(shown.title) && wholeCharacters(shown.text) && wholeCharacters(shown.tip));
}

void TestNotificationArea::anAreaThatRefusesIsToldAndTriedAgain()
{
    m_area->refusing = true;
    DesktopNotifications notifications(kSource, m_area->name());
    QSignalSpy failed(&notifications, &DesktopNotifications::failed);
    notifications.show(bubble(QStringLiteral("1")));
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(m_area->messages(), QList<DWORD>{NIM_ADD});

    // The shell may have started meanwhile.
    m_area->refusing = false;
    notifications.show(bubble(QStringLiteral("2")));
    QTRY_COMPARE(m_area->messages(), (QList<DWORD>{NIM_ADD, NIM_ADD, NIM_SETVERSION, NIM_MODIFY}));
    QCOMPARE(m_area->told.last().title, QStringLiteral("2"));
    QCOMPARE(failed.size(), 1);
}

void TestNotificationArea::noAreaShowsNothing()
{
    auto notifications = std::make_unique<DesktopNotifications>(kSource, QStringLiteral("VexloNoSuchArea"));
    QSignalSpy failed(notifications.get(), &DesktopNotifications::failed);
    notifications->show(bubble(QStringLiteral("1")));
    notifications->close();
    notifications->show(bubble(QStringLiteral("2")));
    QTRY_COMPARE(failed.size(), 2);
    // Goes once its thread has done all that was asked: nothing holds it up.
    notifications.reset();
    QVERIFY(!BackgroundThread::anyLeftBehind());
    QVERIFY(m_area->told.isEmpty());
}

void TestNotificationArea::theEndTakesTheIconDown()
{
    auto notifications = std::make_unique<DesktopNotifications>(kSource, m_area->name());
    notifications->show(bubble(QStringLiteral("1")));
    QTRY_COMPARE(m_area->told.size(), 3);
    notifications.reset();
    QTRY_COMPARE(m_area->told.size(), 4);
    QCOMPARE(m_area->told.last().message, DWORD(NIM_DELETE));
}

void TestNotificationArea::unseenMessagesShareOneBalloon()
{
    TfrmMain& window = m_behind.show(m_desktop, m_timestamps);
    const auto notifications = notifyWhileUnseen(window, NotifyMode::Preview, m_area->name());

    // The user's own message and a message read in the active window ask for nothing.
    window.chatLog().AppendMessageBlock(MessageBlock("[T] 你说:", "mine", MessageAuthor::User));
    QVERIFY(activate(window));
    window.chatLog().AppendMessageBlock(peerMessage("seen"));
    QVERIFY(activate(m_behind.other()));

    QStringList titles;
    for (int i = 1; i <= 3; ++i) {
        window.chatLog().AppendMessageBlock(peerMessage(cp936::encode(QStringLiteral("第%1条").arg(i))));
        QTRY_COMPARE(m_area->messages().count(NIM_MODIFY), i);
        titles << m_area->lastOf(NIM_MODIFY)->title;
    }
    QCOMPARE(titles, (QStringList{"从 pc2 发来消息", "从 pc2 发来 2 条消息", "从 pc2 发来 3 条消息"}));
    QCOMPARE(m_area->lastOf(NIM_MODIFY)->text, QStringLiteral("第3条"));
    QCOMPARE(m_area->messages().count(NIM_ADD), 1);
}

void TestNotificationArea::clicksBringTheWindowForward_data()
{
    QTest::addColumn<uint>("event");

    QTest::newRow("a click on the toast") << uint(NIN_BALLOONUSERCLICK);
    // Wine's balloon takes no clicks; there, and on Windows, the icon does.
    QTest::newRow("a click on the icon") << uint(NIN_SELECT);
    QTest::newRow("the icon chosen with the keyboard") << uint(NIN_KEYSELECT);
}

void TestNotificationArea::clicksBringTheWindowForward()
{
    QFETCH(uint, event);

    TfrmMain& window = m_behind.show(m_desktop, m_timestamps);
    const auto notifications = notifyWhileUnseen(window, NotifyMode::Preview, m_area->name());
    window.showMinimized();
    window.chatLog().AppendMessageBlock(peerMessage("hi"));
    QTRY_VERIFY(m_area->lastOf(NIM_MODIFY));

    m_area->click(event);
    QTRY_VERIFY(window.isActiveWindow());
    QVERIFY(!window.isMinimized());
    QTRY_VERIFY(window.memSend->hasFocus());
}

void TestNotificationArea::activatingTheWindowTakesTheIconDown()
{
    TfrmMain& window = m_behind.show(m_desktop, m_timestamps);
    const auto notifications = notifyWhileUnseen(window, NotifyMode::Sender, m_area->name());
    window.chatLog().AppendMessageBlock(peerMessage("secret"));
    QTRY_VERIFY(m_area->lastOf(NIM_MODIFY));
    QCOMPARE(m_area->lastOf(NIM_MODIFY)->text, QStringLiteral(" "));

    QVERIFY(activate(window));
    QTRY_COMPARE(m_area->told.last().message, DWORD(NIM_DELETE));

    // Unread messages are counted from the activation on.
    QVERIFY(activate(m_behind.other()));
    window.chatLog().AppendMessageBlock(peerMessage("again"));
    QTRY_COMPARE(m_area->messages().count(NIM_ADD), 2);
    QTRY_COMPARE(m_area->told.last().message, DWORD(NIM_MODIFY));
    QCOMPARE(m_area->told.last().title, QStringLiteral("从 pc2 发来消息"));
}

QTEST_MAIN(TestNotificationArea)
#include "tst_notificationarea.moc"
