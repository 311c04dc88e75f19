/*
 * Sends calls and signals through BusConnection, and questions through probeBus, against bus
 * daemons started for the test. A Qt D-Bus connection serves as the other side: Echo records the
 * signature of each call and returns its arguments, so both directions are checked by an
 * independent implementation. Replies arrive in an Answer while the event loop spins, so tests
 * wait with QTRY macros before they look. The echo's bus is shared by the tests, while those that
 * freeze or kill a daemon start one of their own.
 */
#include "bus/busconnection.h"
#include "bus/busprobe.h"
#include "support/privatebus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QPoint>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <optional>

// Lets the enum travel in a QVariant, as test data columns and QFETCH need.
Q_DECLARE_METATYPE(BusProbe::Result)

namespace {

// The bus daemon itself as callee. It needs no other service to answer, and a frozen daemon leaves
// the call without a reply.
const BusObject kDaemon{QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                        QStringLiteral("org.freedesktop.DBus")};

// Answers every call at its path with the arguments it was given, through Qt's own D-Bus
// module, and keeps the signature they came with.
class Echo : public QDBusVirtualObject
{
public:
    // One entry per call that arrived, so its size also tells whether a call was sent at all.
    QStringList signatures;
    bool answering = true;

    QString introspect(const QString&) const override { return {}; }
    // Returning true tells Qt that the message is dealt with. With answering off, the caller
    // therefore gets neither a reply nor the error Qt would send for an unhandled call.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Noted before the reply goes out, so the entry is there once the caller has its answer.
        signatures << message.signature();
        if (answering)
            connection.send(message.createReply(message.arguments()));
        return true;
    }
};

// The reply to a call, once it has come.
struct Answer
{
    std::optional<BusReply> reply;
    BusConnection::ReplyHandler handler()
    {
        return [this](const BusReply& answer) { reply = answer; };
    }
};

} // namespace

// Our own D-Bus connections over libdbus: what travels, what fails and how, and a bus
// that hangs, on bus daemons of the test's own.
class TestBusConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void argumentsTravelBothWays_data();
    void argumentsTravelBothWays();
    void argumentsWithoutAPlaceFailUnsent_data();
    void argumentsWithoutAPlaceFailUnsent();
    void theCalleesErrorComesBack();
    void nowhereToConnect_data();
    void nowhereToConnect();
    void aBusThatDoesNotAnswer_data();
    void aBusThatDoesNotAnswer();
    void aBusThatGoesClosesTheConnection();
    void signalsComeFromTheServicesOwnerOnly();

    void probeTellsWhetherABusAnswers_data();
    void probeTellsWhetherABusAnswers();

private:
    // A connection to the test's bus, connected.
    std::unique_ptr<BusConnection> connected(const QString& address);

    std::unique_ptr<PrivateBus> m_bus;
    Echo m_echo;
    // The unique name the bus gave the echo's connection; calls are addressed to it, so the echo
    // needs no registered service name.
    QString m_echoName;
};

// Qt Test runs this before the other tests. The local QDBusConnection is only a handle: Qt keeps
// the connection named "echo" open after it goes out of scope, so the echo goes on answering.
void TestBusConnection::initTestCase()
{
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(!m_bus->address().isEmpty(), qPrintable(m_bus->error()));
    QDBusConnection echo = QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("echo"));
    QVERIFY(echo.registerVirtualObject(QStringLiteral("/echo"), &m_echo));
    m_echoName = echo.baseService();
}

std::unique_ptr<BusConnection> TestBusConnection::connected(const QString& address)
{
    auto connection = std::make_unique<BusConnection>();
    // Watching starts before open(), so the signal cannot be missed.
    QSignalSpy welcomed(connection.get(), &BusConnection::connected);
    connection->open(address);
    // On failure the QTRY macro returns without a value, which this function cannot do, so a
    // lambda takes that return. A failed wait is recorded, and the caller still gets the
    // connection, though it is not connected.
    [&] { QTRY_COMPARE(welcomed.size(), 1); }();
    return connection;
}

void TestBusConnection::argumentsTravelBothWays_data()
{
    QTest::addColumn<QVariant>("sent");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QVariant>("received");

    // For values that come back as the type they were sent as. The signature given is that of the
    // value alone.
    const auto same = [](const char* name, const QVariant& value, const char* signature) {
        QTest::newRow(name) << value << QString::fromLatin1(signature) << value;
    };
    same("bool", true, "b");
    // The integers need the width and sign of their types: 200 is above 127, 65000 above 32767,
    // 4000000000 above 2147483647, and 1 << 63 above the largest signed 64-bit value. A conversion
    // through a narrower type, or one of the wrong sign, would change them.
    same("byte", QVariant::fromValue<uchar>(200), "y");
    same("int16", QVariant::fromValue<short>(-300), "n");
    same("uint16", QVariant::fromValue<ushort>(65000), "q");
    same("int32", -70000, "i");
    same("uint32", 4000000000u, "u");
    same("int64", qlonglong(-1) << 40, "x");
    same("uint64", qulonglong(1) << 63, "t");
    same("double", 2.5, "d");
    same("text", QStringLiteral("中文 😀 \"'<>"), "s");
    // The length is given because a plain literal would end at its zero byte.
    same("bytes, a zero among them", QByteArray("a\0b", 3), "ay");
    same("texts", QStringList{QStringLiteral("一"), QStringLiteral("two")}, "as");
    // With no element to look at, the signature has to come from the type of the list.
    same("no texts", QStringList{}, "as");
    same("a dictionary of variants, nested",
         QVariantMap{{QStringLiteral("n"), 7},
                     {QStringLiteral("s"), QStringLiteral("字")},
                     {QStringLiteral("inner"), QVariantMap{{QStringLiteral("b"), false}}}},
         "a{sv}");
    same("a list of variants", QVariantList{1, QStringLiteral("two")}, "av");
    // From here on the value received differs from the one sent: the wrapper only chooses the
    // D-Bus type on the way out, and the reply holds the plain value.
    QTest::newRow("an object path comes back as text")
        << QVariant::fromValue(BusObjectPath{QStringLiteral("/a/b_1")}) << QStringLiteral("o")
        << QVariant(QStringLiteral("/a/b_1"));
    QTest::newRow("a variant comes back as its value")
        << QVariant::fromValue(BusVariant{42}) << QStringLiteral("v") << QVariant(42);
    QTest::newRow("a dictionary of texts comes back as one of variants")
        << QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("k"), QStringLiteral("值")}})
        << QStringLiteral("a{ss}") << QVariant(QVariantMap{{QStringLiteral("k"), QStringLiteral("值")}});
    QTest::newRow("no texts in a dictionary")
        << QVariant::fromValue(QMap<QString, QString>{}) << QStringLiteral("a{ss}") << QVariant(QVariantMap{});
    // As polkit's CheckAuthorization takes its subject.
    QTest::newRow("a structure comes back as a list")
        << QVariant::fromValue(BusStruct{{QStringLiteral("system-bus-name"),
                                          QVariantMap{{QStringLiteral("name"), QStringLiteral(":1.7")}}}})
        << QStringLiteral("(sa{sv})")
        << QVariant(QVariantList{QStringLiteral("system-bus-name"),
                                 QVariantMap{{QStringLiteral("name"), QStringLiteral(":1.7")}}});
}

void TestBusConnection::argumentsTravelBothWays()
{
    QFETCH(QVariant, sent);
    QFETCH(QString, signature);
    QFETCH(QVariant, received);

    const auto connection = connected(m_bus->address());
    Answer answer;
    // The echo is shared by all rows, so the signatures of earlier calls must go first.
    m_echo.signatures.clear();
    // A text follows the value under test. If the value were written or read with the wrong
    // extent, "end" would not come back intact.
    connection->call({m_echoName, QStringLiteral("/echo"), QStringLiteral("org.example.Echo")},
                     QStringLiteral("Echo"), {sent, QStringLiteral("end")}, answer.handler());
    QTRY_VERIFY(answer.reply);
    QVERIFY2(!answer.reply->isError(), qPrintable(answer.reply->error.message));
    // The trailing s stands for "end": a row with a{sv} expects a{sv}s at the echo.
    QCOMPARE(m_echo.signatures, QStringList{signature + u's'});
    QCOMPARE(answer.reply->arguments, (QVariantList{received, QStringLiteral("end")}));
}

void TestBusConnection::argumentsWithoutAPlaceFailUnsent_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");

    const QString echo = QStringLiteral("/echo");
    QTest::newRow("a type D-Bus has no place for") << echo << QStringLiteral("Echo") << QVariantList{QPoint(1, 2)};
    // The value at fault sits one level down, so checking just the outermost type would not find
    // it.
    QTest::newRow("one inside a dictionary")
        << echo << QStringLiteral("Echo") << QVariantList{QVariantMap{{QStringLiteral("p"), QPoint(1, 2)}}};
    // Wrong twice over: an object path starts with a slash and has no empty element between two
    // slashes.
    QTest::newRow("an object path that is none")
        << echo << QStringLiteral("Echo") << QVariantList{QVariant::fromValue(BusObjectPath{QStringLiteral("a//b")})};
    // D-Bus has no empty structure, so there is no signature to give it.
    QTest::newRow("a structure without fields") << echo << QStringLiteral("Echo")
                                                << QVariantList{QVariant::fromValue(BusStruct{})};
    QTest::newRow("one inside a structure")
        << echo << QStringLiteral("Echo") << QVariantList{QVariant::fromValue(BusStruct{{1, QPoint(1, 2)}})};
    // These two rows pass no arguments, which leaves the path or the method name as the sole
    // cause. The path lacks its leading slash and ends in one; a method name may not contain a
    // dot.
    QTest::newRow("an invalid path to call") << QStringLiteral("echo/") << QStringLiteral("Echo") << QVariantList{};
    QTest::newRow("an invalid method name") << echo << QStringLiteral("Echo.Twice") << QVariantList{};
}

// libdbus ends the program on such things; here the call fails and nothing is sent.
void TestBusConnection::argumentsWithoutAPlaceFailUnsent()
{
    QFETCH(QString, path);
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);

    const auto connection = connected(m_bus->address());
    m_echo.signatures.clear();
    Answer answer;
    connection->call({m_echoName, path, QStringLiteral("org.example.Echo")}, method, arguments, answer.handler());
    // The failure reaches the handler like a reply from the bus would, so a caller has one place
    // to deal with both.
    QTRY_VERIFY(answer.reply);
    QCOMPARE(answer.reply->error.name, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    // The connection still works, and the echo heard only the call after.
    Answer after;
    // The bus keeps the order of messages between two connections. Had the failed call been sent,
    // its signature would stand before this i. The interface is left empty, which D-Bus allows for
    // method calls.
    connection->call({m_echoName, QStringLiteral("/echo"), QString()}, QStringLiteral("Echo"), {1}, after.handler());
    QTRY_VERIFY(after.reply);
    QCOMPARE(m_echo.signatures, QStringList{QStringLiteral("i")});
}

void TestBusConnection::theCalleesErrorComesBack()
{
    const auto connection = connected(m_bus->address());
    Answer answer;
    // The daemon refuses this itself, since nobody owns the name. Both the error's name and its
    // text, which mentions the name asked for, must reach the handler.
    connection->call(kDaemon, QStringLiteral("GetNameOwner"), {QStringLiteral("org.example.Nobody")},
                     answer.handler());
    QTRY_VERIFY(answer.reply);
    QCOMPARE(answer.reply->error.name, QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"));
    QVERIFY(answer.reply->error.message.contains(QLatin1String("org.example.Nobody")));
}

void TestBusConnection::nowhereToConnect_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("error");

    QTest::newRow("nothing listens") << QStringLiteral("unix:path=/nonexistent/vexlo-bus")
                                     << QStringLiteral("org.freedesktop.DBus.Error.FileNotFound");
    QTest::newRow("no address") << QString() << QStringLiteral("org.freedesktop.DBus.Error.NoServer");
    QTest::newRow("not an address") << QStringLiteral("nonsense")
                                    << QStringLiteral("org.freedesktop.DBus.Error.BadAddress");
}

void TestBusConnection::nowhereToConnect()
{
    QFETCH(QString, address);
    QFETCH(QString, error);

    // A raw pointer, because the reply handler deletes the connection; the QPointer shows that it
    // did.
    auto* connection = new BusConnection;
    QPointer<BusConnection> alive(connection);
    QSignalSpy closed(connection, &BusConnection::closed);
    connection->open(address);
    // Checked without spinning the event loop: an address that fails at once leaves the connection
    // closed when open() returns.
    QCOMPARE(connection->state(), BusConnection::State::Closed);
    // Answered from the event loop: a handler may destroy the connection.
    Answer answer;
    // The pointer is captured by value. Deleting the connection here means that it must not touch
    // its own members once this handler has returned.
    connection->call(kDaemon, QStringLiteral("ListNames"), {}, [&, connection](const BusReply& reply) {
        answer.reply = reply;
        delete connection;
    });
    // Nothing has come yet, so code that follows call() can still use the connection.
    QVERIFY(!answer.reply);
    QTRY_VERIFY(answer.reply);
    QCOMPARE(answer.reply->error.name, error);
    QVERIFY(!alive);
    // The spy keeps what it recorded although its sender is gone. The call and the signal carry
    // the same error.
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.first().first().value<BusError>().name, error);
}

void TestBusConnection::aBusThatDoesNotAnswer_data()
{
    QTest::addColumn<bool>("frozenBeforeConnecting");

    QTest::newRow("frozen before connecting") << true;
    QTest::newRow("frozen once connected") << false;
}

// A bus daemon that hangs takes connections and messages and answers none.
void TestBusConnection::aBusThatDoesNotAnswer()
{
    QFETCH(bool, frozenBeforeConnecting);

    // A daemon of this test's own, since freezing the shared one would stop the echo too.
    PrivateBus frozen;
    QVERIFY2(!frozen.address().isEmpty(), qPrintable(frozen.error()));
    constexpr int kTimeoutMs = 300;
    std::unique_ptr<BusConnection> connection;
    if (frozenBeforeConnecting) {
        frozen.freeze();
        connection = std::make_unique<BusConnection>();
        connection->open(frozen.address(), kTimeoutMs);
    } else {
        // Must come before the freeze, because connected() waits for the daemon's welcome.
        connection = connected(frozen.address());
        frozen.freeze();
    }
    QSignalSpy closed(connection.get(), &BusConnection::closed);
    Answer answer;
    // The same time limit as for connecting, so the name of the error tells which of the two gave
    // up: Timeout for the connection, NoReply for the call.
    connection->call(kDaemon, QStringLiteral("ListNames"), {}, answer.handler(), kTimeoutMs);

    QTRY_VERIFY(answer.reply);
    if (frozenBeforeConnecting) {
        // The connection gives up at its deadline, and tells its calls why.
        const QString timeout = QStringLiteral("org.freedesktop.DBus.Error.Timeout");
        QCOMPARE(answer.reply->error.name, timeout);
        QTRY_COMPARE(closed.size(), 1);
        QCOMPARE(closed.first().first().value<BusError>().name, timeout);
        QCOMPARE(connection->state(), BusConnection::State::Closed);
    } else {
        // The call gives up; the connection stays.
        QCOMPARE(answer.reply->error.name, QStringLiteral("org.freedesktop.DBus.Error.NoReply"));
        QCOMPARE(connection->state(), BusConnection::State::Connected);
        // Shows that a call which ran out of time does no lasting harm: the same connection gets
        // an answer once the daemon runs again.
        frozen.thaw();
        Answer later;
        connection->call(kDaemon, QStringLiteral("ListNames"), {}, later.handler());
        QTRY_VERIFY(later.reply);
        QVERIFY(!later.reply->isError());
        QCOMPARE(closed.size(), 0);
    }
}

void TestBusConnection::aBusThatGoesClosesTheConnection()
{
    auto bus = std::make_unique<PrivateBus>();
    QVERIFY2(!bus->address().isEmpty(), qPrintable(bus->error()));
    // A callee that never answers: the call waits until the bus goes.
    Echo silent;
    silent.answering = false;
    QDBusConnection callee = QDBusConnection::connectToBus(bus->address(), QStringLiteral("silent"));
    // Qt holds the connection by its name, so it has to be closed by name, also when a failed
    // check leaves early. Declared after silent, the guard runs before that object is destroyed.
    const auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("silent")); });
    QVERIFY(callee.registerVirtualObject(QStringLiteral("/silent"), &silent));
    const auto connection = connected(bus->address());
    QSignalSpy closed(connection.get(), &BusConnection::closed);
    Answer answer;
    connection->call({callee.baseService(), QStringLiteral("/silent"), QString()}, QStringLiteral("Wait"), {},
                     answer.handler());
    // The call must have reached the callee before the daemon dies; otherwise this would test a
    // call that was never delivered.
    QTRY_COMPARE(silent.signatures.size(), 1);

    bus.reset(); // the daemon is killed
    QTRY_COMPARE(closed.size(), 1);
    const QString disconnected = QStringLiteral("org.freedesktop.DBus.Error.Disconnected");
    QCOMPARE(closed.first().first().value<BusError>().name, disconnected);
    // By libdbus as the bus went, or by the connection as it closed.
    QTRY_VERIFY(answer.reply);
    QVERIFY(answer.reply->isError());
    QCOMPARE(connection->state(), BusConnection::State::Closed);
}

// Signals subscribed to by a well-known name come from the name's owner, whoever that
// is at the time, and not from anyone else who sends the same.
void TestBusConnection::signalsComeFromTheServicesOwnerOnly()
{
    const QString service = QStringLiteral("org.example.Owned");
    const QString path = QStringLiteral("/owned");
    const QString interface = QStringLiteral("org.example.Owned");
    QDBusConnection first = QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("first"));
    QDBusConnection second = QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("second"));
    const auto disconnect = qScopeGuard([] {
        QDBusConnection::disconnectFromBus(QStringLiteral("first"));
        QDBusConnection::disconnectFromBus(QStringLiteral("second"));
    });
    QVERIFY(first.registerService(service));

    const auto connection = connected(m_bus->address());
    QStringList heard;
    connection->subscribe({service, path, interface}, QStringLiteral("Said"),
                          [&](const BusSignal& signal) { heard << signal.arguments.value(0).toString(); });
    // The bus routes to us what either subscription asks for: this one takes it from
    // anyone, which must not make the other one hear it.
    QStringList heardFromAnyone;
    // An empty service stands for any sender. This list is also the yardstick for what has
    // arrived, since it holds what the other subscription must leave out.
    connection->subscribe({QString(), path, interface}, QStringLiteral("Said"), [&](const BusSignal& signal) {
        heardFromAnyone << signal.arguments.value(0).toString();
    });
    // Once the bus has taken that, it has also answered who owns the name.
    Answer subscribed;
    connection->call(kDaemon, QStringLiteral("ListNames"), {}, subscribed.handler());
    QTRY_VERIFY(subscribed.reply);

    // Each is routed by the bus before the next is sent: whatever reached us of one
    // comes before the next.
    const auto say = [&](QDBusConnection& from, const QString& what, const QString& member = QStringLiteral("Said")) {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, member);
        signal << what;
        QVERIFY(from.send(signal));
        // A blocking call on the sender's own connection: its reply shows that the bus has already
        // handled the signal sent just before.
        QVERIFY(from.interface()->isServiceRegistered(service).isValid());
    };
    // Of these three signals, the first is for heardFromAnyone alone, the second for neither
    // because of its member name, and the third for both.
    say(second, QStringLiteral("from a stranger"));
    say(first, QStringLiteral("another signal"), QStringLiteral("Whispered"));
    say(first, QStringLiteral("from the owner"));
    // The owner's signal was sent last. Once it is here, the stranger's had its chance to arrive,
    // so its absence from heard means something.
    QTRY_COMPARE(heardFromAnyone, (QStringList{QStringLiteral("from a stranger"), QStringLiteral("from the owner")}));
    QCOMPARE(heard, QStringList{QStringLiteral("from the owner")});

    // The name changes hands.
    QVERIFY(first.unregisterService(service));
    // Possible only once the first connection has given the name up.
    QVERIFY(second.registerService(service));
    say(first, QStringLiteral("from the owner before"));
    say(second, QStringLiteral("from the new owner"));
    // Two from before and two now. The former owner counts as a stranger from here on, so heard
    // grows by one, not two.
    QTRY_COMPARE(heardFromAnyone.size(), 4);
    QCOMPARE(heard, (QStringList{QStringLiteral("from the owner"), QStringLiteral("from the new owner")}));
}

void TestBusConnection::probeTellsWhetherABusAnswers_data()
{
    // A keyword rather than an address: the addresses are known only once the daemons run, so the
    // test itself translates it.
    QTest::addColumn<QString>("bus");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<BusProbe::Result>("result");

    QTest::newRow("a bus that answers, about a service that is there")
        << "answers" << "org.freedesktop.DBus" << BusProbe::Result::Answered;
    // Answered by the bus with an error, and nothing is started on demand.
    QTest::newRow("about a service that is not there")
        << "answers" << "org.example.Nobody" << BusProbe::Result::Answered;
    QTest::newRow("a bus that hangs") << "frozen" << "org.freedesktop.DBus" << BusProbe::Result::Silent;
    QTest::newRow("no bus") << "none" << "org.freedesktop.DBus" << BusProbe::Result::Unreachable;
}

void TestBusConnection::probeTellsWhetherABusAnswers()
{
    QFETCH(QString, bus);
    QFETCH(QString, asked);
    QFETCH(BusProbe::Result, result);

    // Started for each row, although only the "frozen" one asks it.
    PrivateBus frozen;
    QVERIFY2(!frozen.address().isEmpty(), qPrintable(frozen.error()));
    frozen.freeze();
    const QString address = bus == QLatin1String("answers") ? m_bus->address()
                            : bus == QLatin1String("frozen") ? frozen.address()
                                                             : QStringLiteral("unix:path=/nonexistent/vexlo-bus");
    // Ping belongs to the standard Peer interface and takes no arguments. Only whether something
    // answers counts here, not what it says.
    const BusQuestion question{{asked, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer")},
                               QStringLiteral("Ping"),
                               {}};
    // The result is returned directly, so there is no handler and no event loop to spin in the
    // test.
    const BusProbe probe = probeBus(address, {question}, 300);
    QVERIFY2(probe.result == result, qPrintable(probe.why));
}

QTEST_GUILESS_MAIN(TestBusConnection)
#include "tst_busconnection.moc"
