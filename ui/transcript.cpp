#include "ui/transcript.h"

#include "chat/loginsettings.h"
#include "platform/desktopservices.h"
#include "platform/messageboxes.h"
#include "ui/chatlogview.h"

#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <algorithm>

namespace {

// Text written is synced to the disk this long after it was written, at the latest.
constexpr int kSyncDelayMs = 2000;

// The box's text document keeps the characters below as they are inserted, except
// these: line breaks become paragraph ends, and QTextDocument::toPlainText gives a
// paragraph end, a line separator and the frame marks as LF, a no-break space as a
// space.
bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case QChar::ParagraphSeparator:
    case QChar::LineSeparator:
    case 0xFDD0: // QTextBeginningOfFrame
    case 0xFDD1: // QTextEndOfFrame
        return true;
    default:
        return false;
    }
}

// A name typed in the dialog, on one line.
QString oneLine(QString text)
{
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || isLineBreak(c))
            c = u' ';
    }
    return text;
}

} // namespace

QString plainLogText(QString inserted)
{
    // Most text has nothing to change: it is not copied then.
    if (std::none_of(inserted.cbegin(), inserted.cend(), [](QChar c) {
            return c == u'\r' || c == QChar::Nbsp || (c != u'\n' && isLineBreak(c));
        }))
        return inserted;
    qsizetype out = 0;
    for (qsizetype in = 0; in < inserted.size(); ++in) {
        QChar c = inserted.at(in);
        if (c == u'\r' && in + 1 < inserted.size() && inserted.at(in + 1) == u'\n')
            ++in; // CR LF is one line break
        if (isLineBreak(c))
            c = u'\n';
        else if (c == QChar::Nbsp)
            c = u' ';
        inserted[out++] = c;
    }
    inserted.truncate(out);
    return inserted;
}

Transcript::Transcript(ChatLogView& log, const QPlainTextEdit& box, const LoginSettings& settings)
    : m_box(box), m_settings(settings)
{
    connect(&log, &ChatLogView::textInserted, this, &Transcript::inserted);
    connect(&log, &ChatLogView::cleared, this, &Transcript::cleared);
    connect(&log, &ChatLogView::entryShown, this, &Transcript::entryShown);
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
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/vexlo-chat/transcripts");
}

void Transcript::setFolder(const QString& folder)
{
    m_folder = QFileInfo(folder).absoluteFilePath();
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
        m_lineStart = true;
    }
    m_file.open(m_folder, m_name, m_heading); // goes on at the start of a line
    m_on = true;
    m_lineStart = true;
    // What the log shows already, or, when the file has the log's beginning from an
    // earlier start, what was shown since.
    write(m_box.toPlainText().mid(m_recorded));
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

void Transcript::write(const QString& text)
{
    if (text.isEmpty())
        return;
    m_file.append(text.toUtf8());
    m_recorded += text.size();
    m_lineStart = text.endsWith(u'\n');
    if (!m_syncLater.isActive())
        m_syncLater.start();
}

void Transcript::inserted(const QString& text)
{
    if (m_on)
        write(plainLogText(text));
}

void Transcript::cleared()
{
    // The transcript keeps what was shown; what comes next starts on a line of its own.
    if (m_on && !m_lineStart) {
        m_file.append("\n");
        m_lineStart = true;
    }
    m_recorded = 0;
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
