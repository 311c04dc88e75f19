#include "ui/transcript.h"

#include "chat/loginsettings.h"
#include "platform/desktopservices.h"
#include "platform/filenames.h"
#include "platform/messageboxes.h"
#include "ui/chatlogview.h"

#include <QDir>
#include <algorithm>

namespace {

// Text written is synced to the disk this long after it was written, at the latest.
constexpr int kSyncDelayMs = 2000;

// A name typed in the dialog, on one line.
QString oneLine(QString text)
{
    for (QChar& c : text) {
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            c = u' ';
            break;
        default:
            break;
        }
    }
    return text;
}

} // namespace

Transcript::Transcript(ChatLogView& log, const ChatLogEdit& box, const LoginSettings& settings)
    : m_box(box), m_settings(settings), m_folder(filenames::fromText(defaultFolder()))
{
    connect(&log, &ChatLogView::textInserted, this, &Transcript::inserted);
    connect(&log, &ChatLogView::cleared, this, &Transcript::cleared);
    connect(&log, &ChatLogView::entryShown, this, &Transcript::entryShown);
    connect(&log, &ChatLogView::oldestDropped, this, &Transcript::oldestDropped);
    // Text that leaves the window is still in the file when the file has it all.
    log.whereKept = [this](qsizetype characters) {
        return m_on && m_recorded >= characters && !m_path.isEmpty() ? m_path : QString();
    };
    connect(&m_file, &TranscriptFile::opened, this, [this](const QString& path) { m_path = path; });
    connect(&m_file, &TranscriptFile::failed, this, &Transcript::failed);
    m_syncLater.setSingleShot(true);
    m_syncLater.setInterval(kSyncDelayMs);
    connect(&m_syncLater, &QTimer::timeout, &m_file, &TranscriptFile::sync);
}

Transcript::~Transcript()
{
    stop();
}

QString Transcript::defaultFolder()
{
    return filenames::userDataFolder() + QStringLiteral("/vexlo-chat/transcripts");
}

QString Transcript::folder() const
{
    return filenames::shown(m_folder);
}

void Transcript::setFolder(const QByteArray& folder)
{
    m_folder = filenames::absolute(folder);
}

void Transcript::setFolder(const QString& folder)
{
    setFolder(filenames::fromText(folder));
}

QString Transcript::fileName(const QDateTime& start) const
{
    // Sorts by time in a listing; ASCII, so any tool and any locale can name it.
    return QStringLiteral("vexlo-%1-%2-%3")
        .arg(start.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")),
             m_settings.bClientMode ? QStringLiteral("client") : QStringLiteral("server"))
        .arg(quint16(m_settings.iPort));
}

QByteArray Transcript::firstLine(const QDateTime& start) const
{
    const QString role = m_settings.bClientMode
                             ? QStringLiteral("客户端，服务端计算机 %1，端口 %2")
                                   .arg(oneLine(m_settings.sServer))
                                   .arg(quint16(m_settings.iPort))
                             : QStringLiteral("服务端，端口 %1").arg(quint16(m_settings.iPort));
    return QStringLiteral("%1 %2 聊天记录：%3，开始于 %4\n")
        .arg(applicationTitle().isEmpty() ? QStringLiteral("Vexlo在线聊天") : applicationTitle(),
             QStringLiteral(PROJECT_VERSION), role, start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
        .toUtf8();
}

void Transcript::start()
{
    if (m_on)
        return;
    if (m_name.isEmpty()) {
        const QDateTime now = m_clock();
        m_name = fileName(now);
        m_heading = firstLine(now);
    }
    if (m_folder != m_fileFolder) {
        // A new file, in another folder: it holds nothing of the log yet.
        m_fileFolder = m_folder;
        m_recorded = 0;
    }
    m_file.open(m_folder, m_name, m_heading); // goes on at the start of a line
    m_on = true;
    m_fileText.startLine();
    // What the log shows already, or, when the file has the log's beginning from an
    // earlier start, what was shown since.
    const qsizetype shown = m_box.characterCount();
    const qsizetype from = std::min(m_recorded, shown);
    m_recorded = from;
    write(m_fileText.addShown(m_box.logText(), from), shown - from);
    emit switched(true);
}

void Transcript::stop()
{
    if (!m_on)
        return;
    m_on = false;
    m_syncLater.stop();
    m_file.close();
    emit switched(false);
}

void Transcript::write(const QByteArray& bytes, qsizetype characters)
{
    m_recorded += characters;
    if (bytes.isEmpty())
        return;
    m_file.append(bytes);
    if (!m_syncLater.isActive())
        m_syncLater.start();
}

void Transcript::inserted(const QString& text, EntryOrigin origin)
{
    if (!m_on)
        return;
    const QString plain = plainLogText(text);
    write(m_fileText.add(plain, origin), plain.size());
}

void Transcript::cleared()
{
    // The transcript keeps what was shown; what comes next starts on a line of its own.
    if (m_on)
        m_file.append(m_fileText.endLine());
    m_recorded = 0;
}

void Transcript::oldestDropped(qsizetype removed, qsizetype added)
{
    // The file has the text that left, or lacks some of it: then a start writes the
    // window from its notice on.
    m_recorded = m_recorded >= removed ? m_recorded - removed + added : 0;
}

void Transcript::entryShown(const QByteArray&, EntryOrigin origin)
{
    // The program's own lines mark the turns of a conversation: a client came or went.
    if (m_on && origin == EntryOrigin::Program)
        m_file.sync();
}

void Transcript::failed(const QString& path, const QString& reason)
{
    const bool wasOn = m_on;
    m_on = false;
    m_syncLater.stop();
    m_file.close();
    // What the file holds is not known now: a new start writes the whole log again.
    m_recorded = 0;
    if (wasOn)
        emit switched(false);
    MessageBoxes::show({MessageBoxes::Icon::Error, applicationTitle(),
                        QStringLiteral("无法写入聊天记录文件“%1”：%2。\n"
                                       "记录已停止，聊天照常进行。要重新记录，请在聊天记录的右键菜单中"
                                       "选择“记录到文件”。")
                            .arg(QDir::toNativeSeparators(path), reason)});
}
