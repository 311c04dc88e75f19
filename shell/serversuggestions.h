#pragma once

#include "discovery/serverlist.h"
#include "discovery/servermatches.h"

#include <QObject>

class QCompleter;
class QKeyEvent;
class ServiceBrowser;
class TfrmLogin;

// Offers the servers found on the local network in the connection dialog's server name
// box, as a completion list: Down opens it with the first server highlighted, typing
// filters it by address, host name or instance name (the servers whose address or host
// holds the text first, see ServerMatches), Enter or a click takes the highlighted
// server into the server name and port boxes. Taking one only fills the boxes; the next
// Enter connects. Without a highlighted server, Enter and Tab do what they do in the
// dialog anyway.
//
// Browsing runs while the dialog is shown. With nothing found the dialog is the same as
// without this: the list never opens and the keys keep their meaning. Lives no longer
// than the dialog.
class ServerSuggestions : public QObject
{
    Q_OBJECT

public:
    ServerSuggestions(TfrmLogin& dialog, ServiceBrowser& browser);
    ~ServerSuggestions() override;

    QCompleter* completer() const { return m_completer; }
    const ServerList& servers() const { return m_servers; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool openList();
    bool keyOnOpenList(QKeyEvent* event);
    void take(const QModelIndex& index);
    void listChanged();
    void fitListToServers();

    TfrmLogin& m_dialog;
    ServiceBrowser& m_browser;
    ServerList m_servers;
    ServerMatches m_matches; // of m_servers, for the text in the server name box
    QCompleter* m_completer;
    bool m_browsing = false;
    QString m_highlighted; // the highlighted server, found again after the list has changed
};
