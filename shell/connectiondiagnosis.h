#pragma once

#include "diagnosis/connectioncheck.h"

#include <QObject>

class ServiceBrowser;
class TfrmDiagnosis;
class TfrmMain;
struct LoginSettings;

// The connection check in the chat window: the log's menu entry "连接诊断…" opens the
// check's window and runs the check for this copy's role, the way the role sees its
// connection now; "重新检查" runs it again. Closing the window ends a check that runs.
class ConnectionDiagnosis : public QObject
{
    Q_OBJECT

public:
    ConnectionDiagnosis(TfrmMain& chatWindow, ServiceBrowser& browser, const LoginSettings& settings);
    ~ConnectionDiagnosis() override;

    TfrmDiagnosis& window() const { return *m_window; }
    ConnectionCheck& check() { return m_check; }

    // What the check looks at for this copy now.
    CheckRequest request() const;
    void run();

private:
    TfrmMain& m_chatWindow;
    const LoginSettings& m_settings;
    ConnectionCheck m_check;
    TfrmDiagnosis* m_window; // a window of the chat window's, which deletes it
};
