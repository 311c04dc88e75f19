#pragma once

#include "background/backgroundthread.h"
#include "background/replybox.h"
#include "chat/chatsession.h"
#include "platform/announcer.h"
#include "ui/chatlayout.h"
#include "ui/chatlogview.h"
#include "ui/transcript.h"

#include <QWidget>
#include <chrono>
#include <memory>

class Desktop;
class QAction;
class QLabel;
class QPushButton;
class Timestamps;
struct LoginSettings;

// The chat window: the log, the input box, the buttons, and the conversation of this
// run. Closing it ends the program.
class TfrmMain : public QWidget
{
    Q_OBJECT

public:
    TfrmMain(const LoginSettings& settings, Desktop& desktop, Timestamps& timestamps,
             QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The About box that btnAbout shows; created after this window.
    void setAboutBox(QWidget* box) { m_aboutBox = box; }

    ChatLogEdit* memChating;
    MessageEdit* memSend;
    QPushButton* btnSend;
    QPushButton* btnExit;
    QPushButton* btnAbout;
    QPushButton* btnClear;
    QLabel* lblTag;

    // The chat log's context menu, beside the box's own Copy and Select All: save the
    // log to a file (also Ctrl+S in the window), keep a transcript, open the folder of
    // the transcripts, and the connection check (which whoever starts the window wires).
    QAction* actSaveLog;
    QAction* actTranscript;
    QAction* actOpenTranscripts;
    QAction* actDiagnose;

    ChatLogView& chatLog() { return m_log; }
    Transcript& transcript() { return m_transcript; }
    // Waits, at most `timeout`, for the files being written to be on the disk: the
    // transcript's last sync, a save that has not ended. Returns whether they are.
    bool finishFileWork(std::chrono::milliseconds timeout);
    ChatSession& session() { return m_session; }
    const ResizeMargins& resizeMargins() const { return m_margins; }
    ChatGeometry currentLayout() const;

signals:
    // The window has closed; the program's event loop should end.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormResize();
    void FormClose();
    void btnSendClick();
    void btnExitClick();
    void btnClearClick();
    void btnAboutClick();
    void memSendKeyUp(QKeyEvent* event);
    void memChatingMouseUp();
    void saveChatLog();
    void askWhereToSave(const QString& documentsFolder);
    void openTranscriptFolder();

    Desktop& m_desktop;
    Timestamps& m_timestamps;
    ChatLogView m_log;
    Announcer m_announcer;
    ChatSession m_session;
    Transcript m_transcript;
    BackgroundThread m_saves{QStringLiteral("saving")};
    ReplyBox m_replies{this};
    ResizeMargins m_margins;
    QWidget* m_aboutBox = nullptr;
    bool m_shownOnce = false;
    bool m_closed = false;            // the program is ending
    bool m_askingWhereToSave = false; // from Ctrl+S until the dialog has been answered
};
