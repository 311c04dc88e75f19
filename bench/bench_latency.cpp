// Message latency on loopback between two processes, as between two copies of the
// program: from ChatSession::Send in this process to the body entry in the log of a
// second process (each copy with its shown chat window), one message at a time, in
// both directions. The reference is the same with bare QTcpSockets: write in this
// process, readyRead and readAll in the other.
//
// The receiving process notes the moment of arrival (CLOCK_MONOTONIC, shared by all
// processes of the machine) and reports it on its standard output; the next message
// leaves once that report is in.
//
//   bench_latency [--messages N] [--pause MS]
//   bench_latency --serve ours-server|ours-client|bare [--port P]   (the other process)

#include "benchsupport.h"
#include "chat/chatsession.h"
#include "chat/entries.h"
#include "chat/loginsettings.h"
#include "chat/timestamp.h"
#include "fixtures.h"
#include "ui/frmmain.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <ctime>
#include <memory>

using namespace bench;

namespace {

constexpr int kWarmUp = 50;
constexpr int kTimeoutMs = 5000;
// Time between messages, so that each one meets two idle copies, as typed messages
// do; back to back, a message would also wait for the painting of the one before.
int g_pauseMs = 10;
// An experiment: what Send would cost if the connection handed its bytes to the
// kernel at once, before the echo is appended and painted (see bench/README.md).
bool g_flushOnSend = false;

qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void report(const char* line)
{
    std::fputs(line, stdout);
    std::fflush(stdout);
}

// When the receiving socket last told of new bytes: the time from there to the entry
// is the receiving copy's own work.
qint64 g_readyNs = 0;

void reportArrival()
{
    const qint64 now = monotonicNs();
    std::printf("ARRIVED %lld %lld\n", static_cast<long long>(now),
                static_cast<long long>(g_readyNs ? g_readyNs : now));
    std::fflush(stdout);
}

void watchReadyRead(TcpConnection* connection)
{
    if (auto* socket = connection ? connection->findChild<QTcpSocket*>() : nullptr)
        QObject::connect(socket, &QTcpSocket::readyRead, [] { g_readyNs = monotonicNs(); });
}

// One copy of the program: its chat window and a session whose log is the window's.
struct Copy : ShownChatWindow
{
    explicit Copy(LoginSettings s) : sessionSettings(std::move(s))
    {
        log.onBody = [this] {
            if (onBody)
                onBody();
        };
    }
    bool connected() const
    {
        return sessionSettings.bClientMode ? session.client.tcpClient.isConnected()
                                           : session.server.peer().bPeerOnline;
    }

    CountingLog log{ShownChatWindow::log()};
    LoginSettings sessionSettings;
    ChatSession session{sessionSettings, log, desktop, timestamps};
    std::function<void()> onBody;
};

void send(Copy& copy, TcpConnection* connection, const QByteArray& text)
{
    if (!g_flushOnSend || !connection) {
        copy.session.Send(text);
        return;
    }
    connection->sendText(text);
    if (auto* socket = connection->findChild<QTcpSocket*>())
        socket->flush();
    copy.log.AppendMessageBlock(
        {entries::ownMessageHeader(copy.timestamps.TimestampText()), text, MessageAuthor::User});
}

LoginSettings clientOf(quint16 port)
{
    LoginSettings s;
    s.bClientMode = true;
    s.sServer = QStringLiteral("127.0.0.1");
    s.iPort = port;
    return s;
}

// --- the receiving process ---------------------------------------------------------------

// The sending process closes our standard input when it is done with us.
int runUntilStdinCloses()
{
    QSocketNotifier stdinWatch(0, QSocketNotifier::Read);
    QObject::connect(&stdinWatch, &QSocketNotifier::activated, qApp, &QCoreApplication::quit);
    return QCoreApplication::exec();
}

int serve(const QString& kind, quint16 port)
{
    if (kind == u"bare") {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        std::unique_ptr<QTcpSocket> socket;
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            socket.reset(server.nextPendingConnection());
            QObject::connect(socket.get(), &QTcpSocket::readyRead, [&] {
                g_readyNs = monotonicNs();
                socket->readAll();
                reportArrival();
            });
        });
        std::printf("PORT %d\n", server.serverPort());
        std::fflush(stdout);
        return runUntilStdinCloses();
    }
    const bool client = kind == u"ours-client";
    Copy copy(client ? clientOf(port) : LoginSettings());
    copy.onBody = reportArrival;
    copy.session.StartRole();
    if (client) {
        if (!spinUntil([&] { return copy.connected(); }, 10'000))
            return 1;
        watchReadyRead(copy.session.client.tcpClient.connection());
        report("CONNECTED\n");
    } else {
        std::printf("PORT %d\n", copy.session.server.tcpServer.listeningPort());
        std::fflush(stdout);
        if (!spinUntil([&] { return copy.connected(); }, 20'000))
            return 1;
        watchReadyRead(copy.session.server.peer().peerSocket);
    }
    return runUntilStdinCloses();
}

// --- the sending process -----------------------------------------------------------------

class Receiver
{
public:
    explicit Receiver(const QString& kind, quint16 port = 0)
    {
        QStringList args{QStringLiteral("--serve"), kind};
        if (port)
            args << QStringLiteral("--port") << QString::number(port);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        m_process.start(QCoreApplication::applicationFilePath(), args);
    }
    ~Receiver()
    {
        m_process.closeWriteChannel(); // tells the other process to end
        if (!m_process.waitForFinished(10'000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Waits for a line starting with `word` and returns the rest of it.
    QByteArray waitFor(const QByteArray& word)
    {
        spinUntil([&] { return hasLine(word); }, 20'000);
        for (qsizetype i = 0; i < m_lines.size(); ++i) {
            if (m_lines[i].startsWith(word)) {
                const QByteArray rest = m_lines.takeAt(i).mid(word.size()).trimmed();
                return rest;
            }
        }
        return {};
    }

    // Milliseconds from now to the other side's next arrival report, or -1. `receiving`
    // gets the part of it from the receiving socket's readyRead to the entry.
    double timeMessage(const std::function<void()>& send, double& receiving)
    {
        QEventLoop loop;
        m_onLine = [&] { loop.quit(); };
        QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
        const qint64 sentNs = monotonicNs();
        send();
        if (!hasLine("ARRIVED"))
            loop.exec();
        m_onLine = nullptr;
        const QList<QByteArray> at = hasLine("ARRIVED") ? waitFor("ARRIVED").split(' ') : QList<QByteArray>();
        if (at.size() != 2)
            return -1;
        receiving = nsToMs(at[0].toLongLong() - at[1].toLongLong());
        return nsToMs(at[0].toLongLong() - sentNs);
    }

private:
    bool hasLine(const QByteArray& word) const
    {
        return std::any_of(m_lines.begin(), m_lines.end(),
                           [&](const QByteArray& l) { return l.startsWith(word); });
    }
    void readLines()
    {
        while (m_process.canReadLine())
            m_lines << m_process.readLine();
        if (m_onLine)
            m_onLine();
    }

    QProcess m_process;
    QList<QByteArray> m_lines;
    std::function<void()> m_onLine;
};

struct Latencies
{
    std::vector<double> ms;
    std::vector<double> receivingMs; // readyRead on the receiving side to the entry
    int lost = 0;

    void add(double v)
    {
        if (v < 0)
            ++lost;
        else
            ms.push_back(v);
    }
};

void summarize(const char* name, const Latencies& l)
{
    std::fprintf(stderr,
                 "  %-30s median %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms, %zu messages%s\n"
                 "  %-30s   of which readyRead to entry: median %.3f ms, p99 %.3f ms\n",
                 name, median(l.ms), percentile(l.ms, 90), percentile(l.ms, 99), percentile(l.ms, 100),
                 l.ms.size(), l.lost ? qPrintable(QStringLiteral(", %1 LOST").arg(l.lost)) : "", "",
                 median(l.receivingMs), percentile(l.receivingMs, 99));
}

template <typename Send> void run(Receiver& receiver, int messages, Latencies& out, Send&& send)
{
    for (int i = 0; i < kWarmUp + messages; ++i) {
        const QByteArray text = sampleBody(i);
        double receiving = 0;
        const double ms = receiver.timeMessage([&] { send(text); }, receiving);
        if (i >= kWarmUp) {
            out.add(ms);
            if (ms >= 0)
                out.receivingMs.push_back(receiving);
        }
        QEventLoop pause;
        QTimer::singleShot(g_pauseMs, &pause, &QEventLoop::quit);
        pause.exec();
    }
}

void measureClientToServer(int messages, Latencies& out)
{
    Receiver server(QStringLiteral("ours-server"));
    const auto port = static_cast<quint16>(server.waitFor("PORT").toUInt());
    Copy client(clientOf(port));
    client.session.StartRole();
    if (!spinUntil([&] { return client.connected(); }, 10'000))
        return;
    run(server, messages, out,
        [&](const QByteArray& text) { send(client, client.session.client.tcpClient.connection(), text); });
    client.session.Close();
}

void measureServerToClient(int messages, Latencies& out)
{
    Copy server{LoginSettings()};
    server.session.StartRole();
    Receiver client(QStringLiteral("ours-client"), server.session.server.tcpServer.listeningPort());
    client.waitFor("CONNECTED");
    if (!spinUntil([&] { return server.connected(); }, 10'000))
        return;
    run(client, messages, out,
        [&](const QByteArray& text) { send(server, server.session.server.peer().peerSocket, text); });
    server.session.Close();
}

void measureBare(int messages, Latencies& out)
{
    Receiver receiver(QStringLiteral("bare"));
    const auto port = static_cast<quint16>(receiver.waitFor("PORT").toUInt());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return;
    run(receiver, messages, out, [&](const QByteArray& text) { socket.write(text); });
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("messages"), QStringLiteral("Messages each way."), QStringLiteral("n")});
    parser.addOption(
        {QStringLiteral("pause"), QStringLiteral("Milliseconds between messages."), QStringLiteral("ms")});
    parser.addOption({QStringLiteral("flush-on-send"), QStringLiteral("Experiment: flush before the echo.")});
    parser.addOption(
        {QStringLiteral("serve"), QStringLiteral("Be the receiving process."), QStringLiteral("kind")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("Port to connect to."), QStringLiteral("port")});
    parser.process(app);
    if (parser.isSet(QStringLiteral("serve")))
        return serve(parser.value(QStringLiteral("serve")),
                     static_cast<quint16>(parser.value(QStringLiteral("port")).toUInt()));
    const int messages = parser.value(QStringLiteral("messages")).isEmpty()
                             ? 1000
                             : parser.value(QStringLiteral("messages")).toInt();

    g_flushOnSend = parser.isSet(QStringLiteral("flush-on-send"));
    if (g_flushOnSend)
        std::fprintf(stderr, "EXPERIMENT: the connection is flushed before the echo is appended\n");
    if (parser.isSet(QStringLiteral("pause")))
        g_pauseMs = parser.value(QStringLiteral("pause")).toInt();
    std::fprintf(stderr,
                 "latency: %d messages each way between two processes, %d ms apart, after %d to warm up\n",
                 messages, g_pauseMs, kWarmUp);
    Latencies toServer, toClient, bare;
    measureBare(messages / 2, bare); // half of the reference before, half after
    measureClientToServer(messages, toServer);
    measureServerToClient(messages, toClient);
    measureBare(messages - messages / 2, bare);
    summarize("client -> server log (ours)", toServer);
    summarize("server -> client log (ours)", toClient);
    summarize("bare QTcpSocket", bare);

    const double bareP99 = percentile(bare.ms, 99);
    const QString reference =
        QStringLiteral("%1 (median %2) bare socket").arg(fmtMs(bareP99), fmtMs(median(bare.ms)));
    bool allMet = true;
    for (const auto& [name, l] : {std::pair{QStringLiteral("client → server"), &toServer},
                                  std::pair{QStringLiteral("server → client"), &toClient}}) {
        const double p99 = percentile(l->ms, 99);
        const bool complete = !l->lost && l->ms.size() == std::size_t(messages);
        allMet = allMet && complete && p99 <= 2.0;
        printRow(QStringLiteral("latency %1 log, %2 messages, p99").arg(name).arg(messages),
                 QStringLiteral("%1 (median %2)").arg(fmtMs(p99), fmtMs(median(l->ms))), reference,
                 fmtRatio(p99 / bareP99), QStringLiteral("p99 ≤ 2 ms"),
                 complete ? metText(p99 <= 2.0) : QStringLiteral("NO (lost messages)"));
    }
    return 0;
}
