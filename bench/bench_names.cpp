// The window's responsiveness while peers' names are slow to come: a server copy (its
// session logging into a shown chat window) with an admitted client that chats all the
// time, and a rival from a new address every 50 ms, each of whose names is looked up.
// The user sends a line, and another 20 ms after the answer has come; the client
// answers each at once. Timed:
//   - the round trip from Send until the program's event loop sees the answer arrive
//     (the window reacting: what a slow lookup on the UI thread would hold up);
//   - the same until the answer is in the log (entries keep the order of their events,
//     so they wait behind the rivals' entries while those wait for their names);
//   - the longest stall of a 1 ms timer.
// Ours: a name server that takes `--delay` ms (100) per lookup, reverse and forward;
// reference: one that answers at once. Both through the program's own name service.
//
//   bench_names [--pings N] [--delay MS]

#include "benchsupport.h"
#include "chat/chatsession.h"
#include "chat/loginsettings.h"
#include "chat/timestamp.h"
#include "fixtures.h"
#include "ui/frmmain.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTcpSocket>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace bench;

namespace {

constexpr int kWarmUp = 10;
constexpr int kChatterMs = 10;
constexpr int kRivalMs = 50;
constexpr int kPauseMs = 20;
constexpr int kTimeoutMs = 10'000;

int connectFrom(quint32 from, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void sendAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0 && errno != EINTR)
            return;
        done += std::max<ssize_t>(n, 0);
    }
}

// The admitted client, on a thread of its own: says something every 10 ms, and
// answers every "ping N;" it receives with "ack N;" at once.
class ChattingClient
{
public:
    explicit ChattingClient(quint16 port) : m_fd(connectFrom(INADDR_LOOPBACK, port)) {}
    ~ChattingClient()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool connected() const { return m_fd >= 0; }

    void start()
    {
        m_thread = std::thread([this] {
            QByteArray pending;
            int said = 0;
            auto next = std::chrono::steady_clock::now();
            while (!m_stop) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                    next - std::chrono::steady_clock::now());
                pollfd readable{m_fd, POLLIN, 0};
                if (::poll(&readable, 1, int(std::max<qint64>(0, wait.count()))) > 0) {
                    char buffer[4096];
                    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
                    if (n <= 0)
                        return;
                    pending.append(buffer, n);
                    for (qsizetype end; (end = pending.indexOf(';')) >= 0; pending.remove(0, end + 1)) {
                        if (pending.startsWith("ping "))
                            sendAll(m_fd, "ack " + pending.mid(5, end - 5) + ";\r\n");
                    }
                }
                if (std::chrono::steady_clock::now() >= next) {
                    sendAll(m_fd, "chatter " + QByteArray::number(++said) + "\r\n");
                    next += std::chrono::milliseconds(kChatterMs);
                }
            }
        });
    }

private:
    int m_fd;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

// Rivals on a thread of their own: every 50 ms one from a new loopback address, which
// reads the refusal to its end and leaves.
class Rivals
{
public:
    explicit Rivals(quint16 port) : m_port(port) {}
    ~Rivals()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    void start()
    {
        m_thread = std::thread([this] {
            for (quint32 host = 2; !m_stop; ++host) {
                const int fd = connectFrom((127u << 24) | (host % 0xFFFF + 2), m_port);
                if (fd >= 0) {
                    char buffer[256];
                    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
                    }
                    ::close(fd);
                    ++count;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(kRivalMs));
            }
        });
    }

    std::atomic<int> count{0};

private:
    quint16 m_port;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The numbers N of the answers "ack N;" in a text.
QList<int> answersIn(const QByteArray& text)
{
    QList<int> numbers;
    for (qsizetype at = text.indexOf("ack "); at >= 0; at = text.indexOf("ack ", at + 4)) {
        const qsizetype end = text.indexOf(';', at);
        if (end > at)
            numbers << text.mid(at + 4, end - at - 4).toInt();
    }
    return numbers;
}

// Passes entries on to the window's log and notes when each answer is in it.
class AnswerWatch : public ChatLog
{
public:
    explicit AnswerWatch(ChatLog& target) : m_target(target) {}
    void AppendEntry(const QByteArray& entry, EntryOrigin origin) override
    {
        m_target.AppendEntry(entry, origin);
        for (const int n : answersIn(entry))
            shownNs.insert(n, nowNs());
    }

    QHash<int, qint64> shownNs;

private:
    ChatLog& m_target;
};

struct Result
{
    std::vector<double> reactedMs; // Send until the event loop sees the answer arrive
    std::vector<double> shownMs;   // Send until the answer is in the log
    double stallMs = 0;
    int rivals = 0;
    int lookups = 0;
    int lost = 0;
};

Result run(int pings, int delayMs)
{
    ShownChatWindow shown;
    AnswerWatch log(shown.log());
    LoginSettings settings;
    DelayedNameLookups names(delayMs); // outlives the session that uses it
    ChatSession session(settings, log, shown.desktop, shown.timestamps);
    session.server.setNameLookups(names);
    session.StartRole();
    const quint16 port = session.server.tcpServer.listeningPort();

    Result r;
    ChattingClient client(port);
    if (!client.connected() || !spinUntil([&] { return session.server.peer().bPeerOnline; }, kTimeoutMs))
        return r;
    auto* socket = session.server.peer().peerSocket->findChild<QTcpSocket*>();
    QHash<int, qint64> reactedNs;
    QObject::connect(socket, &QTcpSocket::readyRead, [&] {
        // Looked at, not taken: the program reads the bytes itself.
        for (const int n : answersIn(socket->peek(socket->bytesAvailable()))) {
            if (!reactedNs.contains(n))
                reactedNs.insert(n, nowNs());
        }
    });
    client.start();
    Rivals rivals(port);
    rivals.start();
    StallMeter stalls;
    stalls.start();

    // One ping at a time, the next once the answer has arrived (not waiting for it to
    // be shown), so that both runs take about as long and meet as many rivals.
    QHash<int, qint64> sentNs;
    for (int i = 0; i < kWarmUp + pings; ++i) {
        sentNs.insert(i, nowNs());
        session.Send("ping " + QByteArray::number(i) + ';');
        spinUntil([&] { return reactedNs.contains(i); }, kTimeoutMs);
        spinUntil([] { return false; }, kPauseMs);
    }
    stalls.stop();
    spinUntil([&] { return log.shownNs.size() >= kWarmUp + pings; }, kTimeoutMs);
    for (int i = kWarmUp; i < kWarmUp + pings; ++i) {
        if (!reactedNs.contains(i) || !log.shownNs.contains(i)) {
            ++r.lost;
            continue;
        }
        r.reactedMs.push_back(nsToMs(reactedNs.value(i) - sentNs.value(i)));
        r.shownMs.push_back(nsToMs(log.shownNs.value(i) - sentNs.value(i)));
    }
    r.stallMs = stalls.longestStallMs();
    r.rivals = rivals.count;
    r.lookups = names.lookups;
    session.server.tcpServer.setActive(false);
    return r;
}

QString describe(const std::vector<double>& ms)
{
    return QStringLiteral("p99 %1 (median %2)").arg(fmtMs(percentile(ms, 99)), fmtMs(median(ms)));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("pings"), QStringLiteral("Round trips per run."), QStringLiteral("n")});
    parser.addOption(
        {QStringLiteral("delay"), QStringLiteral("Milliseconds per lookup."), QStringLiteral("ms")});
    parser.process(app);
    const int pings =
        parser.isSet(QStringLiteral("pings")) ? parser.value(QStringLiteral("pings")).toInt() : 200;
    const int delay =
        parser.isSet(QStringLiteral("delay")) ? parser.value(QStringLiteral("delay")).toInt() : 100;

    std::fprintf(stderr, "names: %d round trips, lookups of %d ms against instant ones\n", pings, delay);
    const Result slow = run(pings, delay);
    const Result instant = run(pings, 0);
    for (const auto& [name, r] : {std::pair{"slow", &slow}, std::pair{"instant", &instant}}) {
        std::fprintf(stderr,
                     "  %s: reacted %s, shown %s, longest stall %.1f ms, %d rivals, %d lookups, %d lost\n",
                     name, qPrintable(describe(r->reactedMs)), qPrintable(describe(r->shownMs)), r->stallMs,
                     r->rivals, r->lookups, r->lost);
    }
    if (slow.reactedMs.empty() || instant.reactedMs.empty())
        return 1;
    const double ratio = percentile(slow.reactedMs, 99) / percentile(instant.reactedMs, 99);
    // At once, for a person: within one frame of a 60 Hz screen.
    printRow(QStringLiteral("Send round trip while messages arrive, lookups of %1 ms, p99").arg(delay),
             QStringLiteral("%1; stall %2").arg(describe(slow.reactedMs), fmtMs(slow.stallMs)),
             QStringLiteral("%1; stall %2 (instant lookups)")
                 .arg(describe(instant.reactedMs), fmtMs(instant.stallMs)),
             fmtRatio(ratio), QStringLiteral("p99 ≤ 16 ms"),
             metText(slow.lost == 0 && percentile(slow.reactedMs, 99) <= 16));
    // The answer's entry waits behind the rivals' entries while their names are on their
    // way: at most a reverse and a forward lookup.
    printRow(QStringLiteral("  the answer shown in the log, p99"), describe(slow.shownMs),
             describe(instant.shownMs) + QStringLiteral(" (instant lookups)"),
             fmtRatio(percentile(slow.shownMs, 99) / percentile(instant.shownMs, 99)),
             QStringLiteral("report"), QStringLiteral("-"));
    return 0;
}
