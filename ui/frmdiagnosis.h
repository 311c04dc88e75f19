#pragma once

#include "diagnosis/findings.h"
#include "platform/announcer.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The connection check's window: a small window of its own beside the chat window, not
// modal, that fills in as the findings arrive, one line each in the order they come,
// and says at the end how many problems there are. A screen reader is told each problem
// and the end as they come. It only shows: whoever runs the check feeds it.
class TfrmDiagnosis : public QWidget
{
    Q_OBJECT

public:
    explicit TfrmDiagnosis(QWidget* parent = nullptr);

    // A check starts: the window empties and says that it is checking.
    void begin();
    void add(const diagnosis::Finding& finding);
    void end(int problems, qint64 elapsedMs);

    QLabel* lblStatus;
    QPlainTextEdit* memFindings;
    QPushButton* btnAgain;
    QPushButton* btnClose;

signals:
    // The user asks for the check to run again.
    void againRequested();
    // The window has been closed: nobody looks at the check any more.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Announcer m_announcer;
};
