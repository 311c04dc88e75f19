#include "platform/desktopservices.h"
#include "platform/userenvironment.h"
#include "shell/hungsessionbus.h"
#include "support/privatebus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <map>

namespace {

// A variable's value where it is not set at all (unlike one that is set, but empty).
const QByteArray kUnset = "(not set)";

// What a program the chat started was given: its first argument and its environment.
struct Started
{
    QByteArray argument;
    std::map<QByteArray, QByteArray> environment;

    QByteArray value(const QByteArray& name) const
    {
        const auto found = environment.find(name);
        return found == environment.end() ? kUnset : found->second;
    }
};

} // namespace

// The programs the chat starts (the file manager, through xdg-open) get the environment
// the user started it with, whatever the program changed in its own for its libraries.
class TestUserEnvironment : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void theFileManagerGetsTheUsersValues_data();
    void theFileManagerGetsTheUsersValues();
    void aHungSessionBusIsHiddenFromTheProgramAlone();

private:
    // Shows `folder` as the chat does, and what the stand-in for xdg-open was given.
    Started showFolderAndRecord(const QByteArray& folder);

    QTemporaryDir m_dir;
    QString m_record;
};

void TestUserEnvironment::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // An xdg-open of the test's own, first on the PATH: it writes down its argument and
    // its environment, NUL after each, and is done once the file has its name.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("bin")));
    m_record = m_dir.filePath(QStringLiteral("started"));
    QFile opener(m_dir.filePath(QStringLiteral("bin/xdg-open")));
    QVERIFY(opener.open(QIODevice::WriteOnly));
    const QByteArray record = QFile::encodeName(m_record);
    opener.write("#!/bin/sh\n{ printf '%s\\0' \"$1\"; env -0; } > '" + record + ".part' && mv '" + record +
                 ".part' '" + record + "'\n");
    opener.close();
    QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("bin"))) + ':' + qgetenv("PATH"));
    qunsetenv("AT_SPI_BUS_ADDRESS");
}

void TestUserEnvironment::cleanup()
{
    QFile::remove(m_record);
}

Started TestUserEnvironment::showFolderAndRecord(const QByteArray& folder)
{
    Started started;
    if (!showFolder(folder)) {
        started.argument = "(xdg-open did not start)";
        return started;
    }
    QFile record(m_record);
    if (!QTest::qWaitFor([&] { return record.exists(); }, 10000)) {
        started.argument = "(xdg-open wrote nothing)";
        return started;
    }
    if (!record.open(QIODevice::ReadOnly))
        return started;
    QByteArrayList fields = record.readAll().split('\0');
    started.argument = fields.takeFirst();
    for (const QByteArray& field : std::as_const(fields)) {
        if (const qsizetype equals = field.indexOf('='); equals > 0)
            started.environment[field.left(equals)] = field.mid(equals + 1);
    }
    return started;
}

void TestUserEnvironment::theFileManagerGetsTheUsersValues_data()
{
    // Each row a variable of its own: what the user had (none for unset) and what the
    // program then set for its libraries, once or more.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("users");
    QTest::addColumn<QByteArrayList>("own");

    QTest::newRow("a variable the user had")
        << QByteArray("VEXLO_TEST_HAD") << QByteArray("the user's") << QByteArrayList{"own"};
    QTest::newRow("a variable the user had empty")
        << QByteArray("VEXLO_TEST_EMPTY") << QByteArray("") << QByteArrayList{"own"};
    QTest::newRow("a variable the user had not set")
        << QByteArray("VEXLO_TEST_UNSET") << kUnset << QByteArrayList{"own"};
    QTest::newRow("set twice for the program's libraries")
        << QByteArray("VEXLO_TEST_TWICE") << QByteArray("the user's") << QByteArrayList{"first", "second"};
}

void TestUserEnvironment::theFileManagerGetsTheUsersValues()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, users);
    QFETCH(QByteArrayList, own);

    if (users == kUnset)
        qunsetenv(name.constData());
    else
        qputenv(name.constData(), users);
    for (const QByteArray& value : std::as_const(own))
        setVariableForOwnLibraries(name.constData(), value);
    QCOMPARE(qgetenv(name.constData()), own.last());
    // What the user sets meanwhile reaches the programs started later as well.
    qputenv("VEXLO_TEST_LATER", "later");

    const QByteArray folder = QFile::encodeName(m_dir.filePath(QStringLiteral("记录 1")));
    const Started started = showFolderAndRecord(folder);
    QCOMPARE(started.argument, "file://" + QUrl::toPercentEncoding(folder, "/"));
    QCOMPARE(started.value(name), users);
    QCOMPARE(started.value("VEXLO_TEST_LATER"), "later");
    QCOMPARE(started.value("PATH"), qgetenv("PATH"));
    // The program itself goes on with its own value.
    QCOMPARE(qgetenv(name.constData()), own.last());
}

void TestUserEnvironment::aHungSessionBusIsHiddenFromTheProgramAlone()
{
    PrivateBus bus;
    QVERIFY2(!bus.address().isEmpty(), qPrintable(bus.error()));
    bus.freeze();
    const QByteArray address = bus.address().toLocal8Bit();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    avoidHungSessionBus({});
    QVERIFY2(qgetenv("DBUS_SESSION_BUS_ADDRESS") != address,
             "the program's libraries would wait for the bus");

    const Started started = showFolderAndRecord(QFile::encodeName(m_dir.path()));
    QCOMPARE(started.value("DBUS_SESSION_BUS_ADDRESS"), address);
    QCOMPARE(started.value("AT_SPI_BUS_ADDRESS"), kUnset);
}

QTEST_GUILESS_MAIN(TestUserEnvironment)
#include "tst_userenvironment.moc"
