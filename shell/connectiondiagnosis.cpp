/*
 * Wires the chat window's diagnose action, the check and its result window together. A trigger or
 * a request to check again enters run(), which readies the window and starts the check with a
 * fresh request(). Findings then flow back by signal until the check finishes or the window
 * closes.
 */
#include "shell/connectiondiagnosis.h"

#include "chat/loginsettings.h"
#include "chat/porttext.h"
#include "ui/frmdiagnosis.h"
#include "ui/frmmain.h"

#include <QAction>

ConnectionDiagnosis::ConnectionDiagnosis(TfrmMain& chatWindow, ServiceBrowser& browser,
                                         const LoginSettings& settings)
    : m_chatWindow(chatWindow), m_settings(settings), m_check(browser), m_window(new TfrmDiagnosis(&chatWindow))
{
    connect(chatWindow.actDiagnose, &QAction::triggered, this, &ConnectionDiagnosis::run);
    connect(m_window, &TfrmDiagnosis::againRequested, this, &ConnectionDiagnosis::run);
    connect(m_window, &TfrmDiagnosis::closed, &m_check, &ConnectionCheck::cancel);
    connect(&m_check, &ConnectionCheck::found, m_window, &TfrmDiagnosis::add);
    // The signal's first argument is dropped. With m_window as context, the lambda is disconnected
    // once that window is destroyed.
    connect(&m_check, &ConnectionCheck::finished, m_window,
            [this](bool, int problems, qint64 elapsedMs) { m_window->end(problems, elapsedMs); });
}

ConnectionDiagnosis::~ConnectionDiagnosis() = default;

CheckRequest ConnectionDiagnosis::request() const
{
    CheckRequest request;
    // The configured port stands for a client, and for a server that is not listening; an active
    // listener's actual port replaces it below.
    request.port = tcpPortOf(m_settings.iPort);
    if (m_settings.bClientMode) {
        request.role = CheckRequest::Role::Client;
        request.host = m_settings.sServer;
        request.connectedNow = m_chatWindow.session().client.tcpClient.isConnected();
    } else {
        request.role = CheckRequest::Role::Server;
        const TcpListener& listener = m_chatWindow.session().server.tcpServer;
        request.listeningHere = listener.isActive();
        // Port 0 (its low 16 bits) is the one the system picked.
        if (request.listeningHere)
            request.port = listener.listeningPort();
    }
    return request;
}

void ConnectionDiagnosis::run()
{
    // Must precede start(), so that a finding emitted straight away arrives after begin().
    m_window->begin();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // Built anew on each run, so a repeat reflects the role, port and connection as they are now.
    m_check.start(request());
}
