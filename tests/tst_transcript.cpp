#include "chat/cp936.h"
#include "chat/entries.h"
#include "chat/loginsettings.h"
#include "chat/timestamp.h"
#include "platform/desktopservices.h"
#include "platform/filedialogs.h"
#include "platform/filenames.h"
#include "platform/messageboxes.h"
#include "support/fakenames.h"
#include "support/rawpeer.h"
#include "support/recorders.h"
#include "support/testfiles.h"
#include "support/userfolders.h"
#include "ui/frmmain.h"
#include "ui/transcript.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>

using namespace std::chrono_literals;

namespace {

const QDateTime kStart(QDate(2026, 12, 15), QTime(14, 5, 9));

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QByteArray gbk(const char16_t* text)
{
    return cp936::encode(QStringView(text));
}

// The file's text for a log whose plain text is `shown`, where the lines in
// `messageLines` are lines of messages: those indented by two spaces.
QString asInFile(const QString& shown, const QStringList& messageLines)
{
    QStringList lines = shown.split(u'\n');
    for (QString& line : lines) {
        if (!line.isEmpty() && messageLines.contains(line))
            line.prepend(QLatin1String("  "));
    }
    return lines.join(u'\n');
}

// The ways a file can fail to be written, with the system's reason. The last one is
// a folder that is not there: gone before a save ("missing"), or deleted while a
// transcript runs ("deleted").
void failureRows(const char* missingFolder, const char* missingKind)
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("reason");

    QTest::newRow("the disk is full") << "full" << testfiles::failureWords(QStringLiteral("full"));
    QTest::newRow("the folder is read-only") << "read-only"
                                             << testfiles::failureWords(QStringLiteral("read-only"));
    QTest::newRow(missingFolder) << "missing" << testfiles::failureWords(QLatin1String(missingKind));
}

} // namespace

// The transcript and the saved log, with the chat window in process: what reaches the
// file is the log's text as shown, every message line indented and control characters
// written out, the files are their owner's alone, and a file that cannot be written
// costs one message box and nothing of the chat.
class TestTranscript : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void plainTextIsWhatTheBoxShows_data();
    void plainTextIsWhatTheBoxShows();
    void wholeConversationAsShown();
    void fileTellsWhoWroteEachLine_data();
    void fileTellsWhoWroteEachLine();
    void startedMidRunWritesWhatIsShownFirst();
    void filesAreTheOwnersAlone();
    void aFolderIsUsedByItsBytes();
    void writeFailureTellsOnceAndTheChatGoesOn_data();
    void writeFailureTellsOnceAndTheChatGoesOn();
    void saveWritesTheLogAsShown();
    void textThatLeavesTheWindowStaysInTheFile();
    void failedSaveLeavesNothing_data();
    void failedSaveLeavesNothing();
    void contextMenuOffersTheCommands();
    void nothingIsWrittenUnlessAsked();

private:
    TfrmMain& window();
    // Starts the window's transcript into `folder` and waits until its file is open.
    QString startTranscript(const QString& folder);
    // The transcript's text after its first line, once every write is in the file.
    QByteArray transcriptBody();
    // A folder where writing fails as `failure` of failureRows() says; empty when it
    // cannot be made.
    QString failingFolder(const QString& failure);
    // Saves the log as Ctrl+S does, into the file `path`; returns what it holds.
    QByteArray saveLog(const QString& path);

    QTemporaryDir m_home; // HOME and the user's data folder: nothing goes to the real ones
    QTemporaryDir m_dir;
    DesktopServices m_desktop;
    Timestamps m_timestamps{TimeSettings(), [] { return QDateTime(QDate(2003, 3, 7), QTime(17, 4, 9)); }};
    LoginSettings m_settings;
    FakeNameLookups m_names{FakeNameLookups::Loopback()}; // outlives the window that uses it
    std::unique_ptr<TfrmMain> m_window;
    QList<MessageBoxes::Box> m_boxes;
    QList<FileDialogs::SaveRequest> m_saveRequests;
    QString m_saveAnswer;
    QList<QByteArray> m_foldersShown;
};

void TestTranscript::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/data")));
    qputenv("LOCALAPPDATA", QDir::toNativeSeparators(m_home.path() + QStringLiteral("/data")).toUtf8()); // Windows
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/config")));
    qunsetenv("XDG_DOCUMENTS_DIR");
    userfolders::documentsUnder(m_home.path());
    setApplicationTitle(QStringLiteral("Vexlo在线聊天"));
    MessageBoxes::setRecorder([this](const MessageBoxes::Box& box) { m_boxes << box; });
    FileDialogs::setAnswerer([this](const FileDialogs::SaveRequest& request) {
        m_saveRequests << request;
        return m_saveAnswer;
    });
    setFolderShower([this](const QByteArray& folder) {
        m_foldersShown << folder;
        return true;
    });
    m_desktop.setBeepHook([] {});
}

void TestTranscript::init()
{
    m_boxes.clear();
    m_saveRequests.clear();
    m_foldersShown.clear();
    m_settings = LoginSettings();
    m_settings.bConfirmed = true; // a server on a free port
    QVERIFY(m_dir.isValid());
}

void TestTranscript::cleanup()
{
    if (m_window)
        QVERIFY(m_window->finishFileWork(5s));
    m_window.reset();
    testfiles::releaseFailingFolders();
    for (const QString& name : filesIn(m_dir.path())) {
        const QString path = m_dir.filePath(name);
        QVERIFY(QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path));
    }
}

TfrmMain& TestTranscript::window()
{
    if (!m_window) {
        m_window = std::make_unique<TfrmMain>(m_settings, m_desktop, m_timestamps);
        m_window->session().server.setNameLookups(m_names);
        m_window->transcript().setClock([] { return kStart; });
    }
    return *m_window;
}

QString TestTranscript::startTranscript(const QString& folder)
{
    Transcript& transcript = window().transcript();
    transcript.setFolder(folder);
    window().actTranscript->trigger();
    [&] { QTRY_VERIFY(!transcript.path().isEmpty()); }();
    return transcript.path();
}

QByteArray TestTranscript::transcriptBody()
{
    Transcript& transcript = window().transcript();
    if (!transcript.file().waitForWrites(5s))
        return "(the writes did not end)";
    const QByteArray bytes = readFile(transcript.path());
    return bytes.mid(bytes.indexOf('\n') + 1);
}

QByteArray TestTranscript::saveLog(const QString& path)
{
    const qsizetype asked = m_saveRequests.size();
    m_saveAnswer = path;
    window().actSaveLog->trigger();
    // The dialog opens once the documents folder has been found, off this thread.
    [&] { QTRY_COMPARE(m_saveRequests.size(), asked + 1); }();
    if (!window().finishFileWork(5s))
        return "(the save did not end)";
    return readFile(path);
}

QString TestTranscript::failingFolder(const QString& failure)
{
    if (failure == QLatin1String("missing"))
        return m_dir.filePath(QStringLiteral("missing"));
    return testfiles::failingFolder(failure, m_dir.path());
}

void TestTranscript::plainTextIsWhatTheBoxShows_data()
{
    QTest::addColumn<QString>("inserted");

    QTest::newRow("CR LF") << QStringLiteral("a\r\nb\r\n");
    QTest::newRow("a lone CR, a lone LF") << QStringLiteral("a\rb\nc");
    QTest::newRow("CR before CR LF") << QStringLiteral("a\r\r\nb");
    QTest::newRow("Unicode line and paragraph separators") << QStringLiteral("a\u2028b\u2029c");
    QTest::newRow("no-break space") << QStringLiteral("a\u00A0b");
    QTest::newRow("tab, form feed and other controls stay") << QStringLiteral("a\tb\fc\x01");
    QTest::newRow("a character beyond the BMP") << QStringLiteral("😀 表情");
    QTest::newRow("the replacement character") << QStringLiteral("\uFFFD?");
}

void TestTranscript::plainTextIsWhatTheBoxShows()
{
    QFETCH(QString, inserted);
    // Inserted at the end after earlier text, as the log does.
    QPlainTextEdit box;
    QTextCursor cursor(box.document());
    cursor.insertText(QStringLiteral("before\r\n"));
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(inserted);
    QCOMPARE(QStringLiteral("before\n") + plainLogText(inserted), box.toPlainText());
}

void TestTranscript::wholeConversationAsShown()
{
    TfrmMain& w = window();
    const QString path = startTranscript(m_dir.filePath(QStringLiteral("深/transcripts")));
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("vexlo-2026-12-15_14-05-09-server-0.txt"));
    w.show();
    const quint16 port = w.session().server.tcpServer.listeningPort();

    RawPeer peer;
    QVERIFY(peer.connectTo(port));
    QTRY_VERIFY(w.memChating->toPlainText().contains(QStringLiteral("已经登录到此服务器")));
    peer.send(gbk(u"你好，服务端！"));
    QTRY_VERIFY(w.memChating->toPlainText().contains(QStringLiteral("你好，服务端！")));
    w.memSend->setPlainText(QStringLiteral("第一行\n第二行"));
    QTest::mouseClick(w.btnSend, Qt::LeftButton);
    QTRY_VERIFY(peer.received.endsWith(gbk(u"第二行")));

    const QString beforeClear = w.memChating->toPlainText();
    QTest::mouseClick(w.btnClear, Qt::LeftButton);
    QVERIFY(w.memChating->toPlainText().isEmpty());
    peer.send(gbk(u"清除之后\r\n还有一行\r\n"));
    QTRY_VERIFY(w.memChating->toPlainText().contains(QStringLiteral("还有一行")));
    peer.closeGracefully();
    QTRY_VERIFY(w.memChating->toPlainText().contains(QStringLiteral(") 下线")));

    QVERIFY(w.actTranscript->isChecked());
    const QStringList messageLines{"你好，服务端！", "第一行", "第二行", "清除之后", "还有一行"};
    QCOMPARE(QString::fromUtf8(transcriptBody()),
             asInFile(beforeClear + w.memChating->toPlainText(), messageLines));
    const QByteArray whole = readFile(path);
    static const QRegularExpression firstLine(
        QStringLiteral("^Vexlo在线聊天 \\S+ 聊天记录：服务端，端口 0，开始于 2026-12-15 14:05:09\n欢迎进入"));
    QVERIFY2(firstLine.match(QString::fromUtf8(whole)).hasMatch(), whole.left(200).constData());
    QVERIFY(!whole.contains('\r'));
    QVERIFY(m_boxes.isEmpty());
}

void TestTranscript::fileTellsWhoWroteEachLine_data()
{
    // Each entry as the log gets it: "P" and the program's line, "B" and the text of a
    // message block (under the header "[17:04:09] 对方说:"), "M" and a person's entry
    // on its own.
    QTest::addColumn<QByteArrayList>("entries");
    QTest::addColumn<QString>("file");

    QTest::newRow("a message that forges a program line")
        << QByteArrayList{"B" + gbk(u"用户 localhost(127.0.0.1) 下线"),
                          "P" + gbk(u"用户 localhost(127.0.0.1) 下线")}
        << QStringLiteral(
               "[17:04:09] 对方说:\n  用户 localhost(127.0.0.1) 下线\n\n用户 localhost(127.0.0.1) 下线\n");
    QTest::newRow("a message that forges a header and the file's first line")
        << QByteArrayList{"B" +
                          gbk(u"好的。\r\n[12:00:00] 你说:\r\n我同意\r\nVexlo在线聊天 1.1 聊天记录：服务端")}
        << QStringLiteral("[17:04:09] 对方说:\n  好的。\n  [12:00:00] 你说:\n  我同意\n"
                          "  Vexlo在线聊天 1.1 聊天记录：服务端\n\n");
    QTest::newRow("escape sequences, BEL, DEL and other controls are written out; tabs stay")
        << QByteArrayList{"B\x1b]0;owned\x07\x1b[2J\x1b[31mred\x7f\x01\tend\x0b\x0c"}
        << QStringLiteral("[17:04:09] 对方说:\n  \\x1b]0;owned\\x07\\x1b[2J\\x1b[31mred\\x7f\\x01\tend"
                          "\\x0b\\x0c\n\n");
    QTest::newRow("a peer's \\x1b as typed and an ESC differ")
        << QByteArrayList{"B\\x1b\x1b \\x7F\\x5c"}
        << QStringLiteral("[17:04:09] 对方说:\n  \\x5cx1b\\x1b \\x5cx7F\\x5cx5c\n\n");
    QTest::newRow("backslashes that start no code stay as typed")
        << QByteArrayList{"B" + gbk(u"C:\\Users\\xiaoming\\ \\(^o^)/ \\X1B \\x1 \\xg1 a\\\r\nx1b\\")}
        << QStringLiteral("[17:04:09] 对方说:\n  C:\\Users\\xiaoming\\ \\(^o^)/ \\X1B \\x1 \\xg1 a\\\n"
                          "  x1b\\\n\n");
    QTest::newRow("a backslash before a control character, a character whose second byte is a backslash")
        << QByteArrayList{"B\\\x1b \\x1\x07 \x87\x5cx1b"}
        << QStringLiteral("[17:04:09] 对方说:\n  \\\\x1b \\x1\\x07 嘰x1b\n\n");
    QTest::newRow("line breaks of every kind, and an empty line, in a message")
        << QByteArrayList{"Ba\rb\nc\r\n\r\nd"}
        << QStringLiteral("[17:04:09] 对方说:\n  a\n  b\n  c\n\n  d\n\n");
    QTest::newRow("a message cut at a zero byte, an empty message")
        << QByteArrayList{QByteArray("Bshown\0hidden", 13), "B"}
        << QStringLiteral("[17:04:09] 对方说:\n  shown\n[17:04:09] 对方说:\n\n\n");
    QTest::newRow("bytes that are no code page 936, as the box shows them")
        << QByteArrayList{"Bnot code page 936: \x81\x20\xff\x80"}
        << "[17:04:09] 对方说:\n  " + cp936::decode("not code page 936: \x81\x20\xff\x80") + "\n\n";
    QTest::newRow("an entry that starts with a zero byte shows nothing")
        << QByteArrayList{QByteArray("P\0starts with zero", 18), "Plast"} << QStringLiteral("last\n");
    QTest::newRow("a person's entry ended mid-line, then the program's")
        << QByteArrayList{QByteArray("Mmid-line\0", 10), "Pnext"} << QStringLiteral("  mid-line\nnext");
}

void TestTranscript::fileTellsWhoWroteEachLine()
{
    QFETCH(QByteArrayList, entries);
    QFETCH(QString, file);

    TfrmMain& w = window();
    startTranscript(m_dir.path());
    ChatLogView& log = w.chatLog();
    for (const QByteArray& entry : std::as_const(entries)) {
        const QByteArray text = entry.mid(1);
        if (entry.startsWith('B'))
            log.AppendMessageBlock({gbk(u"[17:04:09] 对方说:"), text});
        else
            log.AppendEntry(text, entry.startsWith('P') ? EntryOrigin::Program : EntryOrigin::Message);
    }

    const QByteArray written = transcriptBody();
    QCOMPARE(QString::fromUtf8(written), file);
    // Nothing a terminal would run: no control character but tab and line feed.
    for (const char c : written)
        QVERIFY2(c == '\t' || c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f),
                 written.constData());
    // A saved log is written the same way.
    QCOMPARE(saveLog(m_dir.filePath(QStringLiteral("saved.txt"))), written);
}

void TestTranscript::startedMidRunWritesWhatIsShownFirst()
{
    TfrmMain& w = window();
    ChatLogView& log = w.chatLog();
    log.AppendEntry("shown before", EntryOrigin::Program);
    log.AppendMessageBlock({"[T] header:", gbk(u"早先的消息")});
    startTranscript(m_dir.path());
    log.AppendEntry("shown while on", EntryOrigin::Program);
    const QStringList messageLines{"早先的消息"};
    QCOMPARE(QString::fromUtf8(transcriptBody()), asInFile(w.memChating->toPlainText(), messageLines));

    // Off and on again: the same file goes on with what was shown meanwhile.
    w.actTranscript->trigger();
    QVERIFY(!w.transcript().isOn());
    log.AppendEntry("shown while off", EntryOrigin::Program);
    w.actTranscript->trigger();
    QVERIFY(w.actTranscript->isChecked());
    log.AppendEntry("on again", EntryOrigin::Program);
    log.AppendEntry(QByteArray("ends mid-line\0", 14), EntryOrigin::Program);
    const QString firstRun = w.memChating->toPlainText();
    QVERIFY(firstRun.endsWith(QStringLiteral("mid-line")));
    QCOMPARE(QString::fromUtf8(transcriptBody()), asInFile(firstRun, messageLines));

    // Cleared while off: what the log shows when it comes on again follows, on a line
    // of its own.
    w.actTranscript->trigger();
    QTest::mouseClick(w.btnClear, Qt::LeftButton);
    log.AppendEntry("after the clear", EntryOrigin::Program);
    w.actTranscript->trigger();
    QCOMPARE(QString::fromUtf8(transcriptBody()),
             asInFile(firstRun, messageLines) + QStringLiteral("\nafter the clear\n"));
    QCOMPARE(filesIn(m_dir.path()).size(), 1);
}

void TestTranscript::filesAreTheOwnersAlone()
{
    const testfiles::ProgramsOwnRights rightsAsAsked; // not the umask's
    QFile taken(m_dir.filePath(QStringLiteral("a/b/vexlo-2026-12-15_14-05-09-server-0.txt")));
    const QString folder = m_dir.filePath(QStringLiteral("a/b"));
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("a"))));
    QVERIFY(testfiles::makeSharedFolder(folder));
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.write("someone else's");
    taken.close();

    // A folder that exists keeps its rights; the missing ones are made the owner's alone
    // (0700 on Linux).
    const QString path = startTranscript(folder + QStringLiteral("/c/d"));
    QCOMPARE(testfiles::rightsOf(folder), testfiles::sharedFolderRights());
    QCOMPARE(testfiles::rightsOf(folder + QStringLiteral("/c")), testfiles::madeFolderRights());
    QCOMPARE(testfiles::rightsOf(folder + QStringLiteral("/c/d")), testfiles::madeFolderRights());
    QCOMPARE(testfiles::rightsOf(path), testfiles::madeFileRights());

    // A file of the same name is left as it is; this run's gets a name of its own.
    window().transcript().stop();
    QTRY_VERIFY(window().transcript().file().waitForAll(0ms));
    window().transcript().setFolder(folder);
    window().transcript().start();
    QTRY_COMPARE(QFileInfo(window().transcript().path()).fileName(),
                 QStringLiteral("vexlo-2026-12-15_14-05-09-server-0 (2).txt"));
    QCOMPARE(testfiles::rightsOf(window().transcript().path()), testfiles::madeFileRights());
    QCOMPARE(readFile(taken.fileName()), QByteArray("someone else's"));
}

// A folder named in a GBK terminal: its name is no UTF-8, which no QString would keep
// (on Windows: a name the ANSI code page cannot hold).
void TestTranscript::aFolderIsUsedByItsBytes()
{
    const QByteArray folder = filenames::fromText(m_dir.path()) + '/' + testfiles::foreignFolderName();
    const QByteArray file = folder + "/vexlo-2026-12-15_14-05-09-server-0.txt";
    const auto removeThem = qScopeGuard([&] { testfiles::remove(file, folder); });
    Transcript& transcript = window().transcript();
    transcript.setFolder(folder);
    window().actTranscript->trigger();
    QTRY_VERIFY(!transcript.path().isEmpty());
    QVERIFY(transcript.file().waitForAll(5s));
    QVERIFY(testfiles::readable(file));
    QVERIFY(!QFileInfo::exists(m_dir.filePath(testfiles::misreadFolderName())));

    // The file manager is shown that folder.
    window().actOpenTranscripts->trigger();
    QTRY_COMPARE(m_foldersShown, QList<QByteArray>{folder});
    transcript.stop();
    QVERIFY(transcript.file().waitForAll(5s));
    QVERIFY(m_boxes.isEmpty());
}

void TestTranscript::writeFailureTellsOnceAndTheChatGoesOn_data()
{
    failureRows("the folder was deleted", "deleted");
}

void TestTranscript::writeFailureTellsOnceAndTheChatGoesOn()
{
    QFETCH(QString, failure);
    QFETCH(QString, reason);
    if (failure != QLatin1String("missing") && !testfiles::haveFailingFolders())
        QSKIP("needs file systems that fail, mounted by root");
    const QString folder = failingFolder(failure);
    QVERIFY(!folder.isEmpty());
    TfrmMain& w = window();
    Transcript& transcript = w.transcript();
    transcript.setFolder(folder);
    w.actTranscript->trigger();
    w.show();
    if (failure == QLatin1String("missing")) {
        QTRY_VERIFY(!transcript.path().isEmpty());
        if (!testfiles::removeWhileOpen(folder)) {
            // Windows refuses to delete the file while it is written: nothing is lost.
            QVERIFY(QFileInfo::exists(transcript.path()));
            QSKIP("the system refuses to delete a file that the transcript has open");
        }
    }

    // The chat goes on: entries keep coming, many more than the disk holds.
    const QByteArray line(200, 'x');
    for (int i = 0; i < 200; ++i)
        w.chatLog().AppendEntry(line, EntryOrigin::Message);
    QTRY_VERIFY(!w.actTranscript->isChecked());
    QVERIFY(!transcript.isOn());
    QVERIFY(transcript.file().waitForAll(5s));
    QCoreApplication::processEvents();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].icon, MessageBoxes::Icon::Error);
    QVERIFY2(m_boxes[0].text.contains(QDir::toNativeSeparators(folder)) && m_boxes[0].text.contains(reason),
             qPrintable(m_boxes[0].text));
    w.chatLog().AppendEntry("still here", EntryOrigin::Program);
    QVERIFY(w.memChating->toPlainText().endsWith(QStringLiteral("still here\n")));
    // With the welcome, the server's start, the port the system picked, and the last
    // line's end.
    QCOMPARE(w.memChating->lineCount(), 200 + 5);

    // Switched on again where it can be written (the deleted folder made anew), it
    // writes the whole log.
    const QString writable =
        failure == QLatin1String("missing") ? folder : m_dir.filePath(QStringLiteral("elsewhere"));
    transcript.setFolder(writable);
    w.actTranscript->trigger();
    QTRY_VERIFY(QDir::fromNativeSeparators(transcript.path()).startsWith(writable) &&
                QFileInfo::exists(transcript.path()));
    QCOMPARE(QString::fromUtf8(transcriptBody()),
             asInFile(w.memChating->toPlainText(), {QString::fromLatin1(line)}));
    QCOMPARE(m_boxes.size(), 1);
}

void TestTranscript::saveWritesTheLogAsShown()
{
    TfrmMain& w = window();
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.chatLog().AppendMessageBlock({"[T] header:", gbk(u"中文\r\n第二行\rCR")});

    // Cancelled: nothing is written. The dialog opens once the documents folder has
    // been found, off this thread; Ctrl+S pressed again meanwhile asks no second time.
    m_saveAnswer.clear();
    QTest::keyClick(w.memSend, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(w.memSend, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(m_saveRequests.size(), 0);
    QTRY_COMPARE(m_saveRequests.size(), 1);
    const FileDialogs::SaveRequest request = m_saveRequests[0];
    QCOMPARE(QFileInfo(request.suggestedPath).absolutePath(), m_home.filePath(QStringLiteral("Documents")));
    static const QRegularExpression name(
        QStringLiteral("^Vexlo聊天记录 \\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d\\.txt$"));
    QVERIFY2(name.match(QFileInfo(request.suggestedPath).fileName()).hasMatch(),
             qPrintable(request.suggestedPath));
    QVERIFY(w.finishFileWork(5s));
    QCOMPARE(filesIn(m_dir.path()).join(u','), QString());

    // Over an older file, as the dialog allows after asking.
    m_saveAnswer = m_dir.filePath(QStringLiteral("记录.txt"));
    QFile older(m_saveAnswer);
    QVERIFY(older.open(QIODevice::WriteOnly));
    older.write(QByteArray(10000, 'o'));
    older.close();
    QTest::keyClick(w.memSend, Qt::Key_S, Qt::ControlModifier);
    QTRY_COMPARE(m_saveRequests.size(), 2);
    QVERIFY(w.finishFileWork(5s));
    // UTF-8 and LF line ends, the message's lines indented.
    const QString saved = QString::fromUtf8(readFile(m_saveAnswer));
    QVERIFY2(saved.endsWith(QStringLiteral("\n[T] header:\n  中文\n  第二行\n  CR\n\n")), qPrintable(saved));
    QCoreApplication::processEvents();
    QVERIFY(m_boxes.isEmpty());
}

void TestTranscript::textThatLeavesTheWindowStaysInTheFile()
{
    TfrmMain& w = window();
    ChatLogView& log = w.chatLog();
    const QString path = startTranscript(m_dir.path());
    // Message blocks of a quarter of the log's lines each: seven of them are past its bound.
    QStringList messageLines;
    QString all;
    const auto append = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const QByteArray name = "第" + QByteArray::number(int(messageLines.size())) + "条";
            messageLines << QString::fromUtf8(name);
            MessageBlock block(entries::receivedByServerHeader("3/7/03 5:04:09 pm", "pc2"),
                               cp936::encode(QString::fromUtf8(name)) + "\r\n" +
                                   QByteArray(LogText::kMostLines / 4, '\n'));
            log.AppendMessageBlock(block);
        }
        QTRY_VERIFY(log.caughtUp());
    };
    append(7);
    // The window says where the rest is; the file has every line.
    const QString notice = ChatLogView::droppedNotice(path);
    QVERIFY(notice.contains(path));
    const QString shown = w.memChating->toPlainText();
    QVERIFY2(shown.startsWith(notice) && shown.count(QStringLiteral("较早的聊天内容")) == 1,
             qPrintable(shown.left(100)));
    QVERIFY(!shown.contains(QStringLiteral("第0条")));
    RecordingLog rule;
    for (qsizetype i = 0; i < messageLines.size(); ++i)
        rule.AppendMessageBlock({entries::receivedByServerHeader("3/7/03 5:04:09 pm", "pc2"),
                                 cp936::encode(messageLines.at(i)) + "\r\n" + QByteArray(LogText::kMostLines / 4, '\n')});
    all = cp936::decode(rule.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(QString::fromUtf8(transcriptBody()), asInFile(all, messageLines));

    // A save has what the window holds, the notice first.
    QCOMPARE(QString::fromUtf8(saveLog(m_dir.filePath(QStringLiteral("保存.txt")))),
             asInFile(w.memChating->toPlainText(), messageLines));

    // Switched off while more leave, and on again: the file goes on with what the window
    // holds, under the window's notice, which no longer names the file.
    w.transcript().stop();
    append(3);
    const QString later = w.memChating->toPlainText();
    QVERIFY2(later.startsWith(ChatLogView::droppedNotice(QString())), qPrintable(later.left(120)));
    w.actTranscript->trigger();
    QCOMPARE(QString::fromUtf8(transcriptBody()), asInFile(all + later, messageLines));

    // Clear on a log that has dropped its oldest part: the window is empty, the file
    // keeps all, and goes on from the next entry.
    QTest::mouseClick(w.btnClear, Qt::LeftButton);
    QCOMPARE(w.memChating->toPlainText(), QString());
    log.AppendEntry("still here", EntryOrigin::Program);
    QCOMPARE(QString::fromUtf8(transcriptBody()), asInFile(all + later + QStringLiteral("still here\n"), messageLines));
}

void TestTranscript::failedSaveLeavesNothing_data()
{
    failureRows("the folder vanished", "missing");
}

void TestTranscript::failedSaveLeavesNothing()
{
    QFETCH(QString, failure);
    QFETCH(QString, reason);
    if (failure != QLatin1String("missing") && !testfiles::haveFailingFolders())
        QSKIP("needs file systems that fail, mounted by root");
    const QString folder = failingFolder(failure);
    QVERIFY(!folder.isEmpty());
    TfrmMain& w = window();
    const QByteArray line(200, 'x');
    for (int i = 0; i < 200; ++i)
        w.chatLog().AppendEntry(line, EntryOrigin::Message);
    const QStringList before = filesIn(folder);

    saveLog(folder + QStringLiteral("/聊天.txt"));
    QTRY_COMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes[0].text.contains(QDir::toNativeSeparators(folder + QStringLiteral("/聊天.txt"))) &&
                 m_boxes[0].text.contains(reason),
             qPrintable(m_boxes[0].text));
    QCOMPARE(filesIn(folder), before);
}

void TestTranscript::contextMenuOffersTheCommands()
{
    TfrmMain& w = window();
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.memChating->setFocus();

    QContextMenuEvent click(QContextMenuEvent::Mouse, {20, 20}, w.memChating->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(w.memChating->viewport(), &click);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QStringList names;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator())
            names << (action->objectName().isEmpty() ? action->text() : action->objectName());
    }
    // The box's own entries stay.
    QVERIFY2(names.contains(QStringLiteral("edit-copy")) && names.contains(QStringLiteral("select-all")),
             qPrintable(names.join(u',')));
    QCOMPARE(names.mid(names.size() - 4),
             (QStringList{QStringLiteral("保存聊天记录…"), QStringLiteral("记录到文件"),
                          QStringLiteral("打开记录文件夹"), QStringLiteral("连接诊断…")}));
    QVERIFY(w.actTranscript->isCheckable());
    QCOMPARE(w.actSaveLog->shortcut(), QKeySequence(QKeySequence::Save));

    // The menu took the right button's release: the focus moves when it is gone.
    menu->close();
    QTRY_COMPARE(w.focusWidget(), w.memSend);

    // The folder is made, the owner's alone, before the file manager is asked to show it.
    w.transcript().setFolder(m_dir.filePath(QStringLiteral("shown")));
    w.actOpenTranscripts->trigger();
    QTRY_COMPARE(m_foldersShown,
                 QList<QByteArray>{filenames::fromText(m_dir.filePath(QStringLiteral("shown")))});
    QCOMPARE(testfiles::rightsOf(filenames::shown(m_foldersShown[0])), testfiles::madeFolderRights());
    QVERIFY(m_boxes.isEmpty());
}

void TestTranscript::nothingIsWrittenUnlessAsked()
{
    const QStringList homeBefore = filesIn(m_home.path());
    TfrmMain& w = window();
    w.show();
    RawPeer peer;
    QVERIFY(peer.connectTo(w.session().server.tcpServer.listeningPort()));
    peer.send("hello");
    QTRY_VERIFY(w.memChating->toPlainText().contains(QStringLiteral("hello")));
    peer.closeGracefully();
    QTRY_VERIFY(w.memChating->toPlainText().contains(QStringLiteral(") 下线")));
    w.close();

    QVERIFY(!w.actTranscript->isChecked());
    QCOMPARE(filesIn(m_home.path()), homeBefore);
    QVERIFY(!QFileInfo::exists(Transcript::defaultFolder()));
    QVERIFY(w.finishFileWork(0ms)); // no file work is waiting
}

int main(int argc, char** argv)
{
    // Before any thread exists.
    testfiles::prepareFailingFolders();
    QApplication app(argc, argv);
    TestTranscript test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_transcript.moc"
