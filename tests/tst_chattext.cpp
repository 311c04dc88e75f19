/*
 * Compares chat text with the exact bytes expected in code page 936. Most tables give readable
 * text on one side and what the code makes of it on the other; entries and timestamps come out of
 * the code as encoded bytes, and timestamps are decoded again for comparison. The joining of
 * entries is checked through a RecordingLog that is fed a whole sequence, because each entry's
 * line break depends on how the log ended before it. The tests need neither an event loop nor an
 * application object.
 */
#include "chat/chatlog.h"
#include "chat/cp936.h"
#include "chat/entries.h"
#include "chat/errors.h"
#include "chat/timestamp.h"
#include "support/recorders.h"

#include <QTest>

// Chat text as bytes: the code page 936 helpers, every log entry, the way entries are
// joined into the log, the header timestamp and the error display's text rule.
class TestChatText : public QObject
{
    Q_OBJECT

private slots:
    void encodesAndDecodesCodePage936_data();
    void encodesAndDecodesCodePage936();
    void keepsSplitCharactersWhole_data();
    void keepsSplitCharactersWhole();

    void entriesAreExactBytes_data();
    void entriesAreExactBytes();
    void appendRuleJoinsEntries_data();
    void appendRuleJoinsEntries();

    void timestampFollowsTheSettings_data();
    void timestampFollowsTheSettings();
    void timestampIsCappedAt256Bytes();
    void timestampSettingsFromLocales_data();
    void timestampSettingsFromLocales();

    void errorTextGetsAFullStop_data();
    void errorTextGetsAFullStop();
};

void TestChatText::encodesAndDecodesCodePage936_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("ascii") << "hello" << QByteArray("hello");
    QTest::newRow("chinese") << QStringLiteral("你好") << QByteArray::fromHex("c4e3bac3");
    QTest::newRow("full-width comma and ideographic stop")
        << QStringLiteral("，。") << QByteArray::fromHex("a3aca1a3");
    QTest::newRow("line break") << "a\r\nb" << QByteArray("a\r\nb");
    // One byte, unlike in GB18030, where the euro sign is a2e3, so a codec for that related
    // encoding would fail here.
    QTest::newRow("euro sign is 0x80") << QStringLiteral("€") << QByteArray::fromHex("80");
}

void TestChatText::encodesAndDecodesCodePage936()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    // Asked first, so that a system without the converter fails here and not with puzzling
    // differences below.
    QVERIFY(cp936::available());
    // Each row is checked in both directions, so the text must survive the way there and back.
    QCOMPARE(cp936::encode(text), bytes);
    QCOMPARE(cp936::decode(bytes), text);
}

void TestChatText::keepsSplitCharactersWhole_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("joined");

    const QByteArray ni = QByteArray::fromHex("c4e3");
    const QByteArray hao = QByteArray::fromHex("bac3");
    QTest::newRow("whole characters pass") << QList<QByteArray>{ni + hao} << QList<QByteArray>{ni + hao};
    // The chunks are 61 c4 and e3 ba c3. The c4 is held back, so the first result is "a" and the
    // second starts with the completed c4 e3.
    QTest::newRow("split after the lead byte")
        << QList<QByteArray>{"a" + ni.left(1), ni.mid(1) + hao} << QList<QByteArray>{"a", ni + hao};
    // A chunk still gives a result, an empty one, when its only byte is held back.
    QTest::newRow("chunk of a lone lead byte")
        << QList<QByteArray>{ni.left(1), ni.mid(1)} << QList<QByteArray>{"", ni};
    // e3 completes the first character although it could also begin one, so bytes have to be
    // paired from the front. The last c4 is then a new lead byte, and it stays held because no
    // chunk follows.
    QTest::newRow("trail byte that is also a lead byte")
        << QList<QByteArray>{ni + "\xc4"} << QList<QByteArray>{ni};
    // A line feed cannot be a trail byte, so the lead byte before it is passed on as it is and the
    // line break survives.
    QTest::newRow("lead byte followed by a line break stands alone")
        << QList<QByteArray>{QByteArray("\xc4\n", 2)} << QList<QByteArray>{QByteArray("\xc4\n", 2)};
    // Lead bytes run from 0x81 to 0xfe. These two lie just outside, so the 0xff is not held back
    // even at the end of a chunk.
    QTest::newRow("0x80 and 0xff are single bytes")
        << QList<QByteArray>{QByteArray("\x80\xff", 2)} << QList<QByteArray>{QByteArray("\x80\xff", 2)};
}

void TestChatText::keepsSplitCharactersWhole()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, joined);

    // One joiner for all chunks of a row: it carries the held byte from one call to the next, so
    // the chunks must be given in order.
    cp936::StreamJoiner joiner;
    QList<QByteArray> out;
    for (const QByteArray& chunk : chunks)
        out << joiner.take(chunk);
    QCOMPARE(out, joined);
}

void TestChatText::entriesAreExactBytes_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray yonghu = QByteArray::fromHex("d3c3bba720"); // "用户 "
    // Fixed wording is given as hex, so that it does not depend on the encoder that other rows use
    // to build what they expect.
    QTest::newRow("welcome") << entries::welcome()
                             << QByteArray::fromHex("bbb6d3adbdf8c8eb205665786c6fd4dacfdfc1c4ccec2032303033");
    QTest::newRow("server started")
        << entries::serverStarted()
        << QByteArray::fromHex(
               "b7fecef1b6cbd2d1beadc6f4b6afa3acd5fdd4dab5c8b4fdbfcdbba7b6cbb5c4c1acbdd32e2e2e");
    QTest::newRow("refusal text")
        << entries::refusalText()
        << QByteArray::fromHex(
               "c1acbdd3caa7b0dca1a3b8c3b7fecef1b6cbd5fdd4dacab9d3c3d6d0a1a3c7ebb8fcb8c4b7fecef1b6cbc3fb"
               "b3c6bbf2b6cbbfdabac5a1a3");
    QTest::newRow("no client online")
        << entries::noClientOnline()
        << QByteArray::fromHex("c3bbd3d0bfcdbba7b6cbd4dacfdfa3accedeb7a8b7a2cbcdcffbcfa2");
    QTest::newRow("admitted") << entries::clientAdmitted("pc1", "10.0.0.5")
                              << yonghu + "pc1(10.0.0.5) " + cp936::encode(u"已经登录到此服务器");
    // Without a host name the parenthesis follows the prefix directly; nothing is put in its
    // place.
    QTest::newRow("admitted without host name")
        << entries::clientAdmitted("", "10.0.0.5")
        << yonghu + "(10.0.0.5) " + cp936::encode(u"已经登录到此服务器");
    QTest::newRow("refused") << entries::clientRefused("pc2", "10.0.0.6")
                             << yonghu + "pc2(10.0.0.6) " +
                                    QByteArray::fromHex("b5c7c2bca3acd2f2b7fecef1b6cbd2d1b4e6d4da"
                                                        "c1acbdd3a3acb9cac1eec6e4cfc2cfdfa1a3");
    QTest::newRow("gone") << entries::clientGone("pc1", "10.0.0.5")
                          << yonghu + "pc1(10.0.0.5) " + cp936::encode(u"下线");
    QTest::newRow("server header") << entries::receivedByServerHeader("3/7/03 5:04:09 pm", "pc1")
                                   << "[3/7/03 5:04:09 pm] " + cp936::encode(u"从") + " pc1 " +
                                          cp936::encode(u"发来消息") + ":";
    // An empty name leaves the spaces on both sides of it, hence two in a row.
    QTest::newRow("server header without host name")
        << entries::receivedByServerHeader("3/7/03", "")
        << "[3/7/03] " + cp936::encode(u"从") + "  " + cp936::encode(u"发来消息") + ":";
    QTest::newRow("client header") << entries::receivedByClientHeader("3/7/03")
                                   << "[3/7/03] " + cp936::encode(u"从 服务端 发来消息") + ":";
    QTest::newRow("own header") << entries::ownMessageHeader("3/7/03")
                                << "[3/7/03] " + cp936::encode(u"你说") + ":";
}

void TestChatText::entriesAreExactBytes()
{
    QFETCH(QByteArray, entry);
    QFETCH(QByteArray, bytes);
    // Compared as spaced hex, so that a failure shows readable bytes.
    QCOMPARE(entry.toHex(' '), bytes.toHex(' '));
}

// The rows together give the rule. If the log is empty or ends in CR LF, the entry is added with
// CR LF after it; otherwise CR LF goes before the entry and none after. What follows a zero byte
// is dropped, the entry's own line end included.
void TestChatText::appendRuleJoinsEntries_data()
{
    QTest::addColumn<QList<QByteArray>>("appended");
    QTest::addColumn<QByteArray>("log");

    using L = QList<QByteArray>;
    QTest::newRow("entries end with CR LF") << L{"a", "b"} << QByteArray("a\r\nb\r\n");
    QTest::newRow("empty entry is an empty line") << L{"a", ""} << QByteArray("a\r\n\r\n");
    QTest::newRow("block with empty body") << L{"h", "", ""} << QByteArray("h\r\n\r\n\r\n");
    QTest::newRow("body with CR LF") << L{"h", "x\r\ny", ""} << QByteArray("h\r\nx\r\ny\r\n\r\n");
    // The body brings one line break, its entry end adds another, and the empty entry a third.
    QTest::newRow("body ending in CR LF") << L{"h", "x\r\n", ""} << QByteArray("h\r\nx\r\n\r\n\r\n");
    // The log stands at "ab" without a line end. The empty entry then supplies just the missing CR
    // LF, and "next" is added in the usual way.
    QTest::newRow("zero byte mid-body cuts it and its line end")
        << L{"h", QByteArray("ab\0cd", 5), "", "next"} << QByteArray("h\r\nab\r\nnext\r\n");
    // Nothing of the cut entry remains, and the log still ends in the line break after "h". The
    // empty entry therefore adds a line of its own.
    QTest::newRow("zero byte at the start leaves only the block's empty line")
        << L{"h", QByteArray("\0cd", 3), "", "next"} << QByteArray("h\r\n\r\nnext\r\n");
    // Since the break went before "c", there is none after it.
    QTest::newRow("entry after a cut one starts a new line")
        << L{QByteArray("ab\0", 3), "c"} << QByteArray("ab\r\nc");
    // A lone CR does not count as a line end, so a full CR LF follows it.
    QTest::newRow("cut right after a CR still needs a line break")
        << L{QByteArray("ab\r\0", 4), "c"} << QByteArray("ab\r\r\nc");
}

void TestChatText::appendRuleJoinsEntries()
{
    QFETCH(QList<QByteArray>, appended);
    QFETCH(QByteArray, log);

    // One recorder takes the whole row, since how an entry is joined depends on what the earlier
    // ones left.
    RecordingLog recorder;
    for (const QByteArray& entry : appended)
        recorder.AppendEntry(entry, EntryOrigin::Message);
    QCOMPARE(recorder.text, log);
}

namespace {

// The am and pm texts keep their defaults, which must not show up with a 24-hour clock. The
// leading zero makes 7 o'clock 07.
TimeSettings twentyFourHour()
{
    TimeSettings s;
    s.shortDateFormat = QStringLiteral("yyyy/M/d");
    s.clock24 = true;
    s.leadingZero = true;
    return s;
}

// Stays with the default 12-hour clock and no leading zero, so 17:04:09 becomes 5:04:09 with the
// pm text in front.
TimeSettings designatorFirst()
{
    TimeSettings s;
    s.shortDateFormat = QStringLiteral("yyyy-MM-dd");
    s.amText = QStringLiteral("上午");
    s.pmText = QStringLiteral("下午");
    s.designatorBefore = true;
    return s;
}

} // namespace

void TestChatText::timestampFollowsTheSettings_data()
{
    QTest::addColumn<TimeSettings>("settings");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("text");

    const QDate day(2003, 3, 7);
    QTest::newRow("defaults afternoon")
        << TimeSettings() << QDateTime(day, QTime(17, 4, 9)) << "3/7/03 5:04:09 pm";
    QTest::newRow("defaults morning")
        << TimeSettings() << QDateTime(day, QTime(9, 0, 1)) << "3/7/03 9:00:01 am";
    // On the 12-hour clock hour 0 is written as 12 am, and hour 12 as 12 pm in the next row.
    QTest::newRow("defaults half past midnight")
        << TimeSettings() << QDateTime(day, QTime(0, 30, 0)) << "3/7/03 12:30:00 am";
    QTest::newRow("defaults noon") << TimeSettings() << QDateTime(day, QTime(12, 0, 0))
                                   << "3/7/03 12:00:00 pm";
    // At exactly 0:00:00 the time is left out together with the space before it. Half a minute
    // past would show it again, but 999 milliseconds, as in the next row, do not.
    QTest::newRow("midnight is the date alone")
        << TimeSettings() << QDateTime(day, QTime(0, 0, 0)) << "3/7/03";
    QTest::newRow("milliseconds do not count at midnight")
        << TimeSettings() << QDateTime(day, QTime(0, 0, 0, 999)) << "3/7/03";
    QTest::newRow("24-hour with leading zero")
        << twentyFourHour() << QDateTime(day, QTime(7, 4, 9)) << "2003/3/7 07:04:09";
    QTest::newRow("24-hour evening") << twentyFourHour() << QDateTime(day, QTime(17, 4, 9))
                                     << "2003/3/7 17:04:09";
    QTest::newRow("designator before the time")
        << designatorFirst() << QDateTime(day, QTime(17, 4, 9)) << QStringLiteral("2003-03-07 下午 5:04:09");
    TimeSettings dots = twentyFourHour();
    dots.timeSeparator = u'.';
    QTest::newRow("own time separator") << dots << QDateTime(day, QTime(7, 4, 9)) << "2003/3/7 07.04.09";
}

void TestChatText::timestampFollowsTheSettings()
{
    QFETCH(TimeSettings, settings);
    QFETCH(QDateTime, moment);
    QFETCH(QString, text);
    QCOMPARE(cp936::decode(TimestampText(moment, settings)), text);
}

void TestChatText::timestampIsCappedAt256Bytes()
{
    TimeSettings settings;
    // 200 characters of two bytes each make 400 bytes from the date alone. The cap of 256 leaves
    // 128 whole characters and nothing of the time.
    settings.shortDateFormat = QStringLiteral("'%1'").arg(QString(200, u'日'));
    const QByteArray text = TimestampText(QDateTime(QDate(2003, 3, 7), QTime(1, 2, 3)), settings);
    QCOMPARE(text.size(), 256);
    QCOMPARE(text, cp936::encode(QString(128, u'日')));
}

void TestChatText::timestampSettingsFromLocales_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("text");

    const QString noon = QStringLiteral("%1");
    // An afternoon moment shows the clock in use, 17 or 5, and where the day period stands. Apart
    // from the C locale, the expected texts rest on the locale data built into Qt, not on the
    // settings of the machine, and may shift when Qt updates that data.
    QTest::newRow("C locale gives the defaults") << QLocale::c() << "3/7/03 5:04:09 pm";
    QTest::newRow("US English") << QLocale(QLocale::English, QLocale::UnitedStates) << "3/7/03 5:04:09 PM";
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << "07.03.03 17:04:09";
    QTest::newRow("Simplified Chinese") << QLocale(QLocale::Chinese, QLocale::China) << "2003/3/7 17:04:09";
    QTest::newRow("Traditional Chinese, day period first")
        << QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan)
        << QStringLiteral("2003/3/7 下午 5:04:09");
}

void TestChatText::timestampSettingsFromLocales()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, text);
    const QDateTime moment(QDate(2003, 3, 7), QTime(17, 4, 9));
    QCOMPARE(cp936::decode(TimestampText(moment, TimeSettings::fromLocale(locale))), text);
}

// The last character alone decides: a full stop is added after a letter or digit, and other
// endings stay as they are.
void TestChatText::errorTextGetsAFullStop_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    QTest::newRow("letter") << "'abc' is not a valid integer value"
                            << "'abc' is not a valid integer value.";
    QTest::newRow("digit") << "Asynchronous socket error 111"
                           << "Asynchronous socket error 111.";
    // A Chinese character counts as a letter, and what is added is the ASCII full stop, not the
    // ideographic one.
    QTest::newRow("chinese") << QStringLiteral("端口") << QStringLiteral("端口.");
    QTest::newRow("apostrophe") << "on API 'bind'"
                                << "on API 'bind'";
    QTest::newRow("full stop") << "done."
                               << "done.";
    // The trailing space is neither trimmed nor looked past.
    QTest::newRow("space") << "done "
                           << "done ";
    QTest::newRow("exclamation") << "done!"
                                 << "done!";
    QTest::newRow("closing parenthesis") << "(x)"
                                         << "(x)";
    QTest::newRow("hyphen") << "x-"
                            << "x-";
    // There is no last character to look at, and no lone full stop may appear.
    QTest::newRow("empty") << ""
                           << "";
}

void TestChatText::errorTextGetsAFullStop()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(errorDisplayText(message), shown);
}

QTEST_APPLESS_MAIN(TestChatText)
#include "tst_chattext.moc"
