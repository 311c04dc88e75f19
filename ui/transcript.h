#pragma once

#include "chat/chatlog.h"
#include "platform/transcriptfile.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class ChatLogView;
class QPlainTextEdit;
struct LoginSettings;

// What inserting `inserted` at the end of the log adds to the log's plain text
// (QPlainTextEdit::toPlainText): every line break the box makes of it (CR LF, a lone CR
// or LF, the Unicode line and paragraph separators) as one LF, and a no-break space as
// a space.
QString plainLogText(QString inserted);

// Keeps a transcript of the chat log, while it is switched on: the file's first line
// says what it is, the rest is the log's text exactly as shown, as UTF-8 with LF line
// ends. Switched on in the middle of a run, it writes what the log already shows
// first. Clear empties the window, not the transcript. One file per run: switched off
// and on again, it goes on in the same file with what was shown meanwhile.
//
// Each text goes to the file's writing thread when the event loop turns after it
// reached the log, before it is painted, and from there straight to the kernel: a
// crash loses only what a disk that stalls has not taken yet. The file is synced to
// the disk after each line the program writes itself (arrivals, departures and the
// like), two seconds after text was written at the latest, when the transcript stops
// and at the end. When the file cannot be written, one message box says so, the chat goes on and
// the transcript is off until it is switched on again.
class Transcript : public QObject
{
    Q_OBJECT

public:
    Transcript(ChatLogView& log, const QPlainTextEdit& box, const LoginSettings& settings);
    ~Transcript() override;

    // Where transcripts go when no folder is given:
    // $XDG_DATA_HOME/vexlo-chat/transcripts (~/.local/share/vexlo-chat/transcripts).
    static QString defaultFolder();

    QString folder() const { return m_folder; }
    // Where the next file goes (the present one, if on, is kept until the transcript
    // stops). Relative folders are taken from the current folder.
    void setFolder(const QString& folder);

    bool isOn() const { return m_on; }
    void start();
    void stop();

    // The file, once it has been opened; empty before.
    QString path() const { return m_path; }
    TranscriptFile& file() { return m_file; }

    // Tests set the clock that names the file.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

signals:
    // The transcript was switched on or off, by a command or by a failure.
    void switched(bool on);

private:
    void inserted(const QString& text);
    void cleared();
    void entryShown(const QByteArray& entry, EntryOrigin origin);
    void write(const QString& text);
    void failed(const QString& path, const QString& reason);

    QByteArray firstLine(const QDateTime& start) const;
    QString fileName(const QDateTime& start) const;

    const QPlainTextEdit& m_box;
    const LoginSettings& m_settings;
    TranscriptFile m_file;
    QString m_folder = defaultFolder();
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTime(); };
    bool m_on = false;
    QString m_name;          // of the run's file, from its first start on
    QByteArray m_heading;    // the run's first line
    QString m_fileFolder;    // of the latest start
    QString m_path;          // as the file reports it, once open
    bool m_lineStart = true; // what was written since the start ends with a line break
    // What the file holds of the log's text since the last Clear, in characters, when
    // it holds all of it from the start; -1 when it does not (the log was cleared while
    // the transcript was off, or a write failed).
    qsizetype m_recorded = -1;
    QTimer m_syncLater; // syncs what was written a while ago
};
