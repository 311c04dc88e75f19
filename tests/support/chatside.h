#pragma once

#include "chat/chatsession.h"
#include "chat/entries.h"
#include "chat/loginsettings.h"
#include "chat/timestamp.h"
#include "support/fakenames.h"
#include "support/openhandles.h"
#include "support/recorders.h"

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QList>
#include <QMap>
#include <QTimer>
#include <functional>

// Header-only helpers for the tests that run the chat over real loopback sockets.

// 7 March 2003, 17:04:09, written with the built-in settings: every header of a test
// carries this timestamp.
inline const QByteArray kFixedT = QByteArrayLiteral("3/7/03 5:04:09 pm");

inline Timestamps fixedTimestamps()
{
    const QDateTime moment(QDate(2003, 3, 7), QTime(17, 4, 9, 250));
    return Timestamps(TimeSettings{}, [moment] { return moment; });
}

// One copy of the program without its windows: its chat session with a recording log
// and desktop. The log writes its entries into the desktop's event list too, so the
// order of entries, beeps and boxes can be read from `desktop.events`. Peers' names
// come from `names`, which knows 127.0.0.1 as "localhost" and no other address: no
// test asks a real name server.
struct ChatSide
{
    ChatSide(bool clientMode, qint32 port, const QString& server = QString())
    {
        settings.bConfirmed = true;
        settings.bClientMode = clientMode;
        settings.iPort = port;
        settings.sServer = server;
        session.server.setNameLookups(names);
    }

    // Starts the role as the chat window's first showing does: an error it raises goes
    // to the default error display.
    void start()
    {
        guarded(desktop, [this] { session.StartRole(); });
    }

    quint16 listeningPort() const { return session.server.tcpServer.listeningPort(); }
    bool peerOnline() const { return session.server.peer().bPeerOnline; }
    bool connected() const { return session.client.tcpClient.isConnected(); }
    // Every entry so far is in the log: none waits for a peer's name.
    bool logSettled() { return session.log().waiting() == 0; }

    RecordingDesktop desktop;
    RecordingLog log{&desktop};
    Timestamps timestamps = fixedTimestamps();
    LoginSettings settings;
    FakeNameLookups names{FakeNameLookups::Loopback()};
    ChatSession session{settings, log, desktop, timestamps};
};

// The bodies of the message blocks in `entries` whose header is `header`, joined:
// what arrived, however many reads it took.
inline QByteArray joinedBodies(const QList<QByteArray>& entries, const QByteArray& header)
{
    QByteArray joined;
    for (qsizetype i = 0; i + 2 < entries.size(); ++i) {
        if (entries.at(i) == header && entries.at(i + 2).isEmpty()) {
            joined += entries.at(i + 1);
            i += 2;
        }
    }
    return joined;
}

// How many message blocks with this header `entries` holds.
inline int blockCount(const QList<QByteArray>& entries, const QByteArray& header)
{
    return int(entries.count(header));
}

// Runs a nested event loop, as a modal box does while it is up, until `done` holds or
// five seconds have passed. Returns whether `done` held.
inline bool runModalLoopUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer poll;
    const QDeadlineTimer deadline(5000);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    poll.start(2);
    loop.exec();
    return done();
}

