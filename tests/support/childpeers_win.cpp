#include "support/childpeers.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <cstring>

namespace childpeers {
namespace {

// Beside the test: tests/killable_peer.exe (support/killablepeer_main.cpp).
QString killablePeerProgram()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("killable_peer.exe"));
}

QString readingArgument(Reading reading)
{
    return reading == Reading::Everything ? QStringLiteral("read") : QStringLiteral("ignore");
}

} // namespace

struct KillablePeer::Process
{
    QProcess process;
};

KillablePeer::KillablePeer() : m_process(std::make_unique<Process>()) {}

KillablePeer::KillablePeer(KillablePeer&& other) noexcept
    : m_process(std::move(other.m_process)), m_port(other.m_port)
{
}

KillablePeer::~KillablePeer()
{
    kill();
}

KillablePeer KillablePeer::client(quint16 port, const QByteArray& words, Reading reading)
{
    KillablePeer peer;
    peer.m_process->process.start(killablePeerProgram(),
                                  {QStringLiteral("client"), QString::number(port), readingArgument(reading),
                                   QString::fromLatin1(words.toHex())});
    // Connected once it says so.
    if (!peer.m_process->process.waitForReadyRead(10'000))
        peer.kill();
    return peer;
}

KillablePeer KillablePeer::server(const QByteArray& words, Reading reading)
{
    KillablePeer peer;
    QProcess& process = peer.m_process->process;
    process.start(killablePeerProgram(),
                  {QStringLiteral("server"), QStringLiteral("0"), readingArgument(reading),
                   QString::fromLatin1(words.toHex())});
    // It says the port it listens on.
    while (process.waitForReadyRead(10'000) && !process.canReadLine()) {
    }
    peer.m_port = quint16(process.readLine().trimmed().toUInt());
    if (peer.m_port == 0)
        peer.kill();
    return peer;
}

bool KillablePeer::isRunning() const
{
    return m_process && m_process->process.state() == QProcess::Running;
}

void KillablePeer::kill()
{
    if (!isRunning())
        return;
    // TerminateProcess: the system closes the socket as a crash would.
    m_process->process.kill();
    m_process->process.waitForFinished(10'000);
}

// In a process of its own, as on Linux: away from the test's event loop and sockets.
struct Flood::Run
{
    QProcess process;
};

Flood::Flood(quint16 port, int rivals, int window, RivalManner manner, bool holdOn, const QByteArray& refusal)
    : m_flood(port, rivals, window, manner, holdOn, refusal), m_run(std::make_unique<Run>())
{
}

Flood::~Flood()
{
    if (m_run->process.state() != QProcess::NotRunning) {
        m_run->process.kill();
        m_run->process.waitForFinished(10'000);
    }
}

bool Flood::start()
{
    m_run->process.start(killablePeerProgram(), QStringList{QStringLiteral("flood")} + m_flood.arguments());
    return m_run->process.waitForStarted(10'000);
}

bool Flood::finished()
{
    if (m_run->process.state() != QProcess::NotRunning)
        return false;
    const QByteArray said = QByteArray::fromHex(m_run->process.readAllStandardOutput());
    if (said.size() == qsizetype(sizeof report))
        std::memcpy(&report, said.constData(), sizeof report);
    else
        report.unfinished = m_flood.rivals(); // the process died without a word
    return true;
}

} // namespace childpeers
