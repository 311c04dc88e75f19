#include "platform/desktopnotifications.h"

#include "background/backgroundthread.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QTextBoundaryFinder>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>
#include <windows.h>
#include <shellapi.h>

// The program's icon in the notification area carries the bubble as its balloon, which
// Windows 10 and 11 show as a toast; clicking the toast, or the icon, brings the window
// forward. The icon is there only while a bubble is: a chat program that is not asked to
// stay in the notification area leaves no icon there once its messages are seen.
//
// Shell_NotifyIconW waits for the shell (Explorer), which may hang: the icon, and the
// hidden window that gets its clicks, live on a thread of their own, whose event loop
// delivers that window's messages. Nothing here waits on the UI thread.
//
// Where a test names a window instead of a bus (`busAddress`: the window's class), that
// window is the notification area: it gets, as WM_COPYDATA, each NOTIFYICONDATAW that the
// shell would get (dwData: NIM_ADD, NIM_MODIFY, ...) and answers TRUE or FALSE as
// Shell_NotifyIconW would, within the timeout (a test's thread that is busy a while is not a hung one).

namespace {

constexpr UINT kCallbackMessage = WM_APP + 1;
constexpr UINT kIconId = 1;
constexpr wchar_t kWindowClass[] = L"VexloChatNotificationArea";
// What the balloon's fields hold, without their closing zero.
constexpr qsizetype kTitleUnits = std::size(NOTIFYICONDATAW{}.szInfoTitle) - 1;
constexpr qsizetype kTextUnits = std::size(NOTIFYICONDATAW{}.szInfo) - 1;
constexpr qsizetype kTipUnits = std::size(NOTIFYICONDATAW{}.szTip) - 1;
// A title cut in its middle keeps this much of its end: the count of a summary
// ("… 发来 12 条消息") and the end of the sender's name.
constexpr qsizetype kTitleEndUnits = 20;

std::atomic<bool> g_reported{false};

void report(const QString& why)
{
    if (!g_reported.exchange(true))
        std::fprintf(stderr, "vexlo-chat: cannot show desktop notifications: %s\n", qPrintable(why));
}

// The boundaries between whole characters (a letter with its accents, an emoji with its
// modifiers), the text's start and end among them.
QList<qsizetype> characterBoundaries(const QString& text)
{
    QList<qsizetype> boundaries{0};
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = characters.toNextBoundary(); at != -1; at = characters.toNextBoundary())
        boundaries << at;
    return boundaries;
}

// The text within `units` UTF-16 code units, as the balloon's fields hold it: cut after
// a whole character, "…" marking the cut; with `keepEnd`, cut in its middle so that its
// end stays.
QString fitted(const QString& text, qsizetype units, bool keepEnd)
{
    if (text.size() <= units)
        return text;
    const QList<qsizetype> boundaries = characterBoundaries(text);
    qsizetype tail = text.size();
    if (keepEnd) {
        for (const qsizetype at : boundaries) {
            if (text.size() - at <= std::min(kTitleEndUnits, (units - 1) / 2)) {
                tail = at;
                break;
            }
        }
    }
    const qsizetype room = units - 1 - (text.size() - tail);
    qsizetype head = 0;
    for (const qsizetype at : boundaries) {
        if (at > room)
            break;
        head = at;
    }
    return text.left(head) + u'…' + text.mid(tail);
}

template <std::size_t size>
void copyInto(wchar_t (&field)[size], const QString& text)
{
    const qsizetype length = std::min<qsizetype>(text.size(), qsizetype(size) - 1);
    text.left(length).toWCharArray(field);
    field[length] = L'\0';
}

} // namespace

// Lives on the notifier's thread, with the hidden window whose messages tell of clicks.
class NotificationAreaWorker : public QObject
{
    Q_OBJECT

public:
    NotificationAreaWorker(NotificationSource source, QImage icon, QString standIn, int timeoutMs)
        : m_source(std::move(source)), m_icon(std::move(icon)), m_standIn(std::move(standIn)),
          m_timeoutMs(timeoutMs)
    {
    }

    // The last thing the thread does: an icon left behind would speak for a program that
    // has gone.
    ~NotificationAreaWorker() override
    {
        close();
        if (m_window)
            DestroyWindow(m_window);
        for (const HICON icon : {m_smallIcon, m_largeIcon}) {
            if (icon)
                DestroyIcon(icon);
        }
    }

    void show(const Bubble& bubble)
    {
        // A run in which no message arrives unseen never touches the shell.
        if (!makeWindow())
            return;
        m_tip = fitted(bubble.summary, kTipUnits, true);
        if (!m_added && !addIcon())
            return;
        NOTIFYICONDATAW data = iconData(NIF_INFO | NIF_TIP | NIF_SHOWTIP);
        copyInto(data.szInfoTitle, fitted(bubble.summary, kTitleUnits, true));
        // An empty text would take the balloon down instead.
        copyInto(data.szInfo, bubble.body.isEmpty() ? QStringLiteral(" ") : fitted(bubble.body, kTextUnits, false));
        data.dwInfoFlags = NIIF_INFO;
        if (m_largeIcon) {
            data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
            data.hBalloonIcon = m_largeIcon;
        }
        if (!tell(NIM_MODIFY, data)) {
            // The icon may have gone with the shell: the next bubble adds it anew.
            m_added = false;
            fail(QStringLiteral("the notification area did not take the message"));
        }
    }

    void close()
    {
        if (!std::exchange(m_added, false))
            return;
        NOTIFYICONDATAW data = iconData(0);
        tell(NIM_DELETE, data);
    }

signals:
    void activated();
    void failed(const QString& why);

private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_NCCREATE) {
            const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
        }
        auto* self = reinterpret_cast<NotificationAreaWorker*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == kCallbackMessage) {
            // Version 4's events, the icon's id beside them. Wine's balloon takes no
            // clicks, its icon does.
            switch (LOWORD(lParam)) {
            case NIN_BALLOONUSERCLICK:
            case NIN_SELECT:
            case NIN_KEYSELECT:
                emit self->activated();
                break;
            default:
                break;
            }
            return 0;
        }
        if (self && message == self->m_taskbarCreated && self->m_added) {
            // Explorer has started anew, without the icons it had.
            self->m_added = false;
            self->addIcon();
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    bool makeWindow()
    {
        if (m_window)
            return true;
        static std::once_flag registered;
        std::call_once(registered, [] {
            WNDCLASSEXW windowClass{};
            windowClass.cbSize = sizeof windowClass;
            windowClass.lpfnWndProc = &NotificationAreaWorker::windowProcedure;
            windowClass.hInstance = GetModuleHandleW(nullptr);
            windowClass.lpszClassName = kWindowClass;
            RegisterClassExW(&windowClass);
        });
        // A top-level window that is never shown: a message-only one would not hear that
        // Explorer has started anew. Where there is no desktop for it (wine without a
        // display), a message-only one.
        for (const HWND parent : {HWND(nullptr), HWND_MESSAGE}) {
            m_window = CreateWindowExW(0, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, parent, nullptr,
                                       GetModuleHandleW(nullptr), this);
            if (m_window)
                break;
        }
        if (!m_window) {
            fail(QStringLiteral("no window for the notification area's messages (error %1)").arg(GetLastError()));
            return false;
        }
        m_taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
        ChangeWindowMessageFilterEx(m_window, m_taskbarCreated, MSGFLT_ALLOW, nullptr);
        if (!m_icon.isNull()) {
            m_smallIcon = m_icon.scaled(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                        Qt::KeepAspectRatio, Qt::SmoothTransformation)
                              .toHICON();
            m_largeIcon = m_icon.scaled(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON),
                                        Qt::KeepAspectRatio, Qt::SmoothTransformation)
                              .toHICON();
        }
        return true;
    }

    NOTIFYICONDATAW iconData(UINT flags) const
    {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = m_window;
        data.uID = kIconId;
        data.uFlags = flags;
        if (flags & NIF_TIP)
            copyInto(data.szTip, m_tip.isEmpty() ? m_source.appName : m_tip);
        return data;
    }

    bool addIcon()
    {
        NOTIFYICONDATAW data = iconData(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
        data.uCallbackMessage = kCallbackMessage;
        data.hIcon = m_smallIcon ? m_smallIcon : LoadIconW(nullptr, IDI_APPLICATION);
        if (!tell(NIM_ADD, data)) {
            fail(QStringLiteral("there is no notification area, or it did not take the icon"));
            return false;
        }
        m_added = true;
        // Clicks on the toast and on the icon come as NIN_BALLOONUSERCLICK and NIN_SELECT.
        data.uVersion = NOTIFYICON_VERSION_4;
        tell(NIM_SETVERSION, data);
        return true;
    }

    bool tell(DWORD message, NOTIFYICONDATAW& data)
    {
        if (m_standIn.isEmpty())
            return Shell_NotifyIconW(message, &data);
        const auto* name = reinterpret_cast<const wchar_t*>(m_standIn.utf16());
        HWND area = FindWindowW(name, nullptr);
        if (!area)
            area = FindWindowExW(HWND_MESSAGE, nullptr, name, nullptr);
        if (!area)
            return false;
        COPYDATASTRUCT copied{message, DWORD(sizeof data), &data};
        DWORD_PTR answer = FALSE;
        return SendMessageTimeoutW(area, WM_COPYDATA, reinterpret_cast<WPARAM>(m_window),
                                   reinterpret_cast<LPARAM>(&copied), SMTO_NORMAL, UINT(m_timeoutMs),
                                   &answer) &&
               answer == TRUE;
    }

    void fail(const QString& why)
    {
        report(why);
        emit failed(why);
    }

    const NotificationSource m_source;
    const QImage m_icon;
    const QString m_standIn;
    const int m_timeoutMs;
    HWND m_window = nullptr;
    HICON m_smallIcon = nullptr;
    HICON m_largeIcon = nullptr;
    UINT m_taskbarCreated = 0;
    bool m_added = false;
    QString m_tip; // the latest summary, which the icon's tooltip keeps once the toast has gone
};

struct DesktopNotifications::Native
{
    BackgroundThread thread{QStringLiteral("desktop notifications")};
    NotificationAreaWorker* worker = nullptr; // lives on the thread
};

DesktopNotifications::DesktopNotifications(NotificationSource source, const QString& busAddress, int timeoutMs,
                                           QObject* parent)
    : QObject(parent), m_native(std::make_unique<Native>())
{
    // Icons are drawn here, on the UI thread; the worker gets the image.
    const QImage icon = QGuiApplication::windowIcon().pixmap(QSize(64, 64)).toImage();
    auto* worker = new NotificationAreaWorker(std::move(source), icon, busAddress, timeoutMs);
    m_native->worker = worker;
    connect(worker, &NotificationAreaWorker::activated, this, &DesktopNotifications::activated);
    connect(worker, &NotificationAreaWorker::failed, this, &DesktopNotifications::failed);
    m_native->thread.adopt(worker);
}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::show(const Bubble& bubble)
{
    m_native->thread.post([worker = m_native->worker, bubble] { worker->show(bubble); });
}

void DesktopNotifications::close()
{
    m_native->thread.post([worker = m_native->worker] { worker->close(); });
}

#include "desktopnotifications_win.moc"
