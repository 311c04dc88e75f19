// The one-line text boxes as a screen reader reads them: the program's own interface is
// the one Qt hands out, and every question about characters, words and sentences comes
// back, wherever it is asked.
#include "platform/lineeditaccessible.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QtTest>

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table
// for the slot it is named after.
class TestLineEditAccessible : public QObject
{
    Q_OBJECT

private slots:
    void everyLineEditIsOurs();
    void unitsAreFoundAnywhere_data();
    void unitsAreFoundAnywhere();
    void passwordsAndReadOnlyBoxes();
};

namespace {

// Asks through Qt's public lookup, so the installed factories decide which class comes back. Qt's
// cache owns the interface and drops it with the object: callers must not delete it, nor use it
// once the widget is gone.
QAccessibleInterface* accessibleOf(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

} // namespace

void TestLineEditAccessible::everyLineEditIsOurs()
{
    QLineEdit edit;
    QComboBox combo;
    // Only an editable combo box has an inner QLineEdit; without this, lineEdit() returns null.
    combo.setEditable(true);
    // The cast gives null for any other interface class, so a box that falls back to Qt's own
    // fails here.
    QVERIFY(dynamic_cast<LineEditAccessible*>(accessibleOf(&edit)));
    QVERIFY(dynamic_cast<LineEditAccessible*>(accessibleOf(combo.lineEdit())));
}

void TestLineEditAccessible::unitsAreFoundAnywhere_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("boundary");
    QTest::addColumn<int>("side"); // -1 before, 0 at, 1 after
    QTest::addColumn<QString>("unit");
    // A start of -1 with an empty unit means that nothing was found. The end has no column, as it
    // follows from the start and the unit's length.
    QTest::addColumn<int>("start");

    // Qt's own rules never came back from the first five.
    const int word = QAccessible::WordBoundary;
    // Offset 3 is the text's length, one past the last character. No word lies at it, yet the same
    // offset asked for the word before gives all of "pc1", 0 to 3.
    QTest::newRow("word at the end") << QStringLiteral("pc1") << 3 << word << 0 << QString() << -1;
    // The space belongs to the Chinese word here, so the unit runs from 0 to 4.
    QTest::newRow("word at a Chinese start") << QStringLiteral("服务器 pc1") << 0 << word << 0
                                             << QStringLiteral("服务器 ") << 0;
    QTest::newRow("word at a space start") << QStringLiteral(" pc1") << 0 << word << 0 << QStringLiteral(" ") << 0;
    QTest::newRow("sentence at the end") << QStringLiteral("好。") << 2 << int(QAccessible::SentenceBoundary) << 0
                                         << QString() << -1;
    QTest::newRow("word at the end of a file name") << QStringLiteral("聊天记录.txt") << 8 << word << 0 << QString()
                                                    << -1;
    QTest::newRow("word before the end") << QStringLiteral("pc1") << 3 << word << -1 << QStringLiteral("pc1") << 0;
    QTest::newRow("word in the middle") << QStringLiteral("my pc1") << 4 << word << 0 << QStringLiteral("pc1") << 3;
    // The word at 0 is "my", 0 to 2, and the space after it counts as a unit of its own, 2 to 3.
    QTest::newRow("word after") << QStringLiteral("my pc1") << 0 << word << 1 << QStringLiteral(" ") << 2;
    QTest::newRow("nothing before the start") << QStringLiteral("pc1") << 0 << word << -1 << QString() << -1;
    QTest::newRow("character") << QStringLiteral("服务") << 1 << int(QAccessible::CharBoundary) << 0
                               << QStringLiteral("务") << 1;
    QTest::newRow("line: the whole box") << QStringLiteral("my pc1") << 4 << int(QAccessible::LineBoundary) << 0
                                         << QStringLiteral("my pc1") << 0;
    QTest::newRow("empty box") << QString() << 0 << word << 0 << QString() << -1;
}

void TestLineEditAccessible::unitsAreFoundAnywhere()
{
    QFETCH(QString, text);
    QFETCH(int, offset);
    QFETCH(int, boundary);
    QFETCH(int, side);
    QFETCH(QString, unit);
    QFETCH(int, start);
    QLineEdit edit(text);
    QAccessibleTextInterface* iface = accessibleOf(&edit)->textInterface();
    const auto type = QAccessible::TextBoundaryType(boundary);
    // Neither a found unit nor the answer for none (-1) can give -2, so outputs left unwritten
    // show up as failures.
    int found = -2;
    int end = -2;
    const QString said = side < 0   ? iface->textBeforeOffset(offset, type, &found, &end)
                         : side > 0 ? iface->textAfterOffset(offset, type, &found, &end)
                                    : iface->textAtOffset(offset, type, &found, &end);
    QCOMPARE(said, unit);
    QCOMPARE(found, start);
    // The end is exclusive: "pc1" found at 3 must end at 6.
    QCOMPARE(end, start < 0 ? -1 : start + static_cast<int>(unit.size()));
}

void TestLineEditAccessible::passwordsAndReadOnlyBoxes()
{
    QLineEdit password(QStringLiteral("secret"));
    password.setEchoMode(QLineEdit::Password);
    QAccessibleInterface* hidden = accessibleOf(&password);
    QVERIFY(hidden->state().passwordEdit);
    // The mask has one asterisk for each of the six characters; the value and the text interface
    // must both give it.
    QCOMPARE(hidden->text(QAccessible::Value), QStringLiteral("******"));
    QCOMPARE(hidden->textInterface()->text(0, -1), QStringLiteral("******"));

    QLineEdit shown(QStringLiteral("pc1"));
    QAccessibleInterface* box = accessibleOf(&shown);
    box->editableTextInterface()->insertText(0, QStringLiteral("my "));
    // The range is 3 up to but not including 6, so "my pc1" loses "pc1" and becomes "my pc2".
    box->editableTextInterface()->replaceText(3, 6, QStringLiteral("pc2"));
    QCOMPARE(shown.text(), QStringLiteral("my pc2"));
    QVERIFY(box->state().editable);

    shown.setReadOnly(true);
    // The interface fetched before the box became read-only is used again, so it has to look at
    // the box's present state. Had the deletion gone through, the text would be "pc2".
    box->editableTextInterface()->deleteText(0, 3);
    box->setText(QAccessible::Value, QStringLiteral("other"));
    QCOMPARE(shown.text(), QStringLiteral("my pc2"));
    QVERIFY(box->state().readOnly);
}

// Our interfaces are installed as the program does: after the application object, which
// installs Qt's own.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    installLineEditAccessibility();
    TestLineEditAccessible test;
    // qExec returns non-zero when a test fails, which becomes the exit code of the process.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lineeditaccessible.moc"
