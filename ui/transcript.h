#pragma once

#include "chat/chatlog.h"
#include "platform/transcriptfile.h"
#include "ui/logfiletext.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class ChatLogView;
class ChatLogEdit;
struct LoginSettings;

// Keeps a transcript of the chat log, while it is switched on: the file's first line
// says what it is, the rest is the log's text as shown, as UTF-8 with LF line ends,
// every line of a message indented and control characters written out (see
// LogFileText). Switched on in the middle of a run, it writes what the log already
// shows first. Clear empties the window, not the transcript. One file per run:
// switched off and on again, it goes on in the same file with what was shown meanwhile.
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
    Transcript(ChatLogView& log, const ChatLogEdit& box, const LoginSettings& settings);
    ~Transcript() override;

    // Where transcripts go when no folder is given: vexlo-chat/transcripts in the user's
    // data folder, $XDG_DATA_HOME (~/.local/share) on Linux, %LOCALAPPDATA% on Windows.
    static QString defaultFolder();

    // The folder as the file system names it (bytes, see platform/filenames.h), and as
    // it is shown.
    const QByteArray& nativeFolder() const { return m_folder; }
    QString folder() const;
    // Where the next file goes (the present one, if on, is kept until the transcript
    // stops). Relative folders are taken from the current folder. A folder typed on the
    // command line is given as typed, in bytes.
    void setFolder(const QByteArray& folder);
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
    void inserted(const QString& text, EntryOrigin origin);
    void cleared();
    void oldestDropped(qsizetype removed, qsizetype added);
    void entryShown(const QByteArray& entry, EntryOrigin origin);
    // Writes `bytes`, the file's text for `characters` more of the log's plain text.
    void write(const QByteArray& bytes, qsizetype characters);
    void failed(const QString& path, const QString& reason);

    QByteArray firstLine(const QDateTime& start) const;
    QString fileName(const QDateTime& start) const;

    const ChatLogEdit& m_box;
    const LoginSettings& m_settings;
    TranscriptFile m_file;
    QByteArray m_folder;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTime(); };
    bool m_on = false;
    QString m_name;          // of the run's file, from its first start on
    QByteArray m_heading;    // the run's first line
    QByteArray m_fileFolder; // of the latest start
    QString m_path;          // as the file reports it, once open
    LogFileText m_fileText;  // what was written since the start, as the file has it
    // How much of the log's text since the last Clear the file holds, in characters: a
    // start writes the rest. 0 after a Clear, and after a failed write (what the file
    // holds is not known then: the whole log goes in again). When the log's oldest text
    // leaves, it counts from the notice that stands in its place.
    qsizetype m_recorded = 0;
    QTimer m_syncLater; // syncs what was written a while ago
};
