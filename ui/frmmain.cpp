/*
 * Lays out the chat window and turns its clicks, keys and menu actions into calls on the session,
 * the log view and the transcript. Outgoing text runs from the input box through m_session.Send();
 * what is to be seen goes through m_log into memChating, and the transcript follows the same log.
 * Slow file work is posted through m_saves, and its answers come back through m_replies.
 * FormClose() ends the conversation in a fixed order, and finishFileWork() waits for the file work
 * that is left.
 */
#include "ui/frmmain.h"

#include "chat/desktop.h"
#include "chat/entries.h"
#include "chat/timestamp.h"
#include "platform/accessibility.h"
#include "platform/desktopservices.h"
#include "platform/filedialogs.h"
#include "platform/filemanager.h"
#include "platform/filenames.h"
#include "platform/fonts.h"
#include "platform/messageboxes.h"
#include "platform/wholefilesave.h"
#include "ui/logannouncements.h"
#include "ui/logfiletext.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>

namespace {

// The coordinates in the constructor belong to this size: the log box ends at 8 + 705 = 713, ten
// pixels short of 723. FormCreate() measures the margins from both, so change them together.
constexpr QSize kDesignClientSize{723, 435};

// Both text boxes: wrapped at the box's width, Tab moves the focus on.
void setUpTextBox(QAbstractScrollArea* box)
{
    box->setFont(songFont(14));
    box->setFrameStyle(QFrame::Box | QFrame::Plain); // a flat one-pixel border
    box->setLineWidth(1);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setFocusPolicy(Qt::StrongFocus);
    // MessageEdit passes this cast, being a QPlainTextEdit; a scroll area of another kind gets
    // only the settings above.
    if (auto* edit = qobject_cast<QPlainTextEdit*>(box)) {
        edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        edit->setTabChangesFocus(true);
    }
}

QPushButton* makeButton(const QString& text, const QRect& geometry, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    return button;
}

} // namespace

// m_log writes into memChating, and m_session and m_transcript both take m_log. C++ initialises
// members in the order of their declaration, not of this list, so the declarations have to keep
// that order.
TfrmMain::TfrmMain(const LoginSettings& settings, Desktop& desktop, Timestamps& timestamps, QWidget* parent)
    : QWidget(parent), memChating(new ChatLogEdit(this)), memSend(new MessageEdit(this)),
      btnSend(makeButton(QStringLiteral("发送信息"), {16, 400, 81, 25}, this)),
      btnExit(makeButton(QStringLiteral("退出"), {608, 400, 81, 25}, this)),
      btnAbout(makeButton(QStringLiteral("关于"), {512, 400, 81, 25}, this)),
      btnClear(makeButton(QStringLiteral("清除内容"), {416, 400, 81, 25}, this)),
      lblTag(new QLabel(QStringLiteral("使用 左Ctrl-Enter 发送信息"), this)), m_desktop(desktop),
      m_timestamps(timestamps), m_log(*memChating), m_announcer(*this),
      m_session(settings, m_log, desktop, timestamps), m_transcript(m_log, *memChating, settings)
{
    setWindowTitle(QStringLiteral("Vexlo在线聊天 2003"));
    setFont(songFont(12));
    resize(kDesignClientSize);

    setUpTextBox(memChating);
    memChating->setGeometry(8, 8, 705, 281);
    QPalette logColours = memChating->palette();
    logColours.setColor(QPalette::Base, Qt::black);
    // Message text takes this palette colour; the program's own lines bring their own format (see
    // ChatLogView::programFormat).
    logColours.setColor(QPalette::Text, Qt::cyan);
    memChating->setPalette(logColours);

    setUpTextBox(memSend);
    memSend->setGeometry(8, 296, 705, 89);

    lblTag->move(104, 408);
    // The label needs its final size here, because FormCreate() measures its geometry at the end
    // of the constructor.
    lblTag->adjustSize();

    // Each call starts from the widget the previous one ended with; together they form one chain,
    // so a new control has to be linked in between two neighbours.
    setTabOrder(memChating, memSend);
    setTabOrder(memSend, btnSend);
    setTabOrder(btnSend, btnExit);
    setTabOrder(btnExit, btnAbout);
    setTabOrder(btnAbout, btnClear);

    describeForAccessibility(memChating, QStringLiteral("聊天记录"),
                             QStringLiteral("双方发送和收到的全部消息，只读"));
    describeForAccessibility(memSend, QStringLiteral("消息输入框"),
                             QStringLiteral("输入要发送的消息，按住 Ctrl 键再松开 Enter 键即可发送"));
    describeForAccessibility(btnSend, QStringLiteral("发送信息"),
                             QStringLiteral("把输入框中的消息发送给对方"));
    describeForAccessibility(btnExit, QStringLiteral("退出"), QStringLiteral("断开连接并退出程序"));
    describeForAccessibility(btnAbout, QStringLiteral("关于"), QStringLiteral("显示软件版本等信息"));
    describeForAccessibility(btnClear, QStringLiteral("清除内容"),
                             QStringLiteral("清空聊天记录，不影响连接"));
    describeForAccessibility(lblTag, lblTag->text(),
                             QStringLiteral("按住任一 Ctrl 键再松开 Enter 键即可发送"));
    // A top-level QWidget reads as a filler; this one is the program's main window.
    setAccessibleRole(this, QAccessible::Window);
    // A screen reader says what reaches the log, wherever the focus is.
    announceLog(m_log, m_announcer);

    // Makes a slot from a method without arguments. The returned lambda outlives this constructor,
    // so it copies the method pointer. The inner one captures by reference and is valid only while
    // the slot runs, so guarded() has to call it before returning.
    auto handler = [this](void (TfrmMain::*method)()) {
        return [this, method] { guarded(m_desktop, [&] { (this->*method)(); }); };
    };
    connect(btnSend, &QPushButton::clicked, this, handler(&TfrmMain::btnSendClick));
    connect(btnExit, &QPushButton::clicked, this, handler(&TfrmMain::btnExitClick));
    connect(btnAbout, &QPushButton::clicked, this, handler(&TfrmMain::btnAboutClick));
    connect(btnClear, &QPushButton::clicked, this, handler(&TfrmMain::btnClearClick));
    actSaveLog = new QAction(QStringLiteral("保存聊天记录…"), this);
    actSaveLog->setShortcut(QKeySequence::Save);
    addAction(actSaveLog); // Ctrl+S anywhere in the window
    connect(actSaveLog, &QAction::triggered, this, handler(&TfrmMain::saveChatLog));
    actTranscript = new QAction(QStringLiteral("记录到文件"), this);
    actTranscript->setCheckable(true);
    // Connected to triggered, not toggled: setChecked() from the connection below emits toggled
    // but not triggered, so showing the transcript's state does not start or stop it again.
    connect(actTranscript, &QAction::triggered, this, [this](bool on) {
        guarded(m_desktop, [&] { on ? m_transcript.start() : m_transcript.stop(); });
    });
    connect(&m_transcript, &Transcript::switched, actTranscript, &QAction::setChecked);
    actOpenTranscripts = new QAction(QStringLiteral("打开记录文件夹"), this);
    connect(actOpenTranscripts, &QAction::triggered, this, handler(&TfrmMain::openTranscriptFolder));
    actDiagnose = new QAction(QStringLiteral("连接诊断…"), this);
    // The window owns these actions and the menu only borrows them, so they, their shortcut and
    // their check mark outlive each menu.
    memChating->onContextMenu = [this](QMenu& menu) {
        menu.addSeparator();
        menu.addAction(actSaveLog);
        menu.addAction(actTranscript);
        menu.addAction(actOpenTranscripts);
        menu.addSeparator();
        menu.addAction(actDiagnose);
    };

    memSend->onKeyUp = [this](QKeyEvent* event) { guarded(m_desktop, [&] { memSendKeyUp(event); }); };
    memChating->onMouseUp = [this](QMouseEvent*) { guarded(m_desktop, [&] { memChatingMouseUp(); }); };

    // Comes last because it measures the geometries set above.
    FormCreate();
}

TfrmMain::~TfrmMain() = default;

ChatGeometry TfrmMain::currentLayout() const
{
    // The values are matched to the fields of ChatGeometry by position, and all are rectangles, so
    // the compiler would not notice two of them swapped.
    return {memChating->geometry(), memSend->geometry(),  btnSend->geometry(), btnExit->geometry(),
            btnAbout->geometry(),   btnClear->geometry(), lblTag->geometry()};
}

void TfrmMain::FormCreate()
{
    // Qt holds back the resize event of a hidden window until it is shown, so the margins are
    // known before FormResize() first uses them.
    m_margins = measureMargins(size(), currentLayout());
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    // Show events come again when the window is hidden and shown. The flag is set before
    // FormShow() so that one arriving during that call does not start the role twice.
    m_shownOnce = true;
    guarded(m_desktop, [this] { FormShow(); });
}

void TfrmMain::FormShow()
{
    // The welcome is appended before the role starts, so that it stands ahead of whatever
    // StartRole() logs.
    m_session.log().AppendEntry(entries::welcome(), EntryOrigin::Program);
    m_session.StartRole();
    memSend->setFocus();
}

void TfrmMain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    guarded(m_desktop, [this] { FormResize(); });
}

void TfrmMain::FormResize()
{
    // What the frame and title bar add: a frame of 739 × 474 around a client area of 723 × 435
    // gives 16 × 39.
    const QSize nonClient = frameGeometry().size() - size();
    // Tell the window manager too, so a drag stops at the minimum instead of bouncing.
    setMinimumSize(enforceMinimumSize({0, 0}, nonClient));
    // On a visible window resize() runs this method again before it returns. The size and layout
    // are read afresh below, so the outer pass then works with the corrected size.
    if (const QSize corrected = enforceMinimumSize(size(), nonClient); corrected != size())
        resize(corrected); // keeps the top-left corner where it is; lays out again, nested

    // The current layout is read once, before any widget moves, so all the new rectangles derive
    // from the same state.
    const ChatGeometry layout = layoutFor(size(), currentLayout(), m_margins);
    memChating->setGeometry(layout.memChating);
    memSend->setGeometry(layout.memSend);
    btnExit->setGeometry(layout.btnExit);
    btnSend->setGeometry(layout.btnSend);
    btnClear->setGeometry(layout.btnClear);
    btnAbout->setGeometry(layout.btnAbout);
    lblTag->setGeometry(layout.lblTag);
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    guarded(m_desktop, [this] { FormClose(); });
    QWidget::closeEvent(event);
    emit closed();
}

void TfrmMain::FormClose()
{
    // The order counts. The flag tells a save request still on its way not to open a dialog; the
    // session closes before the log is flushed; and the transcript stops last, because it gets its
    // text as the log shows it.
    m_closed = true;
    m_session.Close();
    // What arrived and waits to be shown still goes to the transcript.
    m_log.showAll();
    m_transcript.stop();
}

void TfrmMain::changeEvent(QEvent* event)
{
    // Reads the system's locale, not the widget's own, which may have been set separately.
    if (event->type() == QEvent::LocaleChange)
        m_timestamps.setSettings(TimeSettings::fromLocale(QLocale::system()));
    QWidget::changeEvent(event);
}

void TfrmMain::btnSendClick()
{
    // The input is cleared only when Send() reports success; otherwise the text stays for another
    // try. A line break goes out as two bytes: "a", LF, "b" becomes 61 0D 0A 62.
    if (m_session.Send(memSend->textBytes()))
        memSend->clear();
    memSend->setFocus();
}

void TfrmMain::memSendKeyUp(QKeyEvent* event)
{
    // Return is the main key, Enter the one on the keypad. Ctrl must still be down when either is
    // released: letting go of Ctrl first sends nothing. The modifier does not tell the left Ctrl
    // from the right. MessageEdit has already swallowed the press, so no line break is left in the
    // text.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && (event->modifiers() & Qt::ControlModifier))
        btnSend->click();
}

void TfrmMain::memChatingMouseUp()
{
    // Typing goes on in the input box after a click or a selection in the log.
    memSend->setFocus();
}

void TfrmMain::btnClearClick()
{
    // Entries that still wait for a peer's name are not in the log yet: they come
    // after the clear, in their order.
    m_log.clear();
}

void TfrmMain::btnAboutClick()
{
    // The cast yields null when there is no box or it is not a QDialog, and the click then does
    // nothing. exec() runs its own event loop, so the chat goes on behind the box.
    if (auto* box = qobject_cast<QDialog*>(m_aboutBox))
        box->exec();
}

void TfrmMain::btnExitClick()
{
    close();
}

void TfrmMain::saveChatLog()
{
    // Ctrl+S held down asks once.
    if (m_askingWhereToSave)
        return;
    // Finding the documents folder reads user-dirs.dirs and looks at the folder, which a
    // home on a network file system may take its time to answer: not on this thread.
    const bool posted = m_saves.post([reply = m_replies.address(), this] {
        // Runs off the window's thread and so touches no widget; `this` is only handed on to the
        // reply.
        const QString documents = FileDialogs::documentsFolder();
        reply.post([this, documents] { guarded(m_desktop, [&] { askWhereToSave(documents); }); });
    });
    // If the work could not be posted, no reply will come to reset the flag, so it must stay false
    // or Ctrl+S would stop working.
    m_askingWhereToSave = posted;
}

void TfrmMain::askWhereToSave(const QString& documentsFolder)
{
    // Ctrl+S asks again once this dialog has been answered.
    const auto answered = qScopeGuard([this] { m_askingWhereToSave = false; });
    // The window closed meanwhile: the program is ending.
    if (m_closed)
        return;
    // A hyphen joins hour and minute, as in 14-07, because Windows allows no colon in a file name.
    const QString name = QStringLiteral("Vexlo聊天记录 %1.txt")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm")));
    const QString path =
        FileDialogs::saveFileName(this, {QStringLiteral("保存聊天记录"), QDir(documentsFolder).filePath(name),
                                         QStringLiteral("文本文件 (*.txt);;所有文件 (*)")});
    if (path.isEmpty())
        return;
    // What the log holds now, with everything that arrived before the command, as a
    // transcript has it: UTF-8, LF line ends, the lines of messages indented (see
    // LogFileText).
    m_log.showAll();
    // The text is built here, before the write is posted, so entries that arrive later are not in
    // it. The callback captures only the path and does not depend on the window.
    saveWholeFile(m_saves, m_replies.address(), path, LogFileText().addShown(memChating->logText()),
                  [path](const QString& error) {
                      if (!error.isEmpty()) {
                          MessageBoxes::show({MessageBoxes::Icon::Error, applicationTitle(),
                                              QStringLiteral("无法保存聊天记录“%1”：%2。")
                                                  .arg(QDir::toNativeSeparators(path), error)});
                      }
                  });
}

void TfrmMain::openTranscriptFolder()
{
    // The name stays in native bytes for opening the folder and is turned into text only for the
    // message.
    const QByteArray folder = m_transcript.nativeFolder();
    m_transcript.file().whenFolderExists(folder, [folder](const QString& error) {
        QString problem = error;
        // The folder is opened only if it exists without error; either failure ends in the one
        // message below.
        if (problem.isEmpty() && !showFolder(folder))
            problem = QStringLiteral("没有可以打开它的程序（%1）").arg(filemanager::program());
        if (!problem.isEmpty()) {
            MessageBoxes::show(
                {MessageBoxes::Icon::Error, applicationTitle(),
                 QStringLiteral("无法打开记录文件夹“%1”：%2。").arg(filenames::shown(folder), problem)});
        }
    });
}

bool TfrmMain::finishFileWork(std::chrono::milliseconds timeout)
{
    m_transcript.stop();
    // One deadline covers both waits: of 5000 ms, if the saves take 3000, the transcript has 2000
    // left.
    const QDeadlineTimer deadline(timeout);
    const bool saved = m_saves.drain(deadline);
    // The wait stands before `saved` in the condition, so the transcript is waited for even when
    // the saves did not finish.
    return m_transcript.file().waitForAll(std::chrono::milliseconds(deadline.remainingTime())) && saved;
}
