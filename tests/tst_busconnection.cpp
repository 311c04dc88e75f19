#include "bus/busconnection.h"
#include "bus/busprobe.h"
#include "support/privatebus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QPoint>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Lets the enum travel in a QVariant, as test data columns and QFETCH need.
Q_DECLARE_METATYPE(BusProbe::Result)

namespace {

const BusObject kDaemon{"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"};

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

// Our own D-Bus connections over sd-bus: what fails and how, a bus that hangs, and whose
// signals are taken, on bus daemons of the test's own.
class TestBusConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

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
    QByteArray m_echoName;
};

void TestBusConnection::initTestCase()
{
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(!m_bus->address().isEmpty(), qPrintable(m_bus->error()));
    QDBusConnection echo = QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("echo"));
    QVERIFY(echo.registerVirtualObject(QStringLiteral("/echo"), &m_echo));
    m_echoName = echo.baseService().toUtf8();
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

void TestBusConnection::argumentsWithoutAPlaceFailUnsent_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("types");
    QTest::addColumn<QByteArray>("argument");

    const QByteArray echo = "/echo";
    QTest::newRow("an object path that is none")
        << echo << QByteArray("Echo") << QByteArray("o") << QByteArray("a//b");
    QTest::newRow("text that is not UTF-8")
        << echo << QByteArray("Echo") << QByteArray("s") << QByteArray("\xff\xfe");
    QTest::newRow("an invalid path to call")
        << QByteArray("echo/") << QByteArray("Echo") << QByteArray() << QByteArray();
    QTest::newRow("an invalid method name")
        << echo << QByteArray("Echo.Twice") << QByteArray() << QByteArray();
}

// libdbus would end the program on such things; here the call fails and nothing is sent.
void TestBusConnection::argumentsWithoutAPlaceFailUnsent()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, types);
    QFETCH(QByteArray, argument);

    const auto connection = connected(m_bus->address());
    m_echo.signatures.clear();
    Answer answer;
    connection->call({m_echoName, path, "org.example.Echo"}, method.constData(), answer.handler(),
                     BusConnection::kDefaultTimeoutMs, types.constData(), argument.constData());
    QTRY_VERIFY(answer.reply);
    QCOMPARE(answer.reply->error.name, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    // The connection still works, and the echo heard only the call after.
    Answer after;
    connection->call({m_echoName, "/echo", {}}, "Echo", after.handler(), BusConnection::kDefaultTimeoutMs,
                     "i", 1);
    QTRY_VERIFY(after.reply);
    QVERIFY2(!after.reply->isError(), qPrintable(after.reply->error.message));
    int32_t echoed = 0;
    QVERIFY(sd_bus_message_read(after.reply->message(), "i", &echoed) > 0);
    QCOMPARE(echoed, 1);
    QCOMPARE(m_echo.signatures, QStringList{QStringLiteral("i")});
}

void TestBusConnection::theCalleesErrorComesBack()
{
    const auto connection = connected(m_bus->address());
    Answer answer;
    connection->call(kDaemon, "GetNameOwner", answer.handler(), BusConnection::kDefaultTimeoutMs, "s",
                     "org.example.Nobody");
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

    auto* connection = new BusConnection;
    QPointer<BusConnection> alive(connection);
    QSignalSpy closed(connection, &BusConnection::closed);
    connection->open(address);
    QCOMPARE(connection->state(), BusConnection::State::Closed);
    // Answered from the event loop: a handler may destroy the connection.
    Answer answer;
    connection->call(
        kDaemon, "ListNames",
        [&, connection](const BusReply& reply) {
            answer.reply = reply;
            delete connection;
        },
        BusConnection::kDefaultTimeoutMs);
    QVERIFY(!answer.reply);
    QTRY_VERIFY(answer.reply);
    QCOMPARE(answer.reply->error.name, error);
    QVERIFY(!alive);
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

    PrivateBus frozen;
    QVERIFY2(!frozen.address().isEmpty(), qPrintable(frozen.error()));
    constexpr int kTimeoutMs = 300;
    std::unique_ptr<BusConnection> connection;
    if (frozenBeforeConnecting) {
        frozen.freeze();
        connection = std::make_unique<BusConnection>();
        connection->open(frozen.address(), kTimeoutMs);
    } else {
        connection = connected(frozen.address());
        frozen.freeze();
    }
    QSignalSpy closed(connection.get(), &BusConnection::closed);
    Answer answer;
    connection->call(kDaemon, "ListNames", answer.handler(), kTimeoutMs);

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
        frozen.thaw();
        Answer later;
        connection->call(kDaemon, "ListNames", later.handler(), BusConnection::kDefaultTimeoutMs);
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
    const auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("silent")); });
    QVERIFY(callee.registerVirtualObject(QStringLiteral("/silent"), &silent));
    const auto connection = connected(bus->address());
    QSignalSpy closed(connection.get(), &BusConnection::closed);
    Answer answer;
    connection->call({callee.baseService().toUtf8(), "/silent", {}}, "Wait", answer.handler(),
                     BusConnection::kDefaultTimeoutMs);
    QTRY_COMPARE(silent.signatures.size(), 1);

    bus.reset(); // the daemon is killed
    QTRY_COMPARE(closed.size(), 1);
    const QString disconnected = QStringLiteral("org.freedesktop.DBus.Error.Disconnected");
    QCOMPARE(closed.first().first().value<BusError>().name, disconnected);
    // By the connection as it closed.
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
    const auto heardIn = [](QStringList& heard) {
        return [&heard](sd_bus_message* signal) {
            const char* said = nullptr;
            QVERIFY(sd_bus_message_read(signal, "s", &said) > 0);
            heard << QString::fromUtf8(said);
        };
    };
    QDBusConnection first = QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("first"));
    QDBusConnection second = QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("second"));
    const auto disconnect = qScopeGuard([] {
        QDBusConnection::disconnectFromBus(QStringLiteral("first"));
        QDBusConnection::disconnectFromBus(QStringLiteral("second"));
    });
    QVERIFY(first.registerService(service));

    const auto connection = connected(m_bus->address());
    QStringList heard;
    connection->subscribe({service.toUtf8(), path.toUtf8(), interface.toUtf8()}, "Said", heardIn(heard));
    // The bus routes to us what either subscription asks for: this one takes it from
    // anyone, which must not make the other one hear it.
    QStringList heardFromAnyone;
    connection->subscribe({{}, path.toUtf8(), interface.toUtf8()}, "Said", heardIn(heardFromAnyone));
    // Once the bus has taken that, it has also answered who owns the name.
    Answer subscribed;
    connection->call(kDaemon, "ListNames", subscribed.handler(), BusConnection::kDefaultTimeoutMs);
    QTRY_VERIFY(subscribed.reply);

    // Each is routed by the bus before the next is sent: whatever reached us of one
    // comes before the next.
    const auto say = [&](QDBusConnection& from, const QString& what,
                         const QString& member = QStringLiteral("Said")) {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, member);
        signal << what;
        QVERIFY(from.send(signal));
        QVERIFY(from.interface()->isServiceRegistered(service).isValid());
    };
    say(second, QStringLiteral("from a stranger"));
    say(first, QStringLiteral("another signal"), QStringLiteral("Whispered"));
    say(first, QStringLiteral("from the owner"));
    QTRY_COMPARE(heardFromAnyone,
                 (QStringList{QStringLiteral("from a stranger"), QStringLiteral("from the owner")}));
    QCOMPARE(heard, QStringList{QStringLiteral("from the owner")});

    // The name changes hands.
    QVERIFY(first.unregisterService(service));
    QVERIFY(second.registerService(service));
    say(first, QStringLiteral("from the owner before"));
    say(second, QStringLiteral("from the new owner"));
    QTRY_COMPARE(heardFromAnyone.size(), 4);
    QCOMPARE(heard, (QStringList{QStringLiteral("from the owner"), QStringLiteral("from the new owner")}));
}

void TestBusConnection::probeTellsWhetherABusAnswers_data()
{
    QTest::addColumn<QString>("bus");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<BusProbe::Result>("result");

    QTest::newRow("a bus that answers, about a service that is there")
        << "answers"
        << "org.freedesktop.DBus" << BusProbe::Result::Answered;
    // Answered by the bus with an error, and nothing is started on demand.
    QTest::newRow("about a service that is not there") << "answers"
                                                       << "org.example.Nobody" << BusProbe::Result::Answered;
    QTest::newRow("a bus that hangs") << "frozen"
                                      << "org.freedesktop.DBus" << BusProbe::Result::Silent;
    QTest::newRow("no bus") << "none"
                            << "org.freedesktop.DBus" << BusProbe::Result::Unreachable;
    // connect() fails at once (EAGAIN): the bus does not take the connection, as a hung
    // one does once its queue is full, and nobody can tell when it will.
    QTest::newRow("a bus that takes no more connections")
        << "full"
        << "org.freedesktop.DBus" << BusProbe::Result::Silent;
}

void TestBusConnection::probeTellsWhetherABusAnswers()
{
    QFETCH(QString, bus);
    QFETCH(QString, asked);
    QFETCH(BusProbe::Result, result);

    PrivateBus frozen;
    QVERIFY2(!frozen.address().isEmpty(), qPrintable(frozen.error()));
    frozen.freeze();
    // A socket that listens with no room in its queue, which one connection fills.
    QTemporaryDir folder;
    const QByteArray fullPath = QFile::encodeName(folder.filePath(QStringLiteral("full")));
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const auto closeBoth = qScopeGuard([&] {
        ::close(waiting);
        ::close(listening);
    });
    sockaddr_un full{};
    full.sun_family = AF_UNIX;
    std::strncpy(full.sun_path, fullPath.constData(), sizeof full.sun_path - 1);
    const auto* fullAddress = reinterpret_cast<const sockaddr*>(&full);
    QVERIFY(::bind(listening, fullAddress, sizeof full) == 0 && ::listen(listening, 0) == 0);
    QVERIFY(::connect(waiting, fullAddress, sizeof full) == 0);

    const QString address = bus == QLatin1String("answers")  ? m_bus->address()
                            : bus == QLatin1String("frozen") ? frozen.address()
                            : bus == QLatin1String("full")
                                ? QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("full"))
                                : QStringLiteral("unix:path=/nonexistent/vexlo-bus");
    const BusQuestion question{{asked.toUtf8(), "/", "org.freedesktop.DBus.Peer"}, "Ping", {}};
    const BusProbe probe = probeBus(address, {question}, 300);
    QVERIFY2(probe.result == result, qPrintable(probe.why));
}

QTEST_GUILESS_MAIN(TestBusConnection)
#include "tst_busconnection.moc"
