#include "ui/logtext.h"

#include <QTest>

// The log box's text on its own: the rows a long line is drawn in, what leaves once the
// text is past its bound, and the notice that takes its place.
class TestLogText : public QObject
{
    Q_OBJECT

private slots:
    void rowsDoNotDependOnHowTheTextCame_data();
    void rowsDoNotDependOnHowTheTextCame();
    void theOldestLeaveFromALineStart_data();
    void theOldestLeaveFromALineStart();
};

namespace {

struct Rows
{
    QList<qsizetype> starts;
    QList<bool> startLines;
    bool operator==(const Rows&) const = default;
};

Rows rowsOf(const LogText& text)
{
    Rows rows;
    for (qsizetype row = 0; row < text.rowCount(); ++row) {
        rows.starts << text.rowStart(row);
        rows.startLines << text.rowStartsLine(row);
    }
    return rows;
}

} // namespace

void TestLogText::rowsDoNotDependOnHowTheTextCame_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("piece");

    const qsizetype row = LogText::kRowCharacters;
    const QString longLine = QString(2 * row + 100, u'长') + u'\n' + QString(row, u'x') + u'\n';
    QTest::newRow("a long line, at once") << longLine << qsizetype(0);
    QTest::newRow("a long line, a character at a time") << longLine << qsizetype(1);
    QTest::newRow("a long line, in pieces across the rows") << longLine << row - 7;
    QTest::newRow("a row exactly full, then more") << QString(row, u'y') + QStringLiteral("z\n") << row;
    QTest::newRow("line breaks only") << QString(1000, u'\n') << qsizetype(3);
}

void TestLogText::rowsDoNotDependOnHowTheTextCame()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, piece);
    LogText atOnce;
    atOnce.append(text, EntryOrigin::Message);
    LogText inPieces;
    for (qsizetype at = 0; at < text.size(); at += piece ? piece : text.size())
        inPieces.append(QStringView(text).mid(at, piece ? piece : text.size()), EntryOrigin::Message);

    QCOMPARE(rowsOf(inPieces), rowsOf(atOnce));
    QCOMPARE(inPieces.text(), text);
    QCOMPARE(inPieces.lineCount(), text.count(u'\n') + 1);
    // Every row holds at most a row's characters; one that goes on with its line
    // follows a full row.
    for (qsizetype row = 0; row < atOnce.rowCount(); ++row) {
        QVERIFY(atOnce.rowEnd(row) - atOnce.rowStart(row) <= LogText::kRowCharacters);
        if (!atOnce.rowStartsLine(row))
            QCOMPARE(atOnce.rowStart(row) - atOnce.rowStart(row - 1), LogText::kRowCharacters);
    }
    // A long line is one line, whichever of its rows is asked about.
    const qsizetype last = atOnce.rowCount() - 1;
    for (qsizetype row = 0; row <= last; ++row) {
        const auto [start, end] = atOnce.lineAround(atOnce.rowStart(row));
        QVERIFY(start == 0 || atOnce.at(start - 1) == u'\n');
        QVERIFY(end == atOnce.size() || atOnce.at(end) == u'\n');
    }
}

void TestLogText::theOldestLeaveFromALineStart_data()
{
    QTest::addColumn<bool>("cutShort"); // the first entry was cut short by a zero byte

    QTest::newRow("entries that end their lines") << false;
    QTest::newRow("an entry cut short, the next on its line") << true;
}

void TestLogText::theOldestLeaveFromALineStart()
{
    QFETCH(bool, cutShort);
    LogText text;
    // Entries as the log appends them: a program line, a message of half the bound's
    // lines (whose last line a zero byte may have cut short), then two blocks of less:
    // the first two are to leave, from the start of the line of the first block.
    text.startUnit();
    text.append(QStringLiteral("first\n"), EntryOrigin::Program);
    text.startUnit();
    text.append(QString(LogText::kMostLines / 2, u'\n') + (cutShort ? QStringLiteral("cut") : QStringLiteral("end\n")),
                EntryOrigin::Message);
    const QString lines(LogText::kMostLines / 3, u'\n');
    for (int i = 0; i < 2; ++i) {
        text.startUnit();
        // After an entry cut short, the next starts with the line break that ends it.
        text.append(QStringLiteral("%1[T] header %2:\n").arg(cutShort && i == 0 ? u"\n" : u"").arg(i),
                    EntryOrigin::Program);
        text.append(QStringLiteral("body %1").arg(i) + lines, EntryOrigin::Message);
    }
    QVERIFY(text.overBound());

    const qsizetype end = text.dropEnd();
    QVERIFY(end > 0 && text.at(end - 1) == u'\n');
    const QString kept = text.text(end, text.size());
    QVERIFY2(kept.startsWith(QStringLiteral("[T] header 0:")), qPrintable(kept.left(20)));
    const QString notice = QStringLiteral("notice\n");
    QCOMPARE(text.dropOldest(end, notice), end);
    QCOMPARE(text.text(), notice + kept);
    QVERIFY(!text.overBound());
    QCOMPARE(text.lineCount(), kept.count(u'\n') + 2);
    QCOMPARE(text.originAt(0), EntryOrigin::Program);
    QCOMPARE(text.originAt(notice.size()), EntryOrigin::Program);
    QCOMPARE(text.originAt(text.text().indexOf(u"body")), EntryOrigin::Message);

    // More leave later: the notice stays one line at the top, never the newest entry.
    for (int i = 2; i < 8; ++i) {
        text.startUnit();
        text.append(QStringLiteral("[T] header %1:\n").arg(i), EntryOrigin::Program);
        text.append(QStringLiteral("body %1").arg(i) + lines, EntryOrigin::Message);
        if (text.overBound())
            text.dropOldest(text.dropEnd(), notice);
    }
    QVERIFY(text.text().startsWith(notice + QStringLiteral("[T] header ")));
    QCOMPARE(text.text().count(notice), 1);
    QVERIFY(text.text().contains(QStringLiteral("body 7")));
    QCOMPARE(rowsOf(text).starts.first(), 0);
}

QTEST_APPLESS_MAIN(TestLogText)
#include "tst_logtext.moc"
