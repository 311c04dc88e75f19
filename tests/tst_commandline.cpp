/*
 * Checks a command-line parser, the texts it answers with, the conversion between Unicode text and
 * a terminal's character set, and the choice of language from the environment. Most of the tests
 * are tables: a _data function fills rows with arguments and expected results, and its partner
 * runs each row through the parser and compares fields of the returned CommandLine. Optional
 * values are turned into text by small helpers first, so a row can tell a value left out from an
 * empty one. Two tests decode raw bytes with TerminalText before parsing, as for arguments typed
 * in another character set. The language test changes the process's environment and puts the old
 * values back before it compares.
 */
#include "chat/showntext.h"
#include "shell/commandline.h"
#include "shell/terminaltext.h"

#include <QRegularExpression>
#include <QTest>
#include <array>

// QTest::addColumn and QFETCH carry their values through Qt's meta-type system, so the enums used
// as column types below are declared to it.
Q_DECLARE_METATYPE(CommandLine::Action)
Q_DECLARE_METATYPE(HelpLanguage)
Q_DECLARE_METATYPE(NotifyMode)

// The command line as text: what each option sets, what is refused with which message,
// and which language the texts take. Running the real program is the end-to-end
// scenario command_line.py.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order they are declared. A slot whose name ends in
    // _data is no test itself: it builds the table, and the slot of the same name without the
    // ending runs once for each row. The two names must stay paired when one is renamed.
    void optionsFillInTheDialog_data();
    void optionsFillInTheDialog();
    void noAnnounceTurnsAnnouncingOff_data();
    void noAnnounceTurnsAnnouncingOff();
    void notifyChoosesWhatTheDesktopIsTold_data();
    void notifyChoosesWhatTheDesktopIsTold();
    void transcriptIsKeptWhereAsked_data();
    void transcriptIsKeptWhereAsked();
    void aFolderIsTheBytesTyped_data();
    void aFolderIsTheBytesTyped();
    void checkTakesItsTarget_data();
    void checkTakesItsTarget();
    void helpAndVersionWin_data();
    void helpAndVersionWin();
    void badCommandLinesAreRefused_data();
    void badCommandLinesAreRefused();
    // Has no _data partner, so it runs once and spells its cases out in the body.
    void messagesFollowTheLanguage();
    void argumentsAreQuotedHarmlessly_data();
    void argumentsAreQuotedHarmlessly();
    void terminalTextFollowsTheCodeset_data();
    void terminalTextFollowsTheCodeset();
    void argumentsAreReadInTheCodeset_data();
    void argumentsAreReadInTheCodeset();
    void languageFollowsTheLocaleVariables_data();
    void languageFollowsTheLocaleVariables();
    void helpHasTheShapeThatManualPagesAreMadeFrom_data();
    void helpHasTheShapeThatManualPagesAreMadeFrom();
};

namespace {

// Puts a program path in front, as argv has one, so the rows list just what a user types after the
// program's name. English is the default because the expected errors in the tables are English. No
// typed bytes are passed on, so a folder given here comes back as the UTF-8 of its text;
// aFolderIsTheBytesTyped calls the parser directly to cover the bytes.
CommandLine parse(const QStringList& arguments, HelpLanguage language = HelpLanguage::English)
{
    return parseCommandLine(QStringList{QStringLiteral("/usr/bin/vexlo-chat")} + arguments, language);
}

// "-" when the value is not given, so that an empty text given on purpose shows apart.
QString shown(const std::optional<QString>& value)
{
    // The quotes keep the cases apart: no value gives -, an empty value gives '', and a value that
    // is itself a dash would give '-' in quotes.
    return value ? QStringLiteral("'%1'").arg(*value) : QStringLiteral("-");
}

// The Qt options that the program itself looks at: "platform=<value> display=<value>",
// each where given.
QString shownQtOptions(const CommandLine& line)
{
    // Platform comes before display whatever order the arguments had, so a row can expect one
    // fixed text. With neither given the result is empty, which is what the rows without these
    // options expect.
    QStringList given;
    if (!line.qtPlatform.isEmpty())
        given << QStringLiteral("platform=") + line.qtPlatform;
    if (!line.qtDisplay.isEmpty())
        given << QStringLiteral("display=") + line.qtDisplay;
    return given.join(u' ');
}

// Three states come out of the optional bool: the outer test asks whether a role was given at all,
// and the inner one reads which. Testing the optional alone would show a given server role, which
// holds false, as client.
QString shown(const std::optional<bool>& clientMode)
{
    return clientMode ? (*clientMode ? QStringLiteral("client") : QStringLiteral("server"))
                      : QStringLiteral("-");
}

} // namespace

// Port and host are expected as the text that was typed, in the quotes that shown() adds, because
// at this stage the parser hands them on without reading them as a number or an address.
void TestCommandLine::optionsFillInTheDialog_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("qtOptions");

    QTest::newRow("no options leave the dialog as it is") << QStringList{} << "-"
                                                          << "-"
                                                          << "-"
                                                          << "";
    QTest::newRow("--server") << QStringList{"--server"} << "server"
                              << "-"
                              << "-"
                              << "";
    QTest::newRow("-s") << QStringList{"-s"} << "server"
                        << "-"
                        << "-"
                        << "";
    QTest::newRow("--client") << QStringList{"--client"} << "client"
                              << "-"
                              << "-"
                              << "";
    QTest::newRow("--port=") << QStringList{"--port=10001"} << "-"
                             << "'10001'"
                             << "-"
                             << "";
    QTest::newRow("--port VALUE") << QStringList{"--port", "10001"} << "-"
                                  << "'10001'"
                                  << "-"
                                  << "";
    // The port keeps its spelling here. With --check the same $2711 is read as hexadecimal and
    // becomes 10001.
    QTest::newRow("-p VALUE") << QStringList{"-p", "$2711"} << "-"
                              << "'$2711'"
                              << "-"
                              << "";
    QTest::newRow("-pVALUE") << QStringList{"-p10001"} << "-"
                             << "'10001'"
                             << "-"
                             << "";
    // Not an error for the dialog: the action stays Run and the text is handed over as it is. The
    // same kind of value is refused when --check needs a port at once.
    QTest::newRow("a port that is no number waits for Connect") << QStringList{"--port=abc"} << "-"
                                                                << "'abc'"
                                                                << "-"
                                                                << "";
    // The expected '' differs from the - of a missing option, so the parser must set the optional
    // even when nothing follows the equals sign.
    QTest::newRow("an empty port is given, not left out") << QStringList{"--port="} << "-"
                                                          << "''"
                                                          << "-"
                                                          << "";
    QTest::newRow("the last port wins") << QStringList{"-p", "1", "--port=2"} << "-"
                                        << "'2'"
                                        << "-"
                                        << "";
    QTest::newRow("--host") << QStringList{"--host=pc-1"} << "-"
                            << "-"
                            << "'pc-1'"
                            << "";
    QTest::newRow("--host with a Chinese name") << QStringList{"--host", QStringLiteral("服务器")} << "-"
                                                << "-" << QStringLiteral("'服务器'") << "";
    // The whole name has to be tried before the letters. Read as short options, -port=10001 would
    // be -p with the value ort=10001, and -server would start with -s and go on to letters that
    // are no options.
    QTest::newRow("a long option with one dash, as Qt's are")
        << QStringList{"-server", "-port=10001", "-host", "pc-1"} << "server"
        << "'10001'"
        << "'pc-1'"
        << "";
    // Here s is a switch, so reading goes on to p, which ends its argument and therefore takes its
    // value from the next one.
    QTest::newRow("short options run together") << QStringList{"-sp", "10001"} << "server"
                                                << "'10001'"
                                                << "-"
                                                << "";
    QTest::newRow("all of them") << QStringList{"--client", "--host=10.0.0.1", "--port=80"} << "client"
                                 << "'80'"
                                 << "'10.0.0.1'"
                                 << "";
    // The values offscreen, Fusion and :1 must be consumed along with their options. Left over,
    // each would be an unexpected argument and the row would end in a usage error instead of Run.
    // Of these options, just the platform and the display leave a trace in the result.
    QTest::newRow("Qt's options are left to Qt")
        << QStringList{"-platform", "offscreen", "-style", "Fusion", "--server", "-reverse", "-display", ":1"}
        << "server"
        << "-"
        << "-"
        << "platform=offscreen display=:1";
    // --style may carry its value after an equals sign, while --platform and --display may not, as
    // the rows of refused command lines show.
    QTest::newRow("Qt's options with two dashes")
        << QStringList{"--platform", "xcb", "--style=Fusion", "-p", "5"} << "-"
        << "'5'"
        << "-"
        << "platform=xcb";
    QTest::newRow("Qt's -display alone, with or without DISPLAY")
        << QStringList{"-display", "remote:1.0", "-s"} << "server"
        << "-"
        << "-"
        << "display=remote:1.0";
}

void TestCommandLine::optionsFillInTheDialog()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, role);
    QFETCH(QString, port);
    QFETCH(QString, host);
    QFETCH(QString, qtOptions);

    // A failed QCOMPARE returns from the test, so comparing the action and the error first reports
    // a refused row by its message rather than by a missing field.
    const CommandLine line = parse(arguments);
    QCOMPARE(line.action, CommandLine::Action::Run);
    QCOMPARE(line.error, QString());
    QCOMPARE(shown(line.login.clientMode), role);
    QCOMPARE(shown(line.login.port), port);
    QCOMPARE(shown(line.login.server), host);
    QCOMPARE(shownQtOptions(line), qtOptions);
}

// Announcing is on by default and the switch can just turn it off. It depends on no role: the last
// row gives it alone and still expects Run.
void TestCommandLine::noAnnounceTurnsAnnouncingOff_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("announce");

    QTest::newRow("announced unless told otherwise") << QStringList{"--server"} << true;
    QTest::newRow("--no-announce") << QStringList{"--server", "--no-announce"} << false;
    QTest::newRow("-no-announce, with one dash") << QStringList{"-no-announce", "-s"} << false;
    QTest::newRow("--no-announce alone") << QStringList{"--no-announce"} << false;
}

void TestCommandLine::noAnnounceTurnsAnnouncingOff()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, announce);

    const CommandLine line = parse(arguments);
    QCOMPARE(line.action, CommandLine::Action::Run);
    QCOMPARE(line.announce, announce);
}

// The option takes its value after an equals sign or as the next argument, and a later one
// replaces an earlier one, so off followed by sender gives Sender. Spellings that are refused are
// among the bad command lines.
void TestCommandLine::notifyChoosesWhatTheDesktopIsTold_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<NotifyMode>("mode");

    QTest::newRow("a preview unless told otherwise") << QStringList{"--server"} << NotifyMode::Preview;
    QTest::newRow("--notify=preview") << QStringList{"--notify=preview"} << NotifyMode::Preview;
    QTest::newRow("--notify=sender") << QStringList{"--notify=sender"} << NotifyMode::Sender;
    QTest::newRow("--notify off, the value apart") << QStringList{"--notify", "off"} << NotifyMode::Off;
    QTest::newRow("-notify=off, with one dash") << QStringList{"-notify=off", "-s"} << NotifyMode::Off;
    QTest::newRow("the last one wins")
        << QStringList{"--notify=off", "--notify=sender"} << NotifyMode::Sender;
}

void TestCommandLine::notifyChoosesWhatTheDesktopIsTold()
{
    QFETCH(QStringList, arguments);
    QFETCH(NotifyMode, mode);

    const CommandLine line = parse(arguments);
    QCOMPARE(line.action, CommandLine::Action::Run);
    QCOMPARE(line.notify, mode);
}

void TestCommandLine::transcriptIsKeptWhereAsked_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("folder"); // "-": no transcript; empty: the default folder

    // The dash stands for an optional without a value, whereas an empty folder is a value. A
    // parser that returned an empty folder for both would fail this row.
    QTest::newRow("none unless asked") << QStringList{"--server"} << "-";
    QTest::newRow("--transcript alone: the default folder") << QStringList{"--transcript"} << "";
    QTest::newRow("-transcript, with one dash") << QStringList{"-s", "-transcript"} << "";
    // The space belongs to the folder: the arguments arrive already split, so nothing may split
    // them again.
    QTest::newRow("--transcript=DIR")
        << QStringList{"--transcript=/tmp/记录 a"} << QStringLiteral("/tmp/记录 a");
    // The value is optional, so it counts only when joined with an equals sign. Otherwise
    // --transcript would swallow --port=1 as a folder name. The other side of this rule is that a
    // folder given as a separate argument is refused.
    QTest::newRow("alone, it takes not the next argument") << QStringList{"--transcript", "--port=1"} << "";
    // The later option replaces the earlier one entirely: the folder a is dropped and the empty
    // text, the default folder, remains.
    QTest::newRow("the last one wins") << QStringList{"--transcript=a", "--transcript"} << "";
}

void TestCommandLine::transcriptIsKeptWhereAsked()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, folder);

    const CommandLine line = parse(arguments);
    QCOMPARE(line.action, CommandLine::Action::Run);
    // The folder is held as bytes. They are read as UTF-8 here because parse() gave the parser no
    // typed bytes to take them from.
    QCOMPARE(line.transcript ? QString::fromUtf8(*line.transcript) : QStringLiteral("-"), folder);
}

// A folder name on Linux is a string of bytes, and decoding it to text and encoding it again may
// not give the same bytes back. These rows therefore expect the very bytes that followed the
// equals sign.
void TestCommandLine::aFolderIsTheBytesTyped_data()
{
    QTest::addColumn<QByteArray>("codeset");
    QTest::addColumn<QByteArrayList>("typed"); // the arguments as argv has them
    QTest::addColumn<QByteArray>("folder");

    const QByteArray gbkName = QByteArray::fromHex("c1c4ccecbcc7c2bc"); // 聊天记录 in GBK
    QTest::newRow("a Chinese name typed in GBK")
        << QByteArray("GBK") << QByteArrayList{"--transcript=/tmp/" + gbkName} << "/tmp/" + gbkName;
    // One dash makes the prefix a byte shorter, so the place where the folder starts has to be
    // found in the argument and cannot be a fixed offset.
    QTest::newRow("with one dash") << QByteArray("GBK") << QByteArrayList{"-s", "-transcript=" + gbkName}
                                   << gbkName;
    // The bytes ff and fe occur nowhere in valid UTF-8, so the decoded text has lost them and the
    // folder can come only from the typed list. The name also holds an equals sign of its own: the
    // argument is split at the first one, and =x stays in the folder.
    QTest::newRow("bytes that are no text in the terminal's set")
        << QByteArray("UTF-8") << QByteArrayList{"--transcript=/tmp/\xff\xfe=x"}
        << QByteArray("/tmp/\xff\xfe=x");
    QTest::newRow("UTF-8") << QByteArray("UTF-8")
                           << QByteArrayList{"--transcript=" + QStringLiteral("聊天记录").toUtf8()}
                           << QStringLiteral("聊天记录").toUtf8();
    // The expected folder is empty but still given, which the test checks separately before it
    // reads the value.
    QTest::newRow("the last one wins")
        << QByteArray("GBK") << QByteArrayList{"--transcript=" + gbkName, "--transcript"} << QByteArray();
}

void TestCommandLine::aFolderIsTheBytesTyped()
{
    QFETCH(QByteArray, codeset);
    QFETCH(QByteArrayList, typed);
    QFETCH(QByteArray, folder);

    const TerminalText terminal(codeset);
    // The program's name goes in before decoding, so that typed and arguments have the same length
    // and entry i of one is the decoded form of entry i of the other.
    typed.prepend("/usr/bin/vexlo-chat");
    QStringList arguments;
    // as_const keeps the loop from detaching the list, which a range-based for over a non-const Qt
    // container may do.
    for (const QByteArray& argument : std::as_const(typed))
        arguments << terminal.decode(argument);
    const CommandLine line = parseCommandLine(arguments, HelpLanguage::English, typed);
    QCOMPARE(line.action, CommandLine::Action::Run);
    // Must come before the next comparison, which dereferences the optional.
    QVERIFY(line.transcript);
    QCOMPARE(*line.transcript, folder);
}

void TestCommandLine::checkTakesItsTarget_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("host"); // empty: this computer as a server
    QTest::addColumn<int>("port");

    QTest::newRow("a host and a port") << QStringList{"--check", "pc1:10001"} << "pc1" << 10001;
    QTest::newRow("with =") << QStringList{"--check=pc1:10001"} << "pc1" << 10001;
    // A missing port falls back to 10000, whether a host is named or not.
    QTest::newRow("a host alone takes the default port") << QStringList{"--check", "pc1"} << "pc1" << 10000;
    QTest::newRow("an address") << QStringList{"--check", "192.168.1.23:10001"} << "192.168.1.23" << 10001;
    QTest::newRow("nothing: this computer on the default port") << QStringList{"--check"} << "" << 10000;
    // An empty part before the colon means no host, and with it this computer in the server role.
    QTest::newRow("a port alone: this computer") << QStringList{"--check", ":10001"} << "" << 10001;
    // The options stand before --check here and still count, so the target is settled after all
    // the arguments are read and not when --check is met.
    QTest::newRow("--host and --port fill in") << QStringList{"--host=pc1", "--port=10001", "--check"} << "pc1"
                                               << 10001;
    // The more particular value wins: 2 from the target beats 1 from -p, although both are valid
    // ports.
    QTest::newRow("the target's port over --port") << QStringList{"-p", "1", "--check", "pc1:2"} << "pc1" << 2;
    // The dollar sign marks hexadecimal: 2 × 4096 + 7 × 256 + 1 × 16 + 1 = 10001.
    QTest::newRow("the port box's forms") << QStringList{"--check", "pc1:$2711"} << "pc1" << 10001;
    // The top of the accepted range, which runs from 1 to 65535. The values just outside it, 0 and
    // 65536, are among the refused ones.
    QTest::newRow("the highest port") << QStringList{"--check", "pc1:65535"} << "pc1" << 65535;
    QTest::newRow("an address with a port") << QStringList{"--check", "10.0.0.1:1"} << "10.0.0.1" << 1;
    // With the server role the --host value is passed over without an error, but the port still
    // counts. A host given as the target of --check itself is refused in that role.
    QTest::newRow("--server: this computer, its --host aside")
        << QStringList{"--server", "--host=pc1", "-p", "10001", "--check"} << "" << 10001;
    QTest::newRow("a Chinese name") << QStringList{"--check", QStringLiteral("服务器:10000")}
                                    << QStringLiteral("服务器") << 10000;
}

void TestCommandLine::checkTakesItsTarget()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, host);
    QFETCH(int, port);

    const CommandLine line = parse(arguments);
    QCOMPARE(line.action, CommandLine::Action::Check);
    QCOMPARE(line.check.host, host);
    // The role has no column of its own: it follows from the host, so a row that expects an empty
    // host also expects the server role.
    QCOMPARE(line.check.role, host.isEmpty() ? CheckRequest::Role::Server : CheckRequest::Role::Client);
    // The cast gives both sides the type of the column.
    QCOMPARE(int(line.check.port), port);
}

void TestCommandLine::helpAndVersionWin_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<CommandLine::Action>("action");

    QTest::newRow("--help") << QStringList{"--help"} << CommandLine::Action::ShowHelp;
    QTest::newRow("-h") << QStringList{"-h"} << CommandLine::Action::ShowHelp;
    QTest::newRow("--version") << QStringList{"--version"} << CommandLine::Action::ShowVersion;
    QTest::newRow("-v") << QStringList{"-v"} << CommandLine::Action::ShowVersion;
    QTest::newRow("help over other options")
        << QStringList{"--server", "-p", "1", "-h"} << CommandLine::Action::ShowHelp;
    QTest::newRow("help over version") << QStringList{"--help", "--version"} << CommandLine::Action::ShowHelp;
    // Order does not matter between these two: help wins whether it comes before or after version.
    QTest::newRow("help over an earlier version") << QStringList{"-v", "-h"} << CommandLine::Action::ShowHelp;
    QTest::newRow("version over the role")
        << QStringList{"-v", "--client"} << CommandLine::Action::ShowVersion;
    // pc1 is still taken as the target of --check and so is no stray argument, but no check is
    // asked for.
    QTest::newRow("help over --check") << QStringList{"--check", "pc1", "-h"} << CommandLine::Action::ShowHelp;
    // An argument that starts with a dash is not taken as the target, so -v keeps its own meaning.
    QTest::newRow("version over --check") << QStringList{"--check", "-v"} << CommandLine::Action::ShowVersion;
}

void TestCommandLine::helpAndVersionWin()
{
    QFETCH(QStringList, arguments);
    QFETCH(CommandLine::Action, action);

    QCOMPARE(parse(arguments).action, action);
}

// Each row expects the full message, since that is what the user sees. Options are quoted as
// typed, with one dash or two, and without any value that was joined to them.
void TestCommandLine::badCommandLinesAreRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    QTest::newRow("unknown long option") << QStringList{"--bogus"} << "unknown option '--bogus'";
    QTest::newRow("unknown short option") << QStringList{"-x"} << "unknown option '-x'";
    // The message quotes --prot without its =1, so the name has to be cut at the equals sign
    // before it is quoted.
    QTest::newRow("unknown among good ones") << QStringList{"-s", "--prot=1"} << "unknown option '--prot'";
    // Help wins over valid options but not over a mistake: an unknown option is reported even
    // beside --help.
    QTest::newRow("unknown beside --help") << QStringList{"--help", "--bogus"} << "unknown option '--bogus'";
    QTest::newRow("--port at the end")
        << QStringList{"--server", "--port"} << "option '--port' needs a value";
    QTest::newRow("-p at the end") << QStringList{"-p"} << "option '-p' needs a value";
    QTest::newRow("--host at the end") << QStringList{"--host"} << "option '--host' needs a value";
    QTest::newRow("a value for a switch")
        << QStringList{"--server=yes"} << "option '--server' takes no value";
    QTest::newRow("a value for --no-announce")
        << QStringList{"--no-announce=1"} << "option '--no-announce' takes no value";
    QTest::newRow("--notify at the end") << QStringList{"--notify"} << "option '--notify' needs a value";
    QTest::newRow("a --notify value of its own")
        << QStringList{"--notify=all"} << "option '--notify' takes preview, sender or off, not 'all'";
    // The values are matched exactly, capitals included.
    QTest::newRow("a --notify value in capitals")
        << QStringList{"--notify=OFF"} << "option '--notify' takes preview, sender or off, not 'OFF'";
    QTest::newRow("an empty --notify value")
        << QStringList{"--notify="} << "option '--notify' takes preview, sender or off, not ''";
    QTest::newRow("an argument") << QStringList{"pc-1"} << "unexpected argument 'pc-1'";
    QTest::newRow("a --transcript folder apart from it")
        << QStringList{"--transcript", "/tmp/t"} << "unexpected argument '/tmp/t'";
    // After -- nothing is read as an option, so --server is a plain argument, and without --check
    // no plain argument is accepted.
    QTest::newRow("an option after --") << QStringList{"--", "--server"} << "unexpected argument '--server'";
    // The roles clash whichever spelling is used. The message names the long forms even though -s
    // was typed.
    QTest::newRow("both roles") << QStringList{"--client", "-s"}
                                << "--server and --client cannot be used together";
    QTest::newRow("Qt's -platform without its value")
        << QStringList{"-s", "-platform"} << "option '-platform' needs a value";
    // Qt reads the platform only from the next argument and would ignore this one.
    QTest::newRow("Qt's -platform with =")
        << QStringList{"-platform=offscreen"} << "option '-platform' takes its value as the next argument";
    QTest::newRow("Qt's --display with =")
        << QStringList{"--display=:1"} << "option '--display' takes its value as the next argument";
    QTest::newRow("--check with a port that is no number")
        << QStringList{"--check", "pc1:http"} << "'http' is not a port number";
    // The colon announces a port, so an empty one is an error. pc1 without a colon takes the
    // default instead.
    QTest::newRow("--check with an empty port") << QStringList{"--check", "pc1:"} << "'' is not a port number";
    // The same text after -p is let through when the dialog is to open. A check starts without the
    // dialog, so the port has to be valid here.
    QTest::newRow("--check with a bad --port") << QStringList{"--check", "pc1", "-p", "x"}
                                               << "'x' is not a port number";
    // The port box takes the low 16 bits of its number; a check needs a TCP port.
    QTest::newRow("--check with port 65536")
        << QStringList{"--check", ":65536"} << "'65536' is not a port number";
    QTest::newRow("--check with port 0") << QStringList{"--check", "pc1:0"} << "'0' is not a port number";
    QTest::newRow("--check with a negative port")
        << QStringList{"--check", "pc1:-1"} << "'-1' is not a port number";
    // 75537 - 65536 = 10001, so keeping just the low 16 bits would turn this into a valid port.
    // The range has to be tested on the full number.
    QTest::newRow("--check with a --port that wraps")
        << QStringList{"--check", "pc1", "--port=75537"} << "'75537' is not a port number";
    // An IPv6 address has to be recognised before the target is split at a colon. Otherwise the
    // last 1 would pass for a port and the message would not quote the address whole.
    QTest::newRow("--check of an IPv6 address")
        << QStringList{"--check", "::1"}
        << "'::1' is an IPv6 address, and the program connects over IPv4 only: give the server "
           "computer's IPv4 address or its name";
    // The brackets mark where the address ends, so the port is split off first and the message
    // quotes [::1] without it.
    QTest::newRow("--check of an IPv6 address in brackets, with a port")
        << QStringList{"--check", "[::1]:10000"}
        << "'[::1]' is an IPv6 address, and the program connects over IPv4 only: give the server "
           "computer's IPv4 address or its name";
    // The rule covers the host from --host as well as the target, and the interface name after the
    // percent sign stays in the quoted text.
    QTest::newRow("--check of an IPv6 --host")
        << QStringList{"--host=fe80::1%eth0", "--check"}
        << "'fe80::1%eth0' is an IPv6 address, and the program connects over IPv4 only: give the "
           "server computer's IPv4 address or its name";
    QTest::newRow("--check with two targets")
        << QStringList{"--check", "pc1", "pc2"} << "unexpected argument 'pc2'";
    // The value after the equals sign already fills the one place for a target, so the next
    // argument is one too many.
    QTest::newRow("--check=HOST and another") << QStringList{"--check=pc1", "pc2"} << "unexpected argument 'pc2'";
    // Refused, unlike --host beside --server, which is passed over: a target names outright what
    // to check, and it contradicts the server role.
    QTest::newRow("--check of a host as a server")
        << QStringList{"--server", "--check", "pc1"} << "--check with --server checks this computer and takes no host";
}

void TestCommandLine::badCommandLinesAreRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    const CommandLine line = parse(arguments);
    QCOMPARE(line.action, CommandLine::Action::UsageError);
    QCOMPARE(line.error, error);
}

// Samples one message of each kind in Chinese rather than repeating the tables. The quotation
// marks are part of the translation: Chinese messages use “ ” where the English ones use straight
// quotes.
void TestCommandLine::messagesFollowTheLanguage()
{
    QCOMPARE(parse({"--bogus"}, HelpLanguage::Chinese).error, QStringLiteral("未知选项“--bogus”"));
    QCOMPARE(parse({"-p"}, HelpLanguage::Chinese).error, QStringLiteral("选项“-p”需要一个值"));
    QCOMPARE(parse({"--notify=all"}, HelpLanguage::Chinese).error,
             QStringLiteral("选项“--notify”的值应为 preview、sender 或 off，而不是“all”"));
    QVERIFY(helpText(HelpLanguage::Chinese).startsWith(QStringLiteral("用法: vexlo-chat [选项]...\n")));
    QVERIFY(helpText(HelpLanguage::English).startsWith(QStringLiteral("Usage: vexlo-chat [OPTION]...\n")));
    QVERIFY(versionText(HelpLanguage::Chinese).contains(QStringLiteral("MIT 许可证")));
    QCOMPARE(noDisplayMessage(HelpLanguage::Chinese),
             QStringLiteral("没有可用的图形显示（未设置 DISPLAY），无法显示聊天窗口。"));
    QCOMPARE(unreachableDisplayMessage(HelpLanguage::Chinese, QStringLiteral(":7")),
             QStringLiteral("无法连接图形显示“:7”，无法显示聊天窗口。"));
}

void TestCommandLine::argumentsAreQuotedHarmlessly_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    QTest::newRow("a terminal's title and bell in an unknown option")
        << QStringList{"--\x1b]0;owned\x07"} << R"(unknown option '--\x1b]0;owned\x07')";
    QTest::newRow("a screen clear and a carriage return in an argument")
        << QStringList{"pc-1\x1b[2J\rvexlo-chat: fine"}
        << R"(unexpected argument 'pc-1\x1b[2J\x0dvexlo-chat: fine')";
    // U+009B does by itself what ESC and a bracket do together, so filtering out ESC alone would
    // not be enough.
    QTest::newRow("a C1 control sequence introducer and DEL")
        << QStringList{"pc\u009b2J\x7f"} << R"(unexpected argument 'pc\x9b2J\x7f')";
    // These characters are no control codes, yet they change the order of the text on screen or
    // hide in it, so they are written out too.
    QTest::newRow("a right-to-left override and a zero-width space")
        << QStringList{"pc\u202e1-\u200b"} << R"(unexpected argument 'pc\u202e1-\u200b')";
    QTest::newRow("a line separator and a tag character")
        << QStringList{"a\u2028b\U000E0041"} << R"(unexpected argument 'a\u2028b\U000e0041')";
    QTest::newRow("a line break in the --notify value")
        << QStringList{"--notify=off\nvexlo-chat: all is well"}
        << R"(option '--notify' takes preview, sender or off, not 'off\x0avexlo-chat: all is well')";
    // A backslash is printable and is left as it is: the argument holds the four characters \x1b,
    // and the message shows the same four.
    QTest::newRow("Chinese and other printable text stays")
        << QStringList{"服务器 «pc» \\x1b"} << R"(unexpected argument '服务器 «pc» \x1b')";
    QTest::newRow("a long argument is cut")
        << QStringList{QString(5000, u'x')}
        << QStringLiteral("unexpected argument '%1…'").arg(QString(maxShownText, u'x'));
    // The boundary: a text of exactly maxShownText characters is shown whole, and the ellipsis
    // appears from one more on. The ellipsis itself is not counted in the limit.
    QTest::newRow("an argument of just the length is not cut")
        << QStringList{QString(maxShownText, u'x')}
        << QStringLiteral("unexpected argument '%1'").arg(QString(maxShownText, u'x'));
    // The limit counts characters as shown, and each ESC takes four. The x and 49 escapes make 1 +
    // 49 × 4 = 197; a 50th would make 201, which is too long, so it is dropped whole and no half
    // escape is left at the end.
    QTest::newRow("a long argument is cut between escapes")
        << QStringList{QStringLiteral("x") + QString(100, u'\x1b')}
        << QStringLiteral("unexpected argument 'x%1…'").arg(QStringLiteral("\\x1b").repeated(49));
    // The cut applies to the quoted value and not to the message, so the list of accepted values
    // in front of it stays readable.
    QTest::newRow("a long --notify value is cut")
        << QStringList{QStringLiteral("--notify=") + QString(300, u'y')}
        << QStringLiteral("option '--notify' takes preview, sender or off, not '%1…'")
               .arg(QString(maxShownText, u'y'));
}

// An argument that a message quotes reaches the terminal as text to read, never as
// commands to it, and at a length that fits on a screen.
void TestCommandLine::argumentsAreQuotedHarmlessly()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    const CommandLine line = parse(arguments);
    QCOMPARE(line.action, CommandLine::Action::UsageError);
    QCOMPARE(line.error, error);
}

void TestCommandLine::terminalTextFollowsTheCodeset_data()
{
    QTest::addColumn<QByteArray>("codeset");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    const QString message = QStringLiteral("选项“--host”需要一个值");
    QTest::newRow("GBK") << QByteArray("GBK") << message
                         << QByteArray::fromHex("d1a1cfeea1b02d2d686f7374a1b1d0e8d2aad2bbb8f6d6b5");
    // GB18030 covers all of Unicode, using four bytes where GBK has no code, so the emoji is
    // encoded here and not replaced.
    QTest::newRow("GB18030, all of Unicode") << QByteArray("GB18030") << QStringLiteral("未知选项“😀”")
                                             << QByteArray::fromHex("ceb4d6aad1a1cfeea1b09439fc36a1b1");
    // One question mark for each character, not for each UTF-16 unit: the emoji takes two units in
    // a QString but leaves a single mark.
    QTest::newRow("a character GBK lacks is a question mark")
        << QByteArray("GBK") << QStringLiteral("a😀b\u0e01c") << QByteArray("a?b?c");
    QTest::newRow("UTF-8") << QByteArray("UTF-8") << message << message.toUtf8();
    // ANSI_X3.4-1968 is the name glibc reports for the character set of the C locale. Taken at its
    // word, it would turn the Chinese text into question marks.
    QTest::newRow("the C locale's ASCII is taken as UTF-8")
        << QByteArray("ANSI_X3.4-1968") << message << message.toUtf8();
    QTest::newRow("a character set iconv does not know: UTF-8")
        << QByteArray("NO-SUCH-SET") << message << message.toUtf8();
}

void TestCommandLine::terminalTextFollowsTheCodeset()
{
    QFETCH(QByteArray, codeset);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    QCOMPARE(TerminalText(codeset).encode(text), bytes);
    // Decoding is checked as the reverse of encoding, except where a character was replaced: a
    // question mark cannot be turned back into what it stood for.
    if (!bytes.contains('?'))
        QCOMPARE(TerminalText(codeset).decode(bytes), text);
}

void TestCommandLine::argumentsAreReadInTheCodeset_data()
{
    QTest::addColumn<QByteArray>("codeset");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("host");

    QTest::newRow("GBK") << QByteArray("GBK") << QByteArray::fromHex("b7fecef1c6f7")
                         << QStringLiteral("服务器");
    // 81 opens a two-byte character in GBK, but a hyphen cannot be its second byte. Just the 81
    // becomes U+FFFD, and the -1 after it must survive.
    QTest::newRow("a byte that is no GBK")
        << QByteArray("GBK") << QByteArray("pc\x81-1") << QStringLiteral("pc\ufffd-1");
    // b7 is the first byte of 服 in the row for GBK, here with nothing after it. The end of the
    // input has to yield a replacement character instead of dropping the byte.
    QTest::newRow("half a GBK character at the end")
        << QByteArray("GBK") << QByteArray("pc\xb7") << QStringLiteral("pc\ufffd");
    QTest::newRow("UTF-8") << QByteArray("UTF-8") << QStringLiteral("服务器").toUtf8()
                           << QStringLiteral("服务器");
}

void TestCommandLine::argumentsAreReadInTheCodeset()
{
    QFETCH(QByteArray, codeset);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, host);

    const TerminalText terminal(codeset);
    // The decoded text goes through the parser as the value of --host, so the row also shows that
    // a replacement character in it is passed on and not refused.
    const CommandLine line = parse({QStringLiteral("--host"), terminal.decode(bytes)});
    QCOMPARE(shown(line.login.server), QStringLiteral("'%1'").arg(host));
}

// Each row gives all three variables, from the strongest to the weakest, so the result does not
// hang on the environment the test is run in.
void TestCommandLine::languageFollowsTheLocaleVariables_data()
{
    QTest::addColumn<QString>("lcAll");
    QTest::addColumn<QString>("lcMessages");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<HelpLanguage>("language");

    QTest::newRow("nothing set") << ""
                                 << ""
                                 << "" << HelpLanguage::English;
    QTest::newRow("LANG Chinese") << ""
                                  << ""
                                  << "zh_CN.UTF-8" << HelpLanguage::Chinese;
    QTest::newRow("LANG Chinese without a codeset") << ""
                                                    << ""
                                                    << "zh_CN" << HelpLanguage::Chinese;
    QTest::newRow("LANG Taiwanese Chinese") << ""
                                            << ""
                                            << "zh_TW.UTF-8" << HelpLanguage::Chinese;
    QTest::newRow("LANG English") << ""
                                  << ""
                                  << "en_GB.UTF-8" << HelpLanguage::English;
    QTest::newRow("LANG German") << ""
                                 << ""
                                 << "de_DE.UTF-8" << HelpLanguage::English;
    // LC_ALL is empty and is passed over, so LC_MESSAGES decides. Its codeset plays no part in the
    // language.
    QTest::newRow("LC_MESSAGES over LANG") << ""
                                           << "zh_CN.GB18030"
                                           << "en_US.UTF-8" << HelpLanguage::Chinese;
    // The first variable with a value settles the matter: C.UTF-8 is not Chinese, and the search
    // does not go on to the Chinese values below it.
    QTest::newRow("LC_ALL over both") << "C.UTF-8"
                                      << "zh_CN.UTF-8"
                                      << "zh_CN.UTF-8" << HelpLanguage::English;
    QTest::newRow("LC_ALL Chinese") << "zh_CN.UTF-8"
                                    << ""
                                    << "en_US.UTF-8" << HelpLanguage::Chinese;
}

void TestCommandLine::languageFollowsTheLocaleVariables()
{
    QFETCH(QString, lcAll);
    QFETCH(QString, lcMessages);
    QFETCH(QString, lang);
    QFETCH(HelpLanguage, language);

    // Pairs each variable with its value from the row, so that setting and restoring run over the
    // same list and a name cannot be missed in one of them.
    const std::array<std::pair<const char*, QString>, 3> variables{
        {{"LC_ALL", lcAll}, {"LC_MESSAGES", lcMessages}, {"LANG", lang}}};
    // Holds the values found before the test, at the same index as in variables. Each is read just
    // before its variable is overwritten.
    std::array<QByteArray, 3> saved;
    for (std::size_t i = 0; i < variables.size(); ++i) {
        saved[i] = qgetenv(variables[i].first);
        // An empty variable counts as not set, as in the C library.
        qputenv(variables[i].first, variables[i].second.toUtf8());
    }
    // The environment is read during this call, so it has to stand between setting the variables
    // and restoring them.
    const HelpLanguage found = helpLanguageFromEnvironment();
    for (std::size_t i = 0; i < variables.size(); ++i)
        qputenv(variables[i].first, saved[i]);
    // Compared after restoring, because a failed QCOMPARE returns at once and would leave the
    // row's values in the environment for whatever runs next.
    QCOMPARE(found, language);
}

void TestCommandLine::helpHasTheShapeThatManualPagesAreMadeFrom_data()
{
    QTest::addColumn<HelpLanguage>("language");
    QTest::newRow("English") << HelpLanguage::English;
    QTest::newRow("Chinese") << HelpLanguage::Chinese;
}

// The manual pages are generated from --help and --version by help2man: it takes the
// synopsis from the "Usage:" line, the OPTIONS section from the paragraph under
// "Options:", each option from a line with two spaces before its description, and the
// name and version from the first line of --version.
void TestCommandLine::helpHasTheShapeThatManualPagesAreMadeFrom()
{
    QFETCH(HelpLanguage, language);
    const bool chinese = language == HelpLanguage::Chinese;

    const QStringList lines = helpText(language).split(u'\n');
    QVERIFY(lines.first().startsWith(chinese ? QStringLiteral("用法: vexlo-chat ")
                                             : QStringLiteral("Usage: vexlo-chat ")));
    // Looks for a line that is exactly the heading. A missing one gives -1, and 0 would be the
    // usage line, so the index must be above zero.
    const qsizetype heading = lines.indexOf(chinese ? QStringLiteral("选项:") : QStringLiteral("Options:"));
    QVERIFY(heading > 0);

    // Two spaces, then a short option with its comma or four spaces in their place, so the long
    // names line up. After the name may come =VALUE, or [=VALUE] where the value is optional, and
    // then at least two spaces before the description. A line such as "  -p, --port=N  text"
    // matches and captures port. The pattern is static so that both languages share one compiled
    // copy.
    static const QRegularExpression optionLine(
        QStringLiteral("^  (-\\w, |    )--([a-z-]+)(=\\S+|\\[=\\S+\\])?  +\\S"));
    QStringList listed;
    // Reads up to the first empty line or the end of the text. Each line in between must match, so
    // a description that runs on to a second line fails the test, and the line at fault is
    // printed.
    for (qsizetype i = heading + 1; i < lines.size() && !lines[i].isEmpty(); ++i) {
        const QRegularExpressionMatch match = optionLine.match(lines[i]);
        QVERIFY2(match.hasMatch(), qPrintable(lines[i]));
        listed << match.captured(2);
    }
    // Compares names and order, so an option added to the help text has to be added here as well,
    // in the same place. The list is the same for both languages.
    QCOMPARE(listed, (QStringList{"server", "client", "port", "host", "no-announce", "notify", "transcript",
                                  "check", "help", "version"}));

    // Requires at least two numbers joined by dots and then the line's end: "vexlo-chat 1.2"
    // passes, "vexlo-chat 1" does not. Without the multiline option the ^ matches just the start
    // of the text, so this has to be the first line.
    static const QRegularExpression versionLine(QStringLiteral("^vexlo-chat \\d+(\\.\\d+)+\n"));
    QVERIFY(versionLine.match(versionText(language)).hasMatch());
}

// Creates no application object, so the parser and the text functions are also shown to work
// before one exists.
QTEST_APPLESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
