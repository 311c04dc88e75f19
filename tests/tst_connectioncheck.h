#pragma once

#include "chat/entries.h"
#include "diagnosis/connectioncheck.h"
#include "diagnosis/findings.h"
#include "diagnosis/firewall.h"
#include "diagnosis/portprobe.h"
#include "support/fakebrowser.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <optional>

Q_DECLARE_METATYPE(diagnosis::FindingId)
Q_DECLARE_METATYPE(QList<diagnosis::FindingId>)
Q_DECLARE_METATYPE(QList<diagnosis::Finding>)
Q_DECLARE_METATYPE(firewall::ZoneOpening::How)
Q_DECLARE_METATYPE(PortProbe::Outcome)

// The connection check: the words of its findings, what it reads of the system, and what
// it finds on loopback with a fake local network of the test's, as the terminal and the
// window get it. These cases apply to every platform (tst_connectioncheck.cpp); those of
// a platform's own facts (its firewall, how a program's name reaches the check) are in
// connectioncheck_unix.cpp and connectioncheck_win.cpp, whose test class derives from
// this one and is the test's main.
class ConnectionCheckCases : public QObject
{
    Q_OBJECT

private slots:
    void everyRowSpeaksBothLanguages_data();
    void everyRowSpeaksBothLanguages();
    void findingsSayWhatWasFound_data();
    void findingsSayWhatWasFound();
    void routesAreRead_data();
    void routesAreRead();
    void listenersAreRead_data();
    void listenersAreRead();
    void subnetsHoldAddresses_data();
    void subnetsHoldAddresses();
    void windowsAdaptersThatAreTunnels_data();
    void windowsAdaptersThatAreTunnels();
    void ufwConfigurationIsRead_data();
    void ufwConfigurationIsRead();
    void openingCommands_data();
    void openingCommands();
    void zoneSettingsAreRead_data();
    void zoneSettingsAreRead();
    void windowsFirewallRulePorts_data();
    void windowsFirewallRulePorts();
    void windowsFirewallSaysWhatLetsThePortIn_data();
    void windowsFirewallSaysWhatLetsThePortIn();
    void probeTellsTheSystemsReason_data();
    void probeTellsTheSystemsReason();
    void theSystemsNetworkIsRead();

    void clientCheckNamesTheCause_data();
    void clientCheckNamesTheCause();
    void findingsComeAsTheyAreKnown();
    void aNewCheckDropsTheOldOne();
    void serverCheckTellsWhereToConnect_data();
    void serverCheckTellsWhereToConnect();
    void whatOthersChoseIsWrittenOut_data();
    void whatOthersChoseIsWrittenOut();
    void windowFillsInWithoutHoldingTheChatWindow();
    void windowChecksThePortTheSystemPicked();
};

// The facts the cases above expect that differ by platform, from the platform's cases.
namespace platformfacts {

// The system's code for a connection that a route forbids (a "prohibit" route): EACCES,
// WSAEACCES.
int forbiddenByRoute();
// Whether the system names the process that holds a port (wine's table does not).
bool namesPortHolders();

} // namespace platformfacts

// A TCP server on loopback that answers as the row asks: says nothing (a free server
// copy), sends the refusal and closes (one in use), greets (another program), or closes
// at once.
class AnsweringServer : public QObject
{
public:
    enum class Answer
    {
        Silence,
        Refusal,
        Greeting,
        Close
    };

    explicit AnsweringServer(Answer answer, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost))
        : m_answer(answer)
    {
        m_server.listen(address);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++accepted;
                socket->setParent(this);
                switch (m_answer) {
                case Answer::Silence:
                    break;
                case Answer::Refusal:
                    socket->write(entries::refusalText());
                    socket->disconnectFromHost();
                    break;
                case Answer::Greeting:
                    socket->write("SSH-2.0-OpenSSH_9.2\r\n\x1b[2J");
                    break;
                case Answer::Close:
                    socket->disconnectFromHost();
                    break;
                }
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

    int accepted = 0;

private:
    Answer m_answer;
    QTcpServer m_server;
};

// One check run to its end: everything it found, and how it ended.
struct Run
{
    QList<diagnosis::Finding> found;
    bool ended = false;
    bool serverAnswered = false;
    int problems = 0;

    QList<diagnosis::FindingId> ids() const;
    std::optional<diagnosis::Finding> first(diagnosis::FindingId id) const;
    QString lines() const;
    // Whether no line of it, in either language, holds a character that drives a
    // terminal or turns the line around.
    bool showsOnlyText() const;
};

void follow(ConnectionCheck& check, Run& run);

// A check on a local network that can be watched and announces nothing, unless the test
// plays more, with everything it finds.
struct Checking
{
    explicit Checking(int lanWatchMs);

    FakeBrowser network;
    ConnectionCheck check{network};
    Run run;
};

// Waits for the check to end, within its budget and a margin for a busy machine.
bool ends(const Run& run);

// Findings as the terminal shows them, to compare.
QStringList lines(const QList<diagnosis::Finding>& findings);
