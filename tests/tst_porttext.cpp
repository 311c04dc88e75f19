/*
 * Checks how typed port text becomes an int, and what error it raises when it can't. One table of
 * inputs goes through parsePortText, whose result holds a value only for accepted text; a second,
 * of rejected inputs, goes through portTextToInt, which must throw a ConversionError quoting the
 * text. Qt Test runs each check once per row of the `_data` slot that shares its name, so the
 * column names and types there must match the QFETCH lines.
 */
#include "chat/errors.h"
#include "chat/porttext.h"

#include <QTest>

class TestPortText : public QObject
{
    Q_OBJECT

private slots:
    void parsesTheFormsPeopleType_data();
    void parsesTheFormsPeopleType();
    void badTextRaisesTheConversionMessage_data();
    void badTextRaisesTheConversionMessage();
};

void TestPortText::parsesTheFormsPeopleType_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    QTest::newRow("default port") << "10000" << true << 10000;
    // Spaces are skipped in front only: the same digits with a space behind them, or a tab before
    // them, are rejected.
    QTest::newRow("two leading spaces") << "  10000" << true << 10000;
    QTest::newRow("trailing space") << "10000 " << false << 0;
    QTest::newRow("leading tab is not a space") << "\t10000" << false << 0;
    QTest::newRow("plus sign") << "+80" << true << 80;
    QTest::newRow("minus one") << "-1" << true << -1;
    QTest::newRow("zero") << "0" << true << 0;
    QTest::newRow("minus zero") << "-0" << true << 0;
    // Parsing applies the limits of int, not those of a port, so 65536 and -1 both count as valid
    // here.
    QTest::newRow("above the port range") << "65536" << true << 65536;
    QTest::newRow("int max") << "2147483647" << true << 2147483647;
    QTest::newRow("int max plus one") << "2147483648" << false << 0;
    QTest::newRow("int min") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("int min minus one") << "-2147483649" << false << 0;
    // A leading zero doesn't mean octal: the result is 10, not 8.
    QTest::newRow("leading zeros") << "010" << true << 10;
    QTest::newRow("many leading zeros before int max") << "000000000002147483647" << true << 2147483647;
    QTest::newRow("dollar hex") << "$2710" << true << 10000;
    QTest::newRow("x hex") << "x2710" << true << 10000;
    QTest::newRow("X hex") << "X2710" << true << 10000;
    QTest::newRow("0x hex") << "0x2710" << true << 10000;
    QTest::newRow("0X hex lower digits") << "0Xabcd" << true << 0xabcd;
    QTest::newRow("hex with leading spaces") << "  $10" << true << 16;
    // Eight hex digits fill all 32 bits and are read as two's complement, so $FFFFFFFF gives -1
    // and $80000000 the lowest int.
    QTest::newRow("hex eight F is minus one") << "$FFFFFFFF" << true << -1;
    QTest::newRow("hex int max") << "$7FFFFFFF" << true << 2147483647;
    QTest::newRow("hex int min") << "$80000000" << true << int(-2147483647 - 1);
    // Ten digits, but only FF is significant; the limit of eight counts from the first non-zero
    // digit, which is why $100000000 fails.
    QTest::newRow("hex leading zeros do not count") << "$00000000FF" << true << 255;
    QTest::newRow("hex nine digits") << "$100000000" << false << 0;
    QTest::newRow("sign before hex") << "-$10" << false << 0;
    QTest::newRow("plus before hex") << "+$10" << false << 0;
    QTest::newRow("exponent") << "1e3" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("spaces only") << "   " << false << 0;
    QTest::newRow("lone minus") << "-" << false << 0;
    QTest::newRow("lone plus") << "+" << false << 0;
    QTest::newRow("lone dollar") << "$" << false << 0;
    QTest::newRow("lone 0x") << "0x" << false << 0;
    QTest::newRow("bad hex digit") << "$12G" << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
    // Unicode classes these as decimal digits too, so a check like QChar::isDigit would wrongly
    // let them through.
    QTest::newRow("full-width digits") << QStringLiteral("１００００") << false << 0;
    QTest::newRow("arabic-indic digits") << QStringLiteral("١٠") << false << 0;
}

void TestPortText::parsesTheFormsPeopleType()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);

    const auto parsed = parsePortText(text);
    QCOMPARE(parsed.has_value(), valid);
    // Rejected rows carry 0 only to fill the column; there is no result to compare it with.
    if (valid)
        QCOMPARE(*parsed, value);
}

void TestPortText::badTextRaisesTheConversionMessage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    QTest::newRow("letters") << "abc"
                             << "'abc' is not a valid integer value";
    QTest::newRow("empty") << ""
                           << "'' is not a valid integer value";
    QTest::newRow("chinese kept as typed")
        << QStringLiteral("端口") << QStringLiteral("'端口' is not a valid integer value");
    // The trailing space makes this invalid, and the message must quote both spaces untrimmed.
    QTest::newRow("spaces kept as typed") << " 1 "
                                          << "' 1 ' is not a valid integer value";
}

void TestPortText::badTextRaisesTheConversionMessage()
{
    QFETCH(QString, text);
    QFETCH(QString, message);

    try {
        portTextToInt(text);
        // Reached only if nothing was thrown; without it, accepting bad text would pass unnoticed.
        QFAIL("no error raised");
    } catch (const ConversionError& error) {
        QCOMPARE(error.message(), message);
    }
}

QTEST_APPLESS_MAIN(TestPortText)
#include "tst_porttext.moc"
