/*
 * Tests a connection diagnosis from its smallest parts up to its window: the bilingual texts of
 * findings, the parsers for routes, listeners, adapters and firewall settings, the port probe,
 * whole checks, and the chat window that shows them. The parser cases feed literal text or
 * structures through a _data table and compare the parsed result. The whole checks run against
 * loopback servers with scripted answers and a fake network browser; follow() collects what a
 * check emits into a Run, and ends() spins the event loop until the finished signal has come. A
 * Run must therefore be reset before its check is started again, or the old end is taken for the
 * new one. Cases that need particular routes or a private subnet look at environment variables and
 * skip without them.
 */
#include "tst_connectioncheck.h"

#include "chat/loginsettings.h"
#include "chat/showntext.h"
#include "chat/timestamp.h"
#include "diagnosis/findings.h"
#include "diagnosis/firewall.h"
#include "diagnosis/localnetwork.h"
#include "diagnosis/portprobe.h"
#include "diagnosis/systemfirewall.h"
#include "diagnosis/systemwords.h"
#include "diagnosis/windowsfirewall.h"
#include "shell/connectiondiagnosis.h"
#include "support/fakebrowser.h"
#include "support/rawpeer.h"
#include "support/recorders.h"
#include "ui/frmdiagnosis.h"
#include "ui/frmmain.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <memory>
#include <utility>

using diagnosis::Finding;
using diagnosis::FindingId;
using diagnosis::Language;

// The Windows Firewall cases pass a whole State as a table column, and QtTest stores columns by
// their meta type. The macro has to stand at global scope, outside the anonymous namespace further
// down.
Q_DECLARE_METATYPE(windowsfirewall::State)

QList<FindingId> Run::ids() const
{
    // The ids come in the order in which the findings arrived, and an id found twice stands here
    // twice.
    QList<FindingId> all;
    for (const Finding& finding : found)
        all << finding.id;
    return all;
}

// Gives a copy of the earliest finding with this id, or nullopt when there is none. Callers test
// the optional before they read its values, or first make sure that the id is in ids().
std::optional<Finding> Run::first(FindingId id) const
{
    for (const Finding& finding : found) {
        if (finding.id == id)
            return finding;
    }
    return std::nullopt;
}

// One English line for each finding, in order of arrival. The cases use it as the message of a
// failed comparison, so that a failure shows what the check did say.
QString Run::lines() const
{
    QStringList all;
    for (const Finding& finding : found)
        all << diagnosis::findingLine(finding, Language::English);
    return all.join(u'\n');
}

// Looks at the finished lines in both languages, not at the raw values, so a control character is
// caught wherever the text puts it. The first bad line is printed as a warning and ends the
// search; a run without findings passes.
bool Run::showsOnlyText() const
{
    for (const Finding& each : found) {
        for (const Language language : {Language::English, Language::Chinese}) {
            const QString line = diagnosis::findingLine(each, language);
            // Whole code points are needed here: in UTF-16 a character above U+FFFF would show up
            // as two surrogates and its real category would be missed.
            for (const char32_t c : line.toUcs4()) {
                const QChar::Category category = QChar::category(c);
                // ESC (U+001B) is Other_Control and the right-to-left override U+202E is
                // Other_Format. U+2028 and U+2029 have categories of their own, though they too
                // break a line.
                if (category == QChar::Other_Control || category == QChar::Other_Format ||
                    category == QChar::Separator_Line || category == QChar::Separator_Paragraph) {
                    qWarning("%s", qPrintable(line));
                    return false;
                }
            }
        }
    }
    return true;
}

// Joins a check to a Run for as long as the check lives: the check is the context object, so its
// connections go with it. The run is captured by reference and must outlive the last signal. The
// connections stay over several start() calls, which lets a test assign an empty Run and start
// again.
void follow(ConnectionCheck& check, Run& run)
{
    QObject::connect(&check, &ConnectionCheck::found, &check, [&run](const Finding& finding) { run.found << finding; });
    // All three fields are set within one call, so a waiter that sees ended also sees the answer
    // and the problem count. The third argument of the signal is not kept.
    QObject::connect(&check, &ConnectionCheck::finished, &check, [&run](bool answered, int problems, qint64) {
        run.ended = true;
        run.serverAnswered = answered;
        run.problems = problems;
    });
}

// Prepares a check whose local network reports at once that it serves as me.local. The lambda
// holds this, so the object has to stay where it was built. A test that wants another network
// replaces onStart before it calls start().
Checking::Checking(int lanWatchMs)
{
    // The answer is emitted from inside the network's start, with no event loop in between, so the
    // check must already be listening to the signal by then.
    network.onStart = [this] { emit network.servingChanged(true, QStringLiteral("me.local")); };
    check.setLanWatchMs(lanWatchMs);
    follow(check, run);
}

// Waits for the finished signal while events go on being handled, up to the check's own time
// budget plus 5 s of slack for a slow machine. It gives false on timeout and true at once when
// ended is already set.
bool ends(const Run& run)
{
    return QTest::qWaitFor([&run] { return run.ended; }, ConnectionCheck::kBudgetMs + 5000);
}

// Turns a plain list of findings into English lines, so that two lists can be compared as text and
// a mismatch prints words instead of ids. Findings that read the same count as the same here.
QStringList lines(const QList<Finding>& findings)
{
    QStringList all;
    for (const Finding& finding : findings)
        all << diagnosis::findingLine(finding, Language::English);
    return all;
}

namespace {

// A row of test data is named after its English text, cut to 60 characters to keep the test output
// readable.
QString rowName(const diagnosis::FindingRow& row)
{
    return QString::fromUtf8(row.english).left(60);
}

// Collects the distinct placeholders of a text. As it is a set, neither order nor repetition
// counts: "%2 at %1, %1" gives %1 and %2. The pattern takes a single digit, so "%10" would be read
// as %1.
QSet<QString> placeholders(const char* text)
{
    QSet<QString> found;
    static const QRegularExpression placeholder(QStringLiteral("%\\d"));
    for (const QRegularExpressionMatch& match : placeholder.globalMatch(QString::fromUtf8(text)))
        found << match.captured();
    return found;
}

// A chat window of either role with the check's window beside it, on a local network
// that can be watched; a client goes to 127.0.0.1.
struct ChatWithCheck
{
    // The body runs after the members are built, so chat and diagnosis already hold their
    // references when the settings are filled in. The tests call chat.show() only after that, and
    // the connection starts from these values.
    ChatWithCheck(bool clientMode, qint32 port)
    {
        settings.bConfirmed = true;
        settings.bClientMode = clientMode;
        settings.iPort = port;
        settings.sServer = QStringLiteral("127.0.0.1");
        network.onStart = [this] { emit network.servingChanged(true, QStringLiteral("me.local")); };
        // A short watch of the local network keeps the window tests quick. A test that needs a
        // check to be still running raises it first.
        diagnosis.check().setLanWatchMs(200);
    }

    // The order of the members matters: chat is built from settings, desktop and timestamps, and
    // diagnosis from chat, network and settings. Members are destroyed in reverse order, so each
    // goes before what it refers to.
    LoginSettings settings;
    RecordingDesktop desktop;
    Timestamps timestamps;
    FakeBrowser network;
    TfrmMain chat{settings, desktop, timestamps};
    ConnectionDiagnosis diagnosis{chat, network, settings};
};

} // namespace

// The findings' words

void ConnectionCheckCases::everyRowSpeaksBothLanguages_data()
{
    // The table is walked by index, so a finding added to it gets its own test row without a
    // change here.
    QTest::addColumn<int>("index");
    const auto table = diagnosis::findingTable();
    for (std::size_t i = 0; i < table.size(); ++i)
        QTest::newRow(qPrintable(rowName(table[i]))) << int(i);
}

// Checks the rules that findingLine() depends on for each row of the table: its place, a text in
// both languages, matching placeholders and a single line.
void ConnectionCheckCases::everyRowSpeaksBothLanguages()
{
    QFETCH(int, index);
    const diagnosis::FindingRow& row = diagnosis::findingTable()[std::size_t(index)];
    // The table is in the order of the ids: a finding finds its row by its id.
    QCOMPARE(int(row.id), index);
    // Reads the first byte of each text, which is zero when the text is empty.
    QVERIFY(*row.english && *row.chinese);
    // A translation may put the values in another order, so the sets are compared. A placeholder
    // missing from one language would drop a value there, and one too many would stay in the line
    // as it is.
    QCOMPARE(placeholders(row.chinese), placeholders(row.english));
    // A finding is shown as one line, and Run::lines() joins findings with line breaks; a break
    // inside a text would look like a second finding.
    QVERIFY(!QString::fromUtf8(row.english).contains(u'\n') && !QString::fromUtf8(row.chinese).contains(u'\n'));
    // A problem's words end with what to do, as a sentence.
    if (row.weight == diagnosis::Weight::Problem) {
        // English ends with an ASCII full stop, Chinese with the ideographic one, so the two need
        // separate checks.
        QVERIFY2(QString::fromUtf8(row.english).endsWith(u'.'), row.english);
        QVERIFY2(QString::fromUtf8(row.chinese).endsWith(QStringLiteral("。")), row.chinese);
    }
}

void ConnectionCheckCases::findingsSayWhatWasFound_data()
{
    // Each row gives an id, its values by position and the exact line in both languages. A line is
    // made of the area in brackets, then "problem:" where the finding is one, then the text with
    // the values put in.
    QTest::addColumn<FindingId>("id");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");

    QTest::newRow("refused") << FindingId::Refused << QStringList{"pc1 (192.168.1.23)", "10000"}
                             << "[port] problem: pc1 (192.168.1.23) refused the connection on port 10000: nothing "
                                "listens there: the server copy is not started, or the ports differ. Start the "
                                "server copy first, with the same port on both sides."
                             << QStringLiteral("[端口] 问题：pc1 (192.168.1.23) 拒绝了端口 10000 上的连接：那里没有程序在等待"
                                               "连接，可能是服务端没有启动，或者双方的端口不一致。请先启动服务端，并在双方使用"
                                               "同一个端口。");
    QTest::newRow("timed out") << FindingId::TimedOut << QStringList{"pc1 (192.168.1.23)", "10000", "4"}
                               << "[port] problem: pc1 (192.168.1.23) did not answer on port 10000 within 4 s: a "
                                  "firewall drops it, or the Wi-Fi keeps devices apart. Open the port in the server "
                                  "computer's firewall (see the firewall lines), or turn off client isolation (\"AP "
                                  "isolation\") on the Wi-Fi access point."
                               << QStringLiteral("[端口] 问题：pc1 (192.168.1.23) 的端口 10000 在 4 秒内没有回应：可能被防火墙"
                                                 "拦截，或者 Wi-Fi 把设备彼此隔开了。请在服务端计算机的防火墙中放行这个端口（"
                                                 "命令见防火墙一行），或者关闭无线接入点的“AP 隔离”（客户端隔离）。");
    // The order of the values matters: the name, then the port that was announced, then the port
    // that was tried. Swapping the last two would send the user back to the port that failed.
    QTest::newRow("another port") << FindingId::AnnouncedOnOtherPort << QStringList{"pc1", "10001", "10000"}
                                  << "[LAN] problem: pc1 listens on 10001; you tried 10000. Use port 10001."
                                  << QStringLiteral("[局域网] 问题：pc1 在端口 10001 上等待连接，而你尝试的是 10000。请改用端口 10001。");
    QTest::newRow("another network")
        << FindingId::OtherNetwork << QStringList{"10.8.0.5"}
        << "[name] 10.8.0.5 is on none of this computer's subnets: another network: routers or a VPN in between, "
           "which may not pass the connection"
        << QStringLiteral("[名称] 10.8.0.5 不在本机的任何子网中：属于另一个网络，中间隔着路由器或 VPN，它们未必放行这个连接");
    // The third value holds "%1", "%2" and a lone percent sign. They came from the other side and
    // have to appear exactly as sent, not be filled with "x" and "1".
    QTest::newRow("a value that holds a placeholder stays as it is")
        << FindingId::NotAServer << QStringList{"x", "1", "%1 %2 100%"}
        << "[port] problem: x port 1 accepted, but what answered is no server copy: it sent \"%1 %2 100%\". Another "
           "program uses that port: ask which port the server copy uses."
        << QStringLiteral("[端口] 问题：x 的端口 1 接受了连接，但应答的不是本程序的服务端：它发来了“%1 %2 100%”。那个端口由另一个"
                          "程序使用：请问清服务端所用的端口。");
    // Here the first value holds the marks of the later ones. Filling in one value after another
    // with arg() would put the address and the port into the name as well and give
    // pc10.0.0.910000.local; all values have to go in at one pass.
    QTest::newRow("a host name from the network that holds placeholders stays as it is")
        << FindingId::ServerAnnouncedFree << QStringList{"pc%2%3.local", "10.0.0.9", "10000"}
        << "[LAN] pc%2%3.local announces a free server at 10.0.0.9, port 10000"
        << QStringLiteral("[局域网] pc%2%3.local 公布了一份空闲的服务端：10.0.0.9，端口 10000");
    QTest::newRow("a value's control characters are written out")
        << FindingId::ViaTunnel << QStringList{"10.8.0.5", "tun\x1b[2J\u202e0"}
        << R"([name] connections to 10.8.0.5 go through the VPN or tunnel interface tun\x1b[2J\u202e0)"
        << QStringLiteral(R"([名称] 发往 10.8.0.5 的连接经由 VPN 或隧道接口 tun\x1b[2J\u202e0)");
    // The command to run is itself one of the values, so the text and the command come from
    // different places. The zone has to agree in both: "home" is the second value and also stands
    // in --zone=home.
    QTest::newRow("firewalld keeps the port closed")
        << FindingId::FirewalldPortClosed
        << QStringList{"10001", "home", "sudo firewall-cmd --permanent --zone=home --add-port=10001/tcp && sudo "
                                        "firewall-cmd --reload"}
        << "[firewall] problem: firewalld does not let port 10001 in: zone home has neither the service vexlo-chat "
           "nor the port, so client copies on other computers cannot connect. Let it in as an administrator (sudo "
           "firewall-cmd --permanent --zone=home --add-port=10001/tcp && sudo firewall-cmd --reload)."
        << QStringLiteral("[防火墙] 问题：firewalld 没有放行端口 10001：区域 home 中既没有服务 vexlo-chat 也没有这个端口，"
                          "其他计算机上的客户端无法连接。请以管理员身份放行（sudo firewall-cmd --permanent --zone=home "
                          "--add-port=10001/tcp && sudo firewall-cmd --reload）。");
    QTest::newRow("firewalld tells an administrator only")
        << FindingId::FirewalldAdminOnly << QStringList{"10000", "sudo firewall-cmd --zone=public --list-all"}
        << "[firewall] firewalld tells only an administrator whether its zone lets port 10000 in; one can look "
           "with: sudo firewall-cmd --zone=public --list-all"
        << QStringLiteral("[防火墙] firewalld 只向管理员透露它的区域是否放行端口 10000；管理员可以这样查看：sudo "
                          "firewall-cmd --zone=public --list-all");
    QTest::newRow("firewalld could not be asked")
        << FindingId::FirewalldSilent << QStringList{"org.freedesktop.DBus", "2"}
        << "[firewall] could not ask firewalld: org.freedesktop.DBus on the system bus did not answer within 2 s"
        << QStringLiteral("[防火墙] 无法询问 firewalld：系统总线上的 org.freedesktop.DBus 在 2 秒内没有应答");
    // The command is a raw string with single backslashes, while the expected lines escape them as
    // usual in C++; both spell the same path. The quotation marks have to survive too, since the
    // user pastes the command into a console.
    QTest::newRow("Windows Firewall keeps the port closed")
        << FindingId::WindowsFirewallPortClosed
        << QStringList{"10000", "private",
                       R"(netsh advfirewall firewall add rule name="Vexlo在线聊天" dir=in action=allow )"
                       R"(program="C:\Vexlo\vexlo-chat.exe" enable=yes)"}
        << "[firewall] problem: Windows Firewall does not let port 10000 in: no inbound rule of the profile in use "
           "(private) lets this program or the port in, so client copies on other computers cannot connect. Let it "
           "in as an administrator (netsh advfirewall firewall add rule name=\"Vexlo在线聊天\" dir=in action=allow "
           "program=\"C:\\Vexlo\\vexlo-chat.exe\" enable=yes)."
        << QStringLiteral("[防火墙] 问题：Windows 防火墙没有放行端口 10000：当前使用的配置文件（private）中没有放行本程序或这个"
                          "端口的入站规则，其他计算机上的客户端无法连接。请以管理员身份放行（netsh advfirewall firewall add "
                          "rule name=\"Vexlo在线聊天\" dir=in action=allow program=\"C:\\Vexlo\\vexlo-chat.exe\" "
                          "enable=yes）。");
    // Four values: the port and then one command each for Windows, firewalld and ufw. The id names
    // Windows, but the line offers all three systems, with the Windows command in front.
    QTest::newRow("the commands for either system on the server computer")
        << FindingId::OpenPortOnWindowsServer
        << QStringList{"10001",
                       R"(netsh advfirewall firewall add rule name="Vexlo在线聊天" dir=in action=allow protocol=TCP )"
                       R"(localport=10001 enable=yes)",
                       "sudo firewall-cmd --permanent --add-port=10001/tcp && sudo firewall-cmd --reload",
                       "sudo ufw allow 10001/tcp"}
        << "[firewall] on the server computer, as an administrator, this lets port 10001 in: netsh advfirewall "
           "firewall add rule name=\"Vexlo在线聊天\" dir=in action=allow protocol=TCP localport=10001 enable=yes "
           "(Windows), sudo firewall-cmd --permanent --add-port=10001/tcp && sudo firewall-cmd --reload (firewalld) "
           "or sudo ufw allow 10001/tcp (ufw)"
        << QStringLiteral("[防火墙] 在服务端计算机上以管理员身份放行端口 10001 的命令：netsh advfirewall firewall add rule "
                          "name=\"Vexlo在线聊天\" dir=in action=allow protocol=TCP localport=10001 enable=yes（Windows）、"
                          "sudo firewall-cmd --permanent --add-port=10001/tcp && sudo firewall-cmd --reload（firewalld）或 "
                          "sudo ufw allow 10001/tcp（ufw）");
    // A finding that is no problem has neither "problem:" nor its Chinese counterpart after the
    // area.
    QTest::newRow("a fact has no mark") << FindingId::ResolvedBySystem << QStringList{"pc1", "192.168.1.23", "3"}
                                        << "[name] pc1 is 192.168.1.23 (system resolver, 3 ms)"
                                        << QStringLiteral("[名称] pc1 的地址是 192.168.1.23（系统解析器，用时 3 毫秒）");
}

void ConnectionCheckCases::findingsSayWhatWasFound()
{
    QFETCH(FindingId, id);
    QFETCH(QStringList, values);
    QFETCH(QString, english);
    QFETCH(QString, chinese);

    // One Finding serves both languages: it carries the id and the values only, and the words are
    // chosen when the line is made.
    const Finding finding{id, values};
    QCOMPARE(diagnosis::findingLine(finding, Language::English), english);
    QCOMPARE(diagnosis::findingLine(finding, Language::Chinese), chinese);
}

// What the kernel's files say

void ConnectionCheckCases::routesAreRead_data()
{
    // The texts follow Linux's /proc/net/route, where addresses are hexadecimal with the bytes
    // reversed on a little-endian machine: 0101A8C0 is C0.A8.01.01 read from the end, 192.168.1.1.
    // The last column counts the routes that the parser keeps, not the lines.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("defaultRoute"); // "interface gateway", or empty for none
    QTest::addColumn<int>("routes");

    // The kernel's header line comes first and must not be counted: two route lines below it have
    // to give 2.
    const QByteArray head = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    QTest::newRow("a LAN with a router")
        << head + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                  "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
        << "eth0 192.168.1.1" << 2;
    // Both routes are default routes with a gateway, so the metric decides: 50 for tun0 against
    // 600 for wlan0. The order in the file does not help, since tun0 comes second. 0100080A is
    // 10.8.0.1.
    QTest::newRow("a VPN with the lower metric takes it")
        << head + "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                  "tun0\t00000000\t0100080A\t0003\t0\t0\t50\t00000000\t0\t0\t0\n"
        << "tun0 10.8.0.1" << 2;
    QTest::newRow("a default route without a gateway")
        << head + "wg0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n" << "wg0 " << 1;
    QTest::newRow("no default route") << head + "veth1\t00C8000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                                      << "" << 1;
    // Flag 1 means that the route is up and flag 2 that it has a gateway. With 0002 the route is
    // down, and it is left out of the list altogether.
    QTest::newRow("a route that is down does not count")
        << head + "eth0\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n" << "" << 0;
    // One bad line must not stop the reading: after a destination that is not hexadecimal, a line
    // with too few fields and an empty one, the last route still counts, even without a line break
    // at its end.
    QTest::newRow("malformed lines are passed over")
        << head + "eth0\tnothex\t0101A8C0\t0003\t0\t0\t0\t00000000\n"
                  "short line\n\n"
                  "eth1\t00000000\t0102A8C0\t0003\t0\t0\t7\t00000000\t0\t0\t0"
        << "eth1 192.168.2.1" << 1;
    QTest::newRow("an empty file") << QByteArray() << "" << 0;
}

// Checks both steps on the same text: parseRoutes() for how many routes are kept, then
// defaultRoute() for the choice among them.
void ConnectionCheckCases::routesAreRead()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, defaultRoute);
    QFETCH(int, routes);

    const QList<localnetwork::Route> parsed = localnetwork::parseRoutes(text);
    QCOMPARE(parsed.size(), routes);
    const std::optional<localnetwork::Route> route = localnetwork::defaultRoute(parsed);
    // Without a default route an empty string is compared, and QString treats null and empty as
    // equal, so the rows can simply say "".
    QCOMPARE(route ? route->interface + u' ' + route->gateway.toString() : QString(), defaultRoute);
}

void ConnectionCheckCases::listenersAreRead_data()
{
    // The texts follow Linux's /proc/net/tcp and tcp6: address and port in hexadecimal, the
    // address with its bytes reversed, and the state in the column st, where 0A is a listening
    // socket.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("listeners"); // "address port inode"

    const QByteArray head = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                            "timeout inode\n";
    // 2710 is port 10000 and 2711 is 10001; 0100007F is 127.0.0.1. The third line is an
    // established connection, state 01, on the same port 10000. It must be left out, or a
    // connection would pass for a listener.
    QTest::newRow("one on every address, one on loopback, one connection")
        << head + "   0: 00000000:2710 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
                  "41234 1 0000000000000000 100 0 0 10 0\n"
                  "   1: 0100007F:2711 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
                  "41235 1 0000000000000000 100 0 0 10 0\n"
                  "   2: 0100007F:2710 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 "
                  "41236 1 0000000000000000 20 4 30 10 -1\n"
        << QStringList{"0.0.0.0 10000 41234", "127.0.0.1 10001 41235"};
    // An IPv6 address is four 32-bit words, each with its own bytes reversed. The last word
    // 01000000 is therefore 00000001, which makes the address ::1. 1F90 is port 8080.
    QTest::newRow("IPv6, every address")
        << QByteArray("  sl  local_address                         remote_address                        st "
                      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
                      "   0: 00000000000000000000000000000000:2710 00000000000000000000000000000000:0000 0A "
                      "00000000:00000000 00:00000000 00000000     0        0 5555 1 0000000000000000 100 0 0 10 0\n"
                      "   1: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A "
                      "00000000:00000000 00:00000000 00000000     0        0 5556 1 0000000000000000 100 0 0 10 0\n")
        << QStringList{":: 10000 5555", "::1 8080 5556"};
    // The first line ends before the inode, and the second has a port that is not hexadecimal.
    // Neither may give a listener with a port or an inode of 0.
    QTest::newRow("broken lines are passed over")
        << head + "   0: 00000000 00000000:0000 0A\n"
                  "   1: 0100007F:XYZ 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000  0 7 1\n"
        << QStringList{};
}

void ConnectionCheckCases::listenersAreRead()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, listeners);

    // The order of the listeners is compared as well: it has to be the order of the lines.
    QStringList parsed;
    for (const localnetwork::Listener& listener : localnetwork::parseListeners(text))
        parsed << QStringLiteral("%1 %2 %3").arg(listener.address.toString()).arg(listener.port).arg(listener.inode);
    QCOMPARE(parsed, listeners);
    // The inode ties a listener to the process that holds it: a link under /proc/PID/fd reads
    // "socket:[41234]". The result 0 stands for no socket, be it another kind of link or a number
    // that is missing.
    QCOMPARE(localnetwork::socketInode("socket:[41234]"), quint64(41234));
    QCOMPARE(localnetwork::socketInode("pipe:[41234]"), quint64(0));
    QCOMPARE(localnetwork::socketInode("socket:[]"), quint64(0));
}

void ConnectionCheckCases::subnetsHoldAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("holder"); // the interface, or empty

    QTest::newRow("on the LAN") << "192.168.1.23" << "eth0";
    QTest::newRow("the subnet's own first address") << "192.168.1.0" << "eth0";
    QTest::newRow("the narrower subnet wins") << "10.8.0.9" << "tun0";
    QTest::newRow("inside the wider one only") << "10.9.0.1" << "wg0";
    QTest::newRow("another network") << "192.168.2.23" << "";
    QTest::newRow("a /32 holds its own address only") << "172.16.0.1" << "ppp0";
    QTest::newRow("beside the /32") << "172.16.0.2" << "";
}

void ConnectionCheckCases::subnetsHoldAddresses()
{
    QFETCH(QString, address);
    QFETCH(QString, holder);

    const QList<localnetwork::Subnet> subnets{
        {QStringLiteral("eth0"), QHostAddress(QStringLiteral("192.168.1.5")), 24, false},
        {QStringLiteral("wg0"), QHostAddress(QStringLiteral("10.0.0.2")), 8, true},
        {QStringLiteral("tun0"), QHostAddress(QStringLiteral("10.8.0.2")), 24, true},
        {QStringLiteral("ppp0"), QHostAddress(QStringLiteral("172.16.0.1")), 32, true},
    };
    // The result points to a subnet or is null when none holds the address; the list has to stay
    // alive while it is used.
    const localnetwork::Subnet* found = localnetwork::subnetHolding(subnets, QHostAddress(address));
    QCOMPARE(found ? found->interface : QString(), holder);
    QCOMPARE(subnets[0].networkText(), QStringLiteral("192.168.1.0/24"));
    QCOMPARE(subnets[1].addressText(), QStringLiteral("10.0.0.2/8"));
    QVERIFY(localnetwork::isTunnelName(QStringLiteral("wg0")) && localnetwork::isTunnelName(QStringLiteral("tun1")) &&
            localnetwork::isTunnelName(QStringLiteral("ppp0")) && !localnetwork::isTunnelName(QStringLiteral("eth0")));

    // The interface towards the local network: the default route's, unless a VPN takes it.
    const auto route = [](const char* interface) {
        // Only the interface name is filled in, as that is what the choice below turns on.
        return std::optional<localnetwork::Route>(localnetwork::Route{QString::fromLatin1(interface), {}, {}, 0, 0});
    };
    // The default route's interface is taken even though wlan0 is not among the subnets. When the
    // route goes through tun0, the choice falls on eth0, the one subnet here that is not a tunnel,
    // and the same happens without a route. With no subnets at all, even wg0 is better than
    // nothing.
    QCOMPARE(localnetwork::lanInterface(subnets, route("wlan0")), QStringLiteral("wlan0"));
    QCOMPARE(localnetwork::lanInterface(subnets, route("tun0")), QStringLiteral("eth0"));
    QCOMPARE(localnetwork::lanInterface(subnets, std::nullopt), QStringLiteral("eth0"));
    QCOMPARE(localnetwork::lanInterface({}, route("wg0")), QStringLiteral("wg0"));
    QCOMPARE(localnetwork::lanInterface({}, std::nullopt), QString());
}

void ConnectionCheckCases::windowsAdaptersThatAreTunnels_data()
{
    // The type number alone does not settle it: type 6 appears below for real Ethernet, for a
    // virtual switch and for OpenVPN's adapter. That is why the name and the description are
    // passed too.
    QTest::addColumn<uint>("ifType");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("tunnel");

    // As GetAdaptersAddresses describes them.
    QTest::newRow("Ethernet") << 6u << QStringLiteral("以太网") << "Intel(R) Ethernet Connection (7) I219-V" << false;
    QTest::newRow("Wi-Fi") << 71u << "WLAN" << "Intel(R) Wi-Fi 6 AX201 160MHz" << false;
    // Virtual does not mean tunnel: this adapter leads to virtual machines on the same computer,
    // so the word "Virtual" in a description must not be enough.
    QTest::newRow("a virtual switch for machines of this computer's")
        << 6u << "vEthernet (Default Switch)" << "Hyper-V Virtual Ethernet Adapter" << false;
    QTest::newRow("Windows' own VPN connection (PPP)") << 23u << QStringLiteral("公司 VPN") << "WAN Miniport (IKEv2)"
                                                       << true;
    QTest::newRow("WireGuard, named after its tunnel") << 53u << "office" << "WireGuard Tunnel" << true;
    // The type is the same 6 as for a network card and the name is an ordinary one, so the
    // description is what gives it away.
    QTest::newRow("OpenVPN's TAP adapter, which says it is Ethernet")
        << 6u << QStringLiteral("以太网 2") << "TAP-Windows Adapter V9" << true;
    QTest::newRow("a tunnel interface") << 131u << "Teredo Tunneling Pseudo-Interface"
                                        << "Microsoft Teredo Tunneling Adapter" << true;
    // Here neither the type nor a maker's text helps; the name tun7 has to be recognised, as
    // isTunnelName() does for Linux.
    QTest::newRow("a tun device of Linux, as wine shows it") << 1u << "tun7" << "tun7" << true;
}

void ConnectionCheckCases::windowsAdaptersThatAreTunnels()
{
    QFETCH(uint, ifType);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(bool, tunnel);

    QCOMPARE(localnetwork::isTunnelAdapter(ifType, name, description), tunnel);
}

void ConnectionCheckCases::ufwConfigurationIsRead_data()
{
    // Three outcomes are kept apart: yes, no and not said. A file that says nothing readable must
    // not be reported as a firewall that is off.
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<int>("enabled"); // 1, 0, or -1 for not said

    QTest::newRow("as installed") << QByteArray("# comment\nENABLED=no\nLOGLEVEL=low\n") << 0;
    QTest::newRow("turned on") << QByteArray("ENABLED=yes\nLOGLEVEL=low\n") << 1;
    // The file is read like shell assignments: a later line replaces an earlier one, and quotation
    // marks around the value are dropped.
    QTest::newRow("quoted, and the last one counts") << QByteArray("ENABLED=no\nENABLED=\"yes\"\n") << 1;
    // The commented line says yes and the real one no, so a search for the bare text would give
    // the wrong answer. The last line also has no line break.
    QTest::newRow("a comment does not count") << QByteArray("#ENABLED=yes\nENABLED=no") << 0;
    QTest::newRow("nothing said") << QByteArray("LOGLEVEL=low\n") << -1;
    // A value that is neither yes nor no counts as not said instead of falling back to no.
    QTest::newRow("a value of its own") << QByteArray("ENABLED=maybe\n") << -1;
}

void ConnectionCheckCases::ufwConfigurationIsRead()
{
    QFETCH(QByteArray, conf);
    QFETCH(int, enabled);

    const std::optional<bool> read = firewall::ufwEnabledIn(conf);
    // Maps the optional to the table's numbers: true is 1, false is 0 and nullopt is -1.
    QCOMPARE(read ? int(*read) : -1, enabled);
}

void ConnectionCheckCases::openingCommands_data()
{
    // The service name may be offered only if both hold: the port is the default 10000 and the
    // definitions are installed. Otherwise the command has to name the port itself.
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("firewalld");
    QTest::addColumn<QString>("ufw");

    // With no zone given, --zone is left out and firewalld uses its default zone. --permanent
    // changes the stored settings only, so the reload after it is what makes the opening take
    // effect.
    QTest::newRow("the default port, definitions installed")
        << 10000 << "" << true << "sudo firewall-cmd --permanent --add-service=vexlo-chat && sudo firewall-cmd --reload"
        << "sudo ufw allow vexlo-chat";
    QTest::newRow("in a zone") << 10000 << "home" << true
                               << "sudo firewall-cmd --permanent --zone=home --add-service=vexlo-chat && sudo "
                                  "firewall-cmd --reload"
                               << "sudo ufw allow vexlo-chat";
    // The installed service stands for port 10000, so for 10001 it would open the wrong port even
    // though the definitions are there.
    QTest::newRow("another port") << 10001 << "" << true
                                  << "sudo firewall-cmd --permanent --add-port=10001/tcp && sudo firewall-cmd --reload"
                                  << "sudo ufw allow 10001/tcp";
    QTest::newRow("definitions not installed")
        << 10000 << "" << false << "sudo firewall-cmd --permanent --add-port=10000/tcp && sudo firewall-cmd --reload"
        << "sudo ufw allow 10000/tcp";
}

void ConnectionCheckCases::openingCommands()
{
    QFETCH(int, port);
    QFETCH(QString, zone);
    QFETCH(bool, installed);
    QFETCH(QString, firewalld);
    QFETCH(QString, ufw);

    // Both commands come from the same port and flag; only firewalld knows zones, so ufw's
    // function takes none.
    QCOMPARE(firewall::firewalldOpenCommand(quint16(port), zone, installed), firewalld);
    QCOMPARE(firewall::ufwOpenCommand(quint16(port), installed), ufw);
}

void ConnectionCheckCases::zoneSettingsAreRead_data()
{
    // The result has two parts: how the port gets in, and the port entry that lets it in, which is
    // empty unless the answer is How::Port.
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<int>("port");
    QTest::addColumn<firewall::ZoneOpening::How>("how");
    QTest::addColumn<QString>("entry");

    using How = firewall::ZoneOpening::How;
    // As our bus connection reads getZoneSettings2's a{sv}: each port entry a list.
    const auto zone = [](const char* target, const QStringList& services, const QVariantList& ports) {
        // Builds the map with the three keys that are varied here: the target, the services and
        // the ports.
        return QVariantMap{{"target", QString::fromLatin1(target)}, {"services", services}, {"ports", ports}};
    };
    // A QVariant, so that a list of one entry is not taken for the entry itself.
    const auto entry = [](const char* port, const char* protocol) {
        return QVariant(QVariantList{QString::fromLatin1(port), QString::fromLatin1(protocol)});
    };
    QTest::newRow("the service") << zone("default", {"ssh", "vexlo-chat"}, {}) << 10000 << How::Service << "";
    // The service is in the zone, but it covers 10000 and the question is about 10001, so the zone
    // is closed for it.
    QTest::newRow("the service opens the default port only")
        << zone("default", {"vexlo-chat"}, {}) << 10001 << How::Closed << "";
    // The matching entry is the second one, so the whole list has to be searched. The entry is
    // given back as written, to be shown to the user.
    QTest::newRow("the port") << zone("default", {}, {entry("8080", "tcp"), entry("10001", "tcp")}) << 10001
                              << How::Port << "10001";
    // 10000 lies between 9000 and 11000. The whole range is given back, since that is the entry an
    // administrator will find in the zone.
    QTest::newRow("a range that holds it") << zone("default", {}, {entry("9000-11000", "tcp")}) << 10000 << How::Port
                                           << "9000-11000";
    QTest::newRow("a range that ends before it") << zone("default", {}, {entry("9000-9999", "tcp")}) << 10000
                                                 << How::Closed << "";
    // The chat listens on TCP, so an entry with the right number and the wrong protocol does not
    // help.
    QTest::newRow("the port, but UDP") << zone("default", {}, {entry("10000", "udp")}) << 10000 << How::Closed << "";
    // The port asked for is 2 so that "1-2-3" would match if its parts were read loosely. The last
    // entry has a number but no protocol, and has to be passed over without reading beyond its
    // end.
    QTest::newRow("entries that are no ports") << zone("default", {}, {entry("x-y", "tcp"), entry("", "tcp"),
                                                                        entry("1-2-3", "tcp"),
                                                                        QVariant(QVariantList{"10000"})})
                                               << 2 << How::Closed << "";
    // A zone whose target is ACCEPT lets everything in, so neither a service nor a port is needed.
    QTest::newRow("a zone that accepts everything") << zone("ACCEPT", {}, {}) << 10000 << How::Everything << "";
    QTest::newRow("one that drops") << zone("DROP", {"ssh"}, {}) << 10000 << How::Closed << "";
    // An empty map has none of the keys; they have to be read as no services and no ports, which
    // means closed.
    QTest::newRow("no settings") << QVariantMap{} << 10000 << How::Closed << "";
}

void ConnectionCheckCases::zoneSettingsAreRead()
{
    QFETCH(QVariantMap, settings);
    QFETCH(int, port);
    QFETCH(firewall::ZoneOpening::How, how);
    QFETCH(QString, entry);

    const firewall::ZoneOpening opening = firewall::zoneOpening(settings, quint16(port));
    QCOMPARE(opening.how, how);
    QCOMPARE(opening.entry, entry);
}

void ConnectionCheckCases::windowsFirewallRulePorts_data()
{
    // The column holds a rule's local ports as Windows writes them, and each row is asked about
    // port 10000.
    QTest::addColumn<QString>("localPorts");
    QTest::addColumn<bool>("covers"); // port 10000

    QTest::newRow("any port") << "*" << true;
    // An empty text counts like "*": the rule sets no limit on ports.
    QTest::newRow("no ports said") << "" << true;
    QTest::newRow("the port") << "10000" << true;
    QTest::newRow("another port") << "10001" << false;
    QTest::newRow("a range that holds it") << "9000-11000" << true;
    QTest::newRow("a range that ends before it") << "9000-9999" << false;
    // The spaces after the commas belong to the list's form and have to be dropped before an entry
    // is compared.
    QTest::newRow("a list, spaced") << "80, 443, 10000" << true;
    QTest::newRow("a keyword of Windows' own") << "RPC" << false;
    // None of the four is a port or a full range. "10000-" holds the right number but no end, so
    // it must not count as a range that starts there.
    QTest::newRow("entries that are no ports") << "x-y,1-2-3,-,10000-" << false;
}

void ConnectionCheckCases::windowsFirewallRulePorts()
{
    QFETCH(QString, localPorts);
    QFETCH(bool, covers);

    QCOMPARE(windowsfirewall::portsCover(localPorts, 10000), covers);
}

void ConnectionCheckCases::windowsFirewallSaysWhatLetsThePortIn_data()
{
    // Each row gives what was read from the policy, whether this copy is a server, and the
    // findings in the order they have to come in.
    QTest::addColumn<windowsfirewall::State>("state");
    QTest::addColumn<bool>("server");
    QTest::addColumn<QList<Finding>>("expected");

    using enum FindingId;
    namespace wf = windowsfirewall;
    // The path has spaces and Chinese characters, so the command built from it needs its quotation
    // marks, and the comparison with a rule's program has to cope with both.
    const QString program = QStringLiteral(R"(C:\Program Files\Vexlo在线聊天\vexlo-chat.exe)");
    const QString letIn = QStringLiteral(R"(netsh advfirewall firewall add rule name="Vexlo在线聊天" dir=in )"
                                         R"(action=allow program="C:\Program Files\Vexlo在线聊天\vexlo-chat.exe" )"
                                         R"(enable=yes)");
    // Makes a State in which both the profiles and the rules were read. The rows that want a
    // failed reading change the flags or the failure text themselves.
    const auto state = [](QList<wf::Profile> current, QList<wf::Rule> rules = {}) {
        wf::State read;
        read.profilesRead = read.rulesRead = true;
        read.current = std::move(current);
        read.rules = std::move(rules);
        return read;
    };
    // After the profile's type come three flags. The rows below show their meaning: the firewall
    // is on, it blocks every incoming connection, and it lets connections in by default.
    const wf::Profile privateOn{wf::kPrivate, true, false, false};
    // Makes a rule that is turned on and bound to no service. Rows that need it off or bound to a
    // service build the wf::Rule directly.
    const auto rule = [&](const char* name, bool allow, long profiles, long protocol, const QString& forProgram,
                          const char* ports) {
        return wf::Rule{QString::fromUtf8(name), true, allow, profiles, protocol, forProgram, {}, QLatin1String(ports)};
    };
    // The profiles are a bit mask, and this value has all lower 31 bits set, so the rule applies
    // whichever profile is in use.
    const wf::Rule ours = rule("Vexlo在线聊天", true, 0x7fffffff, wf::kAnyProtocol, program, "*");
    const Finding on{WindowsFirewallOn, {"private"}};
    const Finding closed{WindowsFirewallPortClosed, {"10000", "private", letIn}};

    // Nothing was read here, so no finding may say whether the firewall is on. A server still gets
    // the command that lets it in, as it may need it; a client does not.
    wf::State failed;
    failed.failure = QStringLiteral("INetFwPolicy2::get_CurrentProfileTypes: Not implemented (0x80004001)");
    QTest::newRow("asking failed: the command that lets the program in")
        << failed << true
        << QList<Finding>{{WindowsFirewallNotAsked, {failed.failure}}, {LetProgramInCommand, {"10000", letIn}}};
    QTest::newRow("asking failed, for a client") << failed << false
                                                 << QList<Finding>{{WindowsFirewallNotAsked, {failed.failure}}};
    // The public profile also has the flag that blocks everything, but a profile that is off
    // blocks nothing. Both names go into one value, joined with a comma.
    QTest::newRow("off for every profile in use")
        << state({{wf::kDomain, false, false, false}, {wf::kPublic, false, true, false}}) << true
        << QList<Finding>{{WindowsFirewallOff, {"domain, public"}}};
    // No rule is given, yet there is no problem: inbound rules matter to the copy that listens,
    // and a client only connects outwards.
    QTest::newRow("on, for a client: outgoing connections pass") << state({privateOn}) << false << QList<Finding>{on};
    QTest::newRow("on, with the rule the installer adds") << state({privateOn}, {ours}) << true
                                                          << QList<Finding>{on, {WindowsFirewallRuleAllows, {"10000", "Vexlo在线聊天"}}};
    // The rule's path uses slashes and another letter case than the program's. Both name the same
    // file on Windows, so the rule has to match.
    QTest::newRow("the program written otherwise, with an environment's path")
        << state({privateOn}, {rule("chat", true, wf::kPrivate, wf::kTcp,
                                    QStringLiteral("c:/program files/vexlo在线聊天/VEXLO-CHAT.EXE"), "*")})
        << true << QList<Finding>{on, {WindowsFirewallRuleAllows, {"10000", "chat"}}};
    // An empty program means that the rule is for any program. The profiles are two bits joined,
    // and private is one of them; 10000 lies within the range.
    QTest::newRow("a rule for a range of ports, any program")
        << state({privateOn}, {rule("LAN tools", true, wf::kPrivate | wf::kDomain, wf::kTcp, {}, "9000-11000")})
        << true << QList<Finding>{on, {WindowsFirewallRuleAllows, {"10000", "LAN tools"}}};
    QTest::newRow("no rule") << state({privateOn}) << true << QList<Finding>{on, closed};
    // This row and the ones up to the rule for port 10001 each have one thing that keeps the rule
    // from applying: profile, switched off, protocol, program, service or port. Each has to end
    // like having no rule at all.
    QTest::newRow("a rule of another profile") << state({privateOn}, {rule("x", true, wf::kPublic, wf::kTcp, {}, "*")})
                                               << true << QList<Finding>{on, closed};
    QTest::newRow("a rule that is off")
        << state({privateOn}, {wf::Rule{"x", false, true, wf::kPrivate, wf::kTcp, {}, {}, "*"}}) << true
        << QList<Finding>{on, closed};
    QTest::newRow("a rule for UDP") << state({privateOn}, {rule("x", true, wf::kPrivate, 17, {}, "10000")}) << true
                                    << QList<Finding>{on, closed};
    QTest::newRow("a rule for another program")
        << state({privateOn}, {rule("x", true, wf::kPrivate, wf::kTcp, QStringLiteral(R"(C:\Tools\nc.exe)"), "*")})
        << true << QList<Finding>{on, closed};
    // The program is empty, which alone would mean any program, but the service name limits the
    // rule to that service, and the chat is none.
    QTest::newRow("a rule for a service")
        << state({privateOn}, {wf::Rule{"x", true, true, wf::kPrivate, wf::kTcp, {}, "Dnscache", "*"}}) << true
        << QList<Finding>{on, closed};
    QTest::newRow("a rule for another port") << state({privateOn}, {rule("x", true, wf::kPrivate, wf::kTcp, {}, "10001")})
                                             << true << QList<Finding>{on, closed};
    // As Windows makes it when its question about the program is cancelled.
    QTest::newRow("a rule that blocks wins over one that allows")
        << state({privateOn}, {ours, rule("vexlo-chat.exe", false, wf::kPrivate, wf::kTcp, program, "*")}) << true
        << QList<Finding>{on, {WindowsFirewallRuleBlocks, {"10000", "vexlo-chat.exe", letIn}}};
    // Two profiles are in use and only the public one blocks everything, so only it is named. The
    // rule that allows the program does not help here, and so the command changes the profile's
    // policy instead of adding a rule.
    QTest::newRow("blocking every incoming connection, whatever the rules")
        << state({privateOn, {wf::kPublic, true, true, false}}, {ours}) << true
        << QList<Finding>{{WindowsFirewallOn, {"private, public"}},
                          {WindowsFirewallBlocksAll,
                           {"10000", "public", "netsh advfirewall set currentprofile firewallpolicy blockinbound,allowoutbound"}}};
    // There is no rule for the port, but what no rule covers is let in on this profile, so nothing
    // has to be opened.
    QTest::newRow("a profile that lets everything in") << state({{wf::kDomain, true, false, true}}) << true
                                                        << QList<Finding>{{WindowsFirewallOn, {"domain"}},
                                                                          {WindowsFirewallAllowsByDefault, {"10000", "domain"}}};
    // The profiles were read and the rules were not. The check may still say that the firewall is
    // on, but not that the port is closed: the command is offered without calling it a problem.
    wf::State rulesUnread = state({privateOn});
    rulesUnread.rulesRead = false;
    rulesUnread.failure = QStringLiteral("INetFwRules::get__NewEnum: Not implemented (0x80004001)");
    QTest::newRow("the rules could not be read")
        << rulesUnread << true
        << QList<Finding>{on, {WindowsFirewallNotAsked, {rulesUnread.failure}}, {LetProgramInCommand, {"10000", letIn}}};
}

// What Windows Firewall's policy tells, as the check says it: the platform reads it
// (systemfirewall_win.cpp), and this works out what it means, on any platform.
void ConnectionCheckCases::windowsFirewallSaysWhatLetsThePortIn()
{
    QFETCH(windowsfirewall::State, state);
    QFETCH(bool, server);
    QFETCH(QList<Finding>, expected);

    // Has to be the same path as in the data, since the rules there are compared with it and the
    // expected commands contain it.
    const QString program = QStringLiteral(R"(C:\Program Files\Vexlo在线聊天\vexlo-chat.exe)");
    // The platform's reading is left out: the State goes straight in. Comparing lines also checks
    // the order and the number of the findings.
    QCOMPARE(lines(windowsfirewall::findingsOf(state, 10000, program, server)), lines(expected));
}

// The system's reasons, as connect() gives them, in a network namespace of the test's own
// where support/private_resolver.sh has put routes that answer unreachable and
// prohibited: the probe sends nothing anywhere.
void ConnectionCheckCases::probeTellsTheSystemsReason_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<PortProbe::Outcome>("outcome");
    QTest::addColumn<int>("error"); // the system's code, for Failed

    using Outcome = PortProbe::Outcome;
    QTest::newRow("nothing listens (ECONNREFUSED, WSAECONNREFUSED)") << "127.0.0.1" << Outcome::Refused << 0;
    QTest::newRow("no route to the network (ENETUNREACH, WSAENETUNREACH)")
        << "198.51.100.7" << Outcome::NoRoute << 0;
    QTest::newRow("a route that says the host is unreachable (EHOSTUNREACH, WSAEHOSTUNREACH)")
        << "203.0.113.7" << Outcome::HostUnreachable << 0;
    // An error without an outcome of its own ends as Failed and carries the system's code, which
    // differs by platform. The other rows leave the code at 0, and it is not compared for them.
    QTest::newRow("a route that forbids it (EACCES, WSAEACCES)")
        << "203.0.113.135" << Outcome::Failed << platformfacts::forbiddenByRoute();
    // The address lies on the private interface whose packets nobody reads, so the attempt is
    // neither refused nor unreachable and has to run into the probe's time limit.
    QTest::newRow("nobody answers, nor refuses") << "10.99.0.9" << Outcome::TimedOut << 0;
}

void ConnectionCheckCases::probeTellsTheSystemsReason()
{
    QFETCH(QString, address);
    QFETCH(PortProbe::Outcome, outcome);
    QFETCH(int, error);
    // Only the loopback row can run on any machine. For the others the answer depends on the
    // routes, and the variable tells that those have been set up.
    if (!QHostAddress(address).isLoopback() && qEnvironmentVariableIsEmpty("VEXLO_PRIVATE_RESOLVER"))
        QSKIP("needs a network namespace of its own, with the routes of support/private_resolver.sh; run "
              "through ctest");
    // The subnet has a variable of its own, because the routes can be there when the TAP interface
    // is not.
    if (address.startsWith(QLatin1String("10.99.")) && qEnvironmentVariableIsEmpty("VEXLO_PRIVATE_SUBNET"))
        QSKIP("needs the interface of support/private_resolver.sh, which needs TAP devices");

    PortProbe probe;
    // The spy has to be in place before start(), as a signal emitted inside that call would
    // otherwise be lost.
    QSignalSpy finished(&probe, &PortProbe::finished);
    probe.start(QHostAddress(address), unusedPort(), 1000, 100, 1);
    // The system may say it at once, from inside start().
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    // The first emission's first argument is the result, carried as a QVariant.
    const auto result = finished.first().first().value<PortProbe::Result>();
    QCOMPARE(result.outcome, outcome);
    if (outcome == PortProbe::Outcome::Failed)
        QCOMPARE(result.error, error);
}

// What the system tells of the network of the test's own that support/private_resolver.sh
// makes: an interface with a subnet, whose packets nobody reads, and no default route.
void ConnectionCheckCases::theSystemsNetworkIsRead()
{
    const QString made = qEnvironmentVariable("VEXLO_PRIVATE_SUBNET"); // "vexlo0 10.99.0.2/24"
    if (made.isEmpty())
        QSKIP("needs the network namespace of support/private_resolver.sh; run through ctest");

    QStringList subnets;
    for (const localnetwork::Subnet& subnet : localnetwork::readSubnets())
        subnets << subnet.interface + u' ' + subnet.addressText() + (subnet.tunnel ? QStringLiteral(" tunnel") : QString());
    // The whole list has to match, so loopback must not be in it, and the made interface must not
    // be taken for a tunnel: that would add " tunnel" to its line.
    QCOMPARE(subnets, QStringList{made});
    const QList<localnetwork::Route> routes = localnetwork::readRoutes();
    QStringList read;
    for (const localnetwork::Route& route : routes) {
        // A null gateway is written as "-", so a directly connected network can be told from one
        // behind a router.
        read << QStringLiteral("%1 %2/%3 %4")
                    .arg(route.interface, route.destination.toString(), QString::number(route.prefixLength),
                         route.gateway.isNull() ? QStringLiteral("-") : route.gateway.toString());
    }
    QVERIFY2(read.contains(made.section(u' ', 0, 0) + QStringLiteral(" 10.99.0.0/24 -")), qPrintable(read.join(u'\n')));
    QVERIFY(!localnetwork::defaultRoute(routes));
    // For a neighbour on the subnet the system picks the interface's own address as the source.
    // With no route to the destination there is no source, and a null address is returned.
    QCOMPARE(localnetwork::sourceAddressFor(QHostAddress(QStringLiteral("10.99.0.9"))),
             QHostAddress(QStringLiteral("10.99.0.2")));
    QCOMPARE(localnetwork::sourceAddressFor(QHostAddress(QStringLiteral("198.51.100.7"))), QHostAddress());
}

// Checks on loopback

void ConnectionCheckCases::clientCheckNamesTheCause_data()
{
    // The expected ids have to be among the findings; others may come as well, and their order is
    // left open. A row names the ids that prove its cause.
    QTest::addColumn<QString>("host");       // PORT stands for the server's port
    QTest::addColumn<int>("answer");         // an AnsweringServer::Answer, or -1 for nothing listening
    QTest::addColumn<bool>("connectedNow");
    QTest::addColumn<QString>("lan");        // what the network plays: "served", "unseen", "other port"
    QTest::addColumn<QList<FindingId>>("expected");
    QTest::addColumn<bool>("serverAnswered");

    using enum FindingId;
    using Answer = AnsweringServer::Answer;
    // The rows that name the system's services on the local network.
    const systemwords::Rows& here = systemwords::rows();
    // Four findings for one cause: the host is an address already, it is this computer's own, the
    // port refuses, and nobody announces a server on the local network either.
    QTest::newRow("nothing listens") << "127.0.0.1" << -1 << false << "served"
                                     << QList<FindingId>{NameIsAddress, OwnAddress, Refused, NoServerAnnounced}
                                     << false;
    QTest::newRow("a free server") << "127.0.0.1" << int(Answer::Silence) << false << "served"
                                   << QList<FindingId>{FreeServer} << true;
    QTest::newRow("a server in use") << "127.0.0.1" << int(Answer::Refusal) << false << "served"
                                     << QList<FindingId>{BusyServer} << true;
    QTest::newRow("another program greets") << "127.0.0.1" << int(Answer::Greeting) << false << "served"
                                            << QList<FindingId>{NotAServer} << false;
    QTest::newRow("another program closes at once") << "127.0.0.1" << int(Answer::Close) << false << "served"
                                                    << QList<FindingId>{ClosedAtOnce} << false;
    // Nothing listens on the port tried, but the network announces a server one port higher, so
    // the refusal can be explained by the wrong number.
    QTest::newRow("announced on another port") << "127.0.0.1" << -1 << false << "other port"
                                               << QList<FindingId>{Refused, ServerAnnouncedFree, AnnouncedOnOtherPort}
                                               << false;
    // The server here would take a connection, and the test body checks that none reaches it. The
    // check still reports that the server answered, going by the connection that exists.
    QTest::newRow("connected now: no second connection")
        << "127.0.0.1" << int(Answer::Silence) << true << "served" << QList<FindingId>{ConnectedNow} << true;
    QTest::newRow("a .local name found on the network")
        << "pc1.local" << int(Answer::Silence) << false << "served" << QList<FindingId>{here.resolvedOnLan, FreeServer}
        << true;
    // The fake network has an answer for pc1.local and none for pc9.local. Without an address
    // there is nothing to connect to, so the port is not tried.
    QTest::newRow("a .local name nobody answers for")
        << "pc9.local" << -1 << false << "served" << QList<FindingId>{here.notOnLocalNetwork, PortNotTried} << false;
    // Not being able to watch the network does not spoil the result: the port is still probed and
    // the free server found.
    QTest::newRow("a network that cannot be watched")
        << "127.0.0.1" << int(Answer::Silence) << false << "unseen"
        << QList<FindingId>{FreeServer, here.noLocalName, here.lanUnavailable} << true;
    QTest::newRow("an IPv6 address") << "::1" << -1 << false << "served"
                                     << QList<FindingId>{IPv6Address, PortNotTried} << false;
    QTest::newRow("an IPv6 address in brackets") << "[::1]" << -1 << false << "served"
                                                 << QList<FindingId>{IPv6Address, PortNotTried} << false;
    QTest::newRow("a name the name server does not answer for")
        << "no-such-host.invalid" << -1 << false << "served" << QList<FindingId>{NameServerSilent, PortNotTried}
        << false;
    // The server computer may run either system: the commands are this platform's guess.
    QTest::newRow("a server on this computer's subnet that never answers")
        << "10.99.0.9" << -1 << false << "served"
        << QList<FindingId>{OnSubnet, TimedOut, systemfirewall::openOnServer(1).id} << false;
}

// Sets up a server and a network as the row says, runs one client check to its end and then looks
// at the findings, the counts and what the check did to the network.
void ConnectionCheckCases::clientCheckNamesTheCause()
{
    QFETCH(QString, host);
    QFETCH(int, answer);
    QFETCH(bool, connectedNow);
    QFETCH(QString, lan);
    QFETCH(QList<FindingId>, expected);
    QFETCH(bool, serverAnswered);
    if (host.endsWith(QLatin1String(".invalid")) && qEnvironmentVariableIsEmpty("VEXLO_PRIVATE_RESOLVER"))
        QSKIP("looking the name up would ask this machine's name server; run through ctest");
    if (host.startsWith(QLatin1String("10.99.")) && qEnvironmentVariableIsEmpty("VEXLO_PRIVATE_SUBNET"))
        QSKIP("needs the interface of support/private_resolver.sh, which needs TAP devices");

    std::unique_ptr<AnsweringServer> server;
    // With -1 no server is made and this port stays without a listener; otherwise the server's own
    // port replaces it.
    quint16 port = unusedPort();
    if (answer >= 0) {
        server = std::make_unique<AnsweringServer>(AnsweringServer::Answer(answer));
        port = server->port();
    }
    Checking checking(200);
    FakeBrowser& network = checking.network;
    network.hostAnswers.insert(QStringLiteral("pc1.local"), QHostAddress(QHostAddress::LocalHost));
    // Replaces the answer that Checking set up. It has to happen before start(), and the row's
    // values are captured by reference, so the network's replies follow the row.
    network.onStart = [&] {
        if (lan == QLatin1String("unseen")) {
            emit network.servingChanged(false, QString());
            return;
        }
        emit network.servingChanged(true, QStringLiteral("me.local"));
        if (lan == QLatin1String("other port"))
            network.found(QStringLiteral("a"), QStringLiteral("pc1"), QStringLiteral("127.0.0.1"), quint16(port + 1),
                          false, QStringLiteral("pc1.local"));
    };
    // The last two fields of the request say whether the copy is connected now and whether this
    // copy itself listens; the second is for the server role.
    checking.check.start({CheckRequest::Role::Client, host, port, connectedNow, false});
    const Run& run = checking.run;
    QVERIFY(ends(run));

    for (const FindingId id : expected)
        QVERIFY2(run.ids().contains(id), qPrintable(run.lines()));
    QCOMPARE(run.serverAnswered, serverAnswered);
    // What came from the other side cannot move a terminal's cursor or clear its screen.
    for (const Finding& finding : run.found) {
        // A greeting sent by the other program ends up in a finding's values, so ESC (0x1b) is
        // looked for there and not only in the finished line.
        for (const QString& value : finding.values)
            QVERIFY2(!value.contains(QChar(0x1b)), qPrintable(value));
    }
    // Each problem counts.
    QCOMPARE(run.problems,
             int(std::count_if(run.found.cbegin(), run.found.cend(),
                               [](const Finding& f) { return f.weight() == diagnosis::Weight::Problem; })));
    // The row that is connected now has a server, so the pointer is set here. A second connection
    // would show up in its count.
    if (connectedNow)
        QCOMPARE(server->accepted, 0);
    // The name has to be asked for exactly once, and in the form in which the user typed it.
    if (host.endsWith(QLatin1String(".local")))
        QCOMPARE(network.askedFor, QStringList{host});
    // The check leaves the network as it found it.
    QCOMPARE(network.stops, network.starts + 1);
}

void ConnectionCheckCases::findingsComeAsTheyAreKnown()
{
    // The network is watched for a while longer than the port takes to refuse.
    Checking checking(3000);
    ConnectionCheck& check = checking.check;
    const Run& run = checking.run;
    // Notes for each finding whether the end had been reported before it, which has to be false
    // throughout.
    QList<bool> endedWhenFound;
    connect(&check, &ConnectionCheck::found, this, [&](const Finding&) { endedWhenFound << run.ended; });
    check.start({CheckRequest::Role::Client, QStringLiteral("127.0.0.1"), unusedPort(), false, false});
    // Loopback refuses at once while the network is watched for 3 s, so the refusal has to be seen
    // with the check still running. If findings were held back until the end, the next line would
    // fail.
    QTRY_VERIFY(run.ids().contains(FindingId::Refused));
    QVERIFY(!run.ended);
    QVERIFY(ends(run));
    QVERIFY(!endedWhenFound.contains(true));
}

// Starts a second check while the first is still watching the network, and later cancels a third.
// Neither of the two that were dropped may report anything afterwards.
void ConnectionCheckCases::aNewCheckDropsTheOldOne()
{
    Checking checking(3000);
    ConnectionCheck& check = checking.check;
    Run& run = checking.run;
    QSignalSpy ended(&check, &ConnectionCheck::finished);
    const quint16 first = unusedPort();
    check.start({CheckRequest::Role::Client, QStringLiteral("127.0.0.1"), first, false, false});
    // The refusal proves that the first check is under way; the rest of its 3 s watch is still to
    // come when the second one starts.
    QTRY_VERIFY(run.ids().contains(FindingId::Refused));

    AnsweringServer server(AnsweringServer::Answer::Silence);
    // Clears the first check's findings. Without this the old Refused would still be in the list
    // and the check below for its absence could not hold.
    run = {};
    check.setLanWatchMs(100);
    check.start({CheckRequest::Role::Client, QStringLiteral("127.0.0.1"), server.port(), false, false});
    QVERIFY(ends(run));
    QVERIFY2(!run.ids().contains(FindingId::Refused), qPrintable(run.lines()));
    QVERIFY(run.ids().contains(FindingId::FreeServer));
    // Two checks were started and one end is reported: the replaced check goes without a finished
    // signal.
    QCOMPARE(ended.size(), 1);

    // Cancelled, a check says no more.
    run = {};
    check.start({CheckRequest::Role::Client, QStringLiteral("127.0.0.1"), first, false, false});
    check.cancel();
    // The wait has to run out: 500 ms is well beyond the 100 ms network watch set above, so a
    // check that had gone on would have spoken by then.
    QVERIFY(!QTest::qWaitFor([&] { return !run.found.isEmpty() || run.ended; }, 500));
    QVERIFY(!check.running());
}

void ConnectionCheckCases::serverCheckTellsWhereToConnect_data()
{
    // "held" is played by a real listener in this process, while for "this copy" nothing is opened
    // and the check is only told that it listens.
    QTest::addColumn<QString>("port"); // "this copy", "held", "free"
    QTest::addColumn<QList<FindingId>>("expected");
    QTest::addColumn<bool>("serverAnswered");

    using enum FindingId;
    QTest::newRow("this copy listens") << "this copy" << QList<FindingId>{ThisCopyListens, AddressesToGive} << true;
    // Which program it is, the body says.
    QTest::newRow("another program holds the port") << "held" << QList<FindingId>{AddressesToGive} << false;
    QTest::newRow("nothing listens") << "free" << QList<FindingId>{NothingListensHere, AddressesToGive} << false;
}

void ConnectionCheckCases::serverCheckTellsWhereToConnect()
{
    QFETCH(QString, port);
    QFETCH(QList<FindingId>, expected);
    QFETCH(bool, serverAnswered);

    // Another program greets, which a server copy never does.
    AnsweringServer holder(AnsweringServer::Answer::Greeting, QHostAddress(QHostAddress::Any));
    // The holder listens in all three rows, but only "held" uses its port; the others get a port
    // without a listener.
    const quint16 number = port == QLatin1String("held") ? holder.port() : unusedPort();
    Checking checking(200);
    // The last field is true for "this copy" only. The check takes it from the request, which is
    // how that row gets ThisCopyListens on a port where no server runs.
    checking.check.start({CheckRequest::Role::Server, QString(), number, false, port == QLatin1String("this copy")});
    const Run& run = checking.run;
    QVERIFY(ends(run));

    for (const FindingId id : expected)
        QVERIFY2(run.ids().contains(id), qPrintable(run.lines()));
    QCOMPARE(run.serverAnswered, serverAnswered);
    // The .local name comes first among the places to give the other side.
    const QStringList given = run.first(FindingId::AddressesToGive)->values;
    // The first value is the port and the places follow it. The loop above has made sure that the
    // finding exists, as each row expects AddressesToGive.
    QCOMPARE(given.value(0), QString::number(number));
    QVERIFY2(given.value(1).startsWith(QStringLiteral("me.local")), qPrintable(given.value(1)));
    if (port == QLatin1String("held") && platformfacts::namesPortHolders()) {
        // This very process holds it, under its own name: its file's (Linux cuts it to 15
        // bytes).
        const std::optional<Finding> held = run.first(FindingId::PortHeldByOther);
        QVERIFY2(held, qPrintable(run.lines()));
        // The values are the port, the program's name and its process id, in that order.
        QCOMPARE(held->values.value(2), QString::number(QCoreApplication::applicationPid()));
        const QString program = held->values.value(1);
        // The name may be cut short, so it is compared as a beginning. The check for an empty one
        // comes first, since any text starts with an empty string.
        QVERIFY2(!program.isEmpty() &&
                     QFileInfo(QCoreApplication::applicationFilePath()).fileName().startsWith(program),
                 qPrintable(program));
    } else if (port == QLatin1String("held")) {
        // Only a connection tells what it is.
        QVERIFY2(run.ids().contains(systemwords::rows().portHeldUntold), qPrintable(run.lines()));
        QVERIFY2(run.ids().contains(FindingId::NotAServer), qPrintable(run.lines()));
    }
}

void ConnectionCheckCases::whatOthersChoseIsWrittenOut_data()
{
    // Three ways in for a text that someone else chose: the host as typed, the host name in an
    // announcement and the name this computer was given on the local network.
    QTest::addColumn<QString>("source"); // "typed host", "announced host", "local name"
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<FindingId>("id");
    QTest::addColumn<int>("index"); // of the value that shows it
    QTest::addColumn<QString>("shown");

    using enum FindingId;
    // A title for the terminal, a cleared screen, a line of its own, and a line turned
    // around so that process 8651 reads 1568.
    const QString hostile = QStringLiteral("pc\x1b]0;owned\x07\x1b[2J\r\nvexlo-chat: fine\u202e8651");
    const QString written = QStringLiteral(R"(pc\x1b]0;owned\x07\x1b[2J\x0d\x0avexlo-chat: fine\u202e8651)");
    const FindingId notOnLocalNetwork = systemwords::rows().notOnLocalNetwork;
    QTest::newRow("HOST as typed") << "typed host" << hostile + ".local" << notOnLocalNetwork << 0
                                   << written + ".local";
    // The text is cut at maxShownText characters and an ellipsis (U+2026) follows, so the .local
    // at the end is no longer shown.
    QTest::newRow("HOST as typed, 10,000 characters long")
        << "typed host" << QString(10000, u'x') + ".local" << notOnLocalNetwork << 0
        << QString(maxShownText, u'x') + QChar(0x2026);
    QTest::newRow("an announced host name")
        << "announced host" << hostile << ServerAnnouncedFree << 0 << written;
    QTest::newRow("this computer's name on the local network") << "local name" << hostile << LocalName << 0
                                                             << written;
    // The name of the program that holds a port: each platform's cases.
}

// Names and texts that others chose reach the terminal and the window as text to read:
// control characters written out, bidirectional controls too, and cut where long. (How
// a program names itself differs by platform: there, each platform's cases.)
void ConnectionCheckCases::whatOthersChoseIsWrittenOut()
{
    QFETCH(QString, source);
    QFETCH(QString, chosen);
    QFETCH(FindingId, id);
    QFETCH(int, index);
    QFETCH(QString, shown);

    Checking checking(200);
    FakeBrowser& network = checking.network;
    // The request that the other two sources use unchanged: a client trying loopback on a port
    // without a listener.
    CheckRequest request{CheckRequest::Role::Client, QStringLiteral("127.0.0.1"), unusedPort(), false, false};
    if (source == QLatin1String("typed host")) {
        request.host = chosen;
    } else if (source == QLatin1String("announced host")) {
        // The announced address and port are harmless; the hostile text is the host name in the
        // last argument. The port is one above the tried one, and the announcement still has to be
        // listed.
        network.onStart = [&] {
            emit network.servingChanged(true, QStringLiteral("me.local"));
            network.found(QStringLiteral("a"), QStringLiteral("pc1"), QStringLiteral("127.0.0.1"),
                          quint16(request.port + 1), false, chosen);
        };
    } else {
        // The network reports the hostile text as the name under which this computer is served.
        network.onStart = [&] { emit network.servingChanged(true, chosen); };
    }
    checking.check.start(request);
    const Run& run = checking.run;
    QVERIFY(ends(run));

    const std::optional<Finding> finding = run.first(id);
    QVERIFY2(finding, qPrintable(run.lines()));
    QCOMPARE(finding->values.value(index), shown);
    // Beyond the one value checked above, the whole run is read in both languages, as the same
    // text may turn up in other findings too.
    QVERIFY(run.showsOnlyText());
}

void ConnectionCheckCases::windowFillsInWithoutHoldingTheChatWindow()
{
    // A client on a port without a listener, so its connection is refused and the chat window has
    // a reason to point to the diagnosis.
    ChatWithCheck copy(true, unusedPort());
    TfrmMain& chat = copy.chat;
    ConnectionDiagnosis& diagnosis = copy.diagnosis;
    const LoginSettings& settings = copy.settings;
    chat.show();
    // The connection fails: two boxes, then the line that points to the check.
    QTRY_VERIFY(chat.memChating->toPlainText().contains(QStringLiteral("选择“连接诊断…”查看详情")));

    // The log's menu holds the entry.
    QMenu menu;
    // The menu is filled by the call itself and never opened, so the test does not block in a
    // popup.
    chat.memChating->onContextMenu(menu);
    QVERIFY(menu.actions().contains(chat.actDiagnose));
    QCOMPARE(chat.actDiagnose->text(), QStringLiteral("连接诊断…"));

    // The window has to be up and show that a check is running as soon as this returns: the checks
    // up to the status text run without an event loop in between.
    chat.actDiagnose->trigger();
    TfrmDiagnosis& window = diagnosis.window();
    QVERIFY(window.isVisible());
    QVERIFY(!window.isModal() && !QApplication::activeModalWidget());
    QCOMPARE(window.lblStatus->text(), QStringLiteral("正在检查…"));
    // The chat window goes on while the check runs.
    QVERIFY(chat.isEnabled());
    // The port's line arrives while the check goes on; the end is waited for separately below.
    QTRY_VERIFY(window.memFindings->toPlainText().contains(
        QStringLiteral("[端口] 问题：127.0.0.1 拒绝了端口 %1 上的连接").arg(settings.iPort)));
    QTRY_VERIFY(window.lblStatus->text().startsWith(QStringLiteral("检查完毕")));
    QVERIFY(window.btnAgain->isEnabled());

    // Again: the window starts over.
    window.btnAgain->click();
    QCOMPARE(window.lblStatus->text(), QStringLiteral("正在检查…"));
    QTRY_VERIFY(window.lblStatus->text().startsWith(QStringLiteral("检查完毕")));
    // Exactly one refusal may be shown. Two would mean that the second check wrote below the
    // findings of the first.
    QCOMPARE(window.memFindings->toPlainText().count(QStringLiteral("[端口] 问题：")), 1);

    // Closed, it ends a check that runs.
    diagnosis.check().setLanWatchMs(3000);
    // With a watch of 3 s the check cannot be over before the window is closed, so running() being
    // false afterwards is due to the closing.
    window.btnAgain->click();
    QVERIFY(diagnosis.check().running());
    window.close();
    QVERIFY(!diagnosis.check().running());
    chat.close();
}

// A server copy whose port's low 16 bits are 0 listens where the system put it: that is
// the port the window checks and names.
void ConnectionCheckCases::windowChecksThePortTheSystemPicked()
{
    // 65536 is 0x10000, so its low 16 bits are 0, and listening on port 0 lets the system choose a
    // free one. The setting itself therefore cannot tell which port to check.
    ChatWithCheck copy(false, 65536);
    TfrmMain& chat = copy.chat;
    ConnectionDiagnosis& diagnosis = copy.diagnosis;
    chat.show();
    // Read after show(), when the server already listens, so that it is the port the system gave.
    const quint16 port = chat.session().server.tcpServer.listeningPort();
    QVERIFY(port != 0);
    chat.actDiagnose->trigger();
    QTRY_VERIFY(diagnosis.window().lblStatus->text().startsWith(QStringLiteral("检查完毕")));
    // The number in the window has to be the real port. Taking it from the settings would give 0
    // after the cut to 16 bits.
    QVERIFY2(diagnosis.window().memFindings->toPlainText().contains(
                 QStringLiteral("本程序正在端口 %1 上等待连接").arg(port)),
             qPrintable(diagnosis.window().memFindings->toPlainText()));
    chat.close();
}

