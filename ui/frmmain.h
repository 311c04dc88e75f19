#pragma once

#include "chat/chatsession.h"
#include "platform/announcer.h"
#include "ui/chatlayout.h"
#include "ui/chatlogview.h"

#include <QWidget>
#include <memory>

class Desktop;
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

    ChatLogView& chatLog() { return m_log; }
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

    Desktop& m_desktop;
    Timestamps& m_timestamps;
    ChatLogView m_log;
    Announcer m_announcer;
    ChatSession m_session;
    ResizeMargins m_margins;
    QWidget* m_aboutBox = nullptr;
    bool m_shownOnce = false;
};
