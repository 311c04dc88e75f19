#include "shell/commandline.h"

#include "chat/porttext.h"
#include "chat/showntext.h"
#include "platform/filenames.h"
#include "shell/terminaltext.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QHash>
#include <QHostAddress>
#include <QRegularExpression>
#include <array>
#include <span>

namespace {

// Callers fill in %1 after the choice, so a message with a placeholder needs it in both texts.
QString say(HelpLanguage language, const char* english, const char* chinese)
{
    return QString::fromUtf8(language == HelpLanguage::Chinese ? chinese : english);
}

// The values of --notify, as written.
std::optional<NotifyMode> notifyModeFromText(const QString& text)
{
    // Compared exactly: "Preview" or an empty text gives nullopt, which parseCommandLine() reports
    // as a usage error.
    if (text == QLatin1String("preview"))
        return NotifyMode::Preview;
    if (text == QLatin1String("sender"))
        return NotifyMode::Sender;
    if (text == QLatin1String("off"))
        return NotifyMode::Off;
    return std::nullopt;
}

// One option of ours: how it is written, how --help describes it in both languages,
// and what it sets. Adding an option means adding a row to ownOptions() (and, where
// it sets something new, a field to CommandLine); parsing and --help follow the table.
struct OptionRow
{
    // Both names are read as Latin-1 and written without their dashes; the value names and help
    // texts are UTF-8.
    const char* shortName; // nullptr when there is none
    const char* longName;
    const char* valueEnglish; // nullptr for an option without a value
    // Read by helpText() only where valueEnglish is set, so a row needs both or neither.
    const char* valueChinese;
    const char* helpEnglish;
    const char* helpChinese;
    // `typed` is the value as typed, in bytes, for an option that names a file.
    void (*apply)(CommandLine& commandLine, const QString& value, const QByteArray& typed);
    bool valueOptional = false; // given only with "=": the option alone means its default
    // For such a row parseCommandLine() keeps the bytes as typed, since a file name need not
    // survive the way through QString and back.
    bool namesFile = false;     // the value names a file or folder

    // Both spellings go into one QCommandLineOption, so asking the parser for the long name also
    // finds an option given by its short one.
    QStringList names() const
    {
        QStringList names;
        if (shortName)
            names << QString::fromLatin1(shortName);
        names << QString::fromLatin1(longName);
        return names;
    }
};

// In the order --help lists them.
std::span<const OptionRow> ownOptions()
{
    // Static, because the span and the pointers from ownLongOption() refer to it after the call.
    // The order matters beyond --help: parseCommandLine() applies the rows in this order, whatever
    // order the user typed, so a later row can override an earlier one.
    static const OptionRow rows[] = {
        {"s", "server", nullptr, nullptr, "select the server role: wait for a client",
         "选择服务端角色：等待客户端连接",
         [](CommandLine& line, const QString&, const QByteArray&) { line.login.clientMode = false; }},
        {"c", "client", nullptr, nullptr, "select the client role (the default)", "选择客户端角色（默认）",
         [](CommandLine& line, const QString&, const QByteArray&) { line.login.clientMode = true; }},
        {"p", "port", "PORT", "端口", "put PORT in the port box (default 10000)",
         "在“端口”框中填入端口（默认 10000）",
         [](CommandLine& line, const QString& value, const QByteArray&) { line.login.port = value; }},
        {nullptr, "host", "NAME", "名称", "put NAME in the server computer name box",
         "在“服务端计算机名”框中填入名称",
         [](CommandLine& line, const QString& value, const QByteArray&) { line.login.server = value; }},
        {nullptr, "no-announce", nullptr, nullptr, "do not announce a server on the local network",
         "不在局域网中公布服务端",
         [](CommandLine& line, const QString&, const QByteArray&) { line.announce = false; }},
        {nullptr, "notify", "MODE", "方式", "desktop notifications: preview (default), sender or off",
         "桌面通知：preview（默认）、sender 或 off",
         [](CommandLine& line, const QString& value, const QByteArray&) {
             // Dereferenced without a test: parseCommandLine() has refused unknown modes before it
             // applies any row.
             line.notify = *notifyModeFromText(value);
         }},
        {nullptr, "transcript", "DIR", "文件夹",
         "keep a transcript of the chat, in DIR or the default folder",
         "把聊天内容记录到文件夹中（默认文件夹见手册）",
         [](CommandLine& line, const QString&, const QByteArray& typed) { line.transcript = typed; }, true,
         true},
        {nullptr, "check", "HOST[:PORT]", "计算机[:端口]",
         "find out why a connection fails (see below)", "查明连接失败的原因（见下文）",
         [](CommandLine& line, const QString& value, const QByteArray&) {
             line.action = CommandLine::Action::Check;
             // Provisional: parseCommandLine() replaces it with the final target, which may have
             // come from the next argument.
             line.check.host = value;
         },
         true},
        {"h", "help", nullptr, nullptr, "show this help and exit", "显示此帮助并退出",
         [](CommandLine& line, const QString&, const QByteArray&) {
             // Replaces a Check set by the row above, so "--check --help" shows the help.
             line.action = CommandLine::Action::ShowHelp;
         }},
        {"v", "version", nullptr, nullptr, "show the version and exit", "显示版本信息并退出",
         [](CommandLine& line, const QString&, const QByteArray&) {
             // The help row has had its turn by now, and its action is kept: --help and --version
             // together show the help in either order, while --check with --version shows the
             // version.
             if (line.action == CommandLine::Action::Run || line.action == CommandLine::Action::Check)
                 line.action = CommandLine::Action::ShowVersion;
         }},
    };
    return rows;
}

// The options that Qt's application object and its X11 platform take out of the
// arguments themselves when they are built, accepted with one dash or two as Qt does.
// They are passed over here and left in argv for Qt. Qt reads the value from the next
// argument; only the style options may also have it after "=".
const std::array<const char*, 16> qtOptionsWithValue{"platform",      "platformpluginpath",
                                                     "platformtheme", "plugin",
                                                     "session",       "qwindowgeometry",
                                                     "geometry",      "qwindowtitle",
                                                     "title",         "qwindowicon",
                                                     "icon",          "display",
                                                     "name",          "visual",
                                                     "style",         "stylesheet"};
const std::array<const char*, 2> qtOptionsWithInlineValue{"style", "stylesheet"};
const std::array<const char*, 6> qtFlags{"reverse", "testability", "widgetcount", "sync", "nograb", "dograb"};

// Exact and case-sensitive. An argument that is no option arrives as an empty name and matches
// nothing.
template <std::size_t N> bool listed(const std::array<const char*, N>& names, const QString& name)
{
    for (const char* candidate : names) {
        if (name == QLatin1String(candidate))
            return true;
    }
    return false;
}

const OptionRow* ownLongOption(const QString& name)
{
    for (const OptionRow& row : ownOptions()) {
        if (name == QLatin1String(row.longName))
            return &row;
    }
    return nullptr;
}

// Columns a terminal gives the text: two for each CJK and full-width character.
qsizetype displayWidth(const QString& text)
{
    qsizetype width = 0;
    for (const QChar ch : text)
        width += ch.unicode() >= 0x2E80 ? 2 : 1;
    return width;
}

// The parser gives unknown names without their dashes, so the length decides: "x" becomes "-x" and
// "prot" becomes "--prot".
QString optionName(const QString& name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// Qt's parser reports a missing or an unexpected value in English with the option as
// typed between quotes; the option is taken from there for a message of our own.
QString quotedOption(const QString& qtError)
{
    // Takes the first quoted part: "Missing value after '--port'" gives "--port". Without quotes
    // the result is empty, and describeParseError() falls back on Qt's own text.
    static const QRegularExpression quoted(QStringLiteral("'([^']*)'"));
    const QRegularExpressionMatch match = quoted.match(qtError);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString describeParseError(const QCommandLineParser& parser, HelpLanguage language)
{
    const QString qtError = parser.errorText();
    if (!parser.unknownOptionNames().isEmpty()) {
        return say(language, "unknown option '%1'", "未知选项“%1”")
            .arg(shownText(optionName(parser.unknownOptionNames().first())));
    }
    const QString option = shownText(quotedOption(qtError));
    if (qtError.startsWith(QLatin1String("Missing value")) && !option.isEmpty())
        return say(language, "option '%1' needs a value", "选项“%1”需要一个值").arg(option);
    if (qtError.startsWith(QLatin1String("Unexpected value")) && !option.isEmpty())
        return say(language, "option '%1' takes no value", "选项“%1”不接受值").arg(option);
    return shownText(qtError);
}

// Whether HOST is written as an IPv6 address: bare ("::1", "fe80::1%eth0") or in
// brackets ("[::1]", the way "[::1]:10000" writes it with a port).
bool isIPv6Address(const QString& host)
{
    if (host.startsWith(u'['))
        return true;
    QHostAddress address;
    return host.count(u':') > 1 && address.setAddress(host) &&
           address.protocol() == QAbstractSocket::IPv6Protocol;
}

// Splits --check's HOST[:PORT] and fills in what it leaves out from --host and --port;
// returns what is wrong with it, or nothing.
QString completeCheck(CommandLine& line, HelpLanguage language)
{
    CheckRequest& check = line.check;
    const QString target = check.host;
    // The port follows the last colon, or the brackets: "[::1]:10000"; "::1" has none.
    qsizetype colon = target.lastIndexOf(u':');
    if (target.startsWith(u'['))
        colon = target.indexOf(u':', target.indexOf(u']'));
    else if (isIPv6Address(target))
        colon = -1;
    QString host = colon < 0 ? target : target.left(colon);
    const std::optional<QString> portText = colon < 0 ? line.login.port : std::optional(target.mid(colon + 1));
    if (host.isEmpty() && line.login.server && line.login.clientMode != false)
        host = *line.login.server;
    if (isIPv6Address(host)) {
        return say(language,
                   "'%1' is an IPv6 address, and the program connects over IPv4 only: give the server "
                   "computer's IPv4 address or its name",
                   "“%1”是 IPv6 地址，而本程序只通过 IPv4 连接：请给出服务端计算机的 IPv4 地址或名称")
            .arg(shownText(host));
    }
    if (portText) {
        // A TCP port, not the port box's wider range: 0 and 65536 would check no port.
        const std::optional<qint32> port = parsePortText(*portText);
        if (!port || *port < 1 || *port > 65535)
            return say(language, "'%1' is not a port number", "“%1”不是端口号").arg(shownText(*portText));
        check.port = quint16(*port);
    }
    if (line.login.clientMode == false && !host.isEmpty())
        return say(language, "--check with --server checks this computer and takes no host",
                   "--check 与 --server 一起使用时检查本机，不接受计算机名");
    check.host = host;
    check.role = host.isEmpty() ? CheckRequest::Role::Server : CheckRequest::Role::Client;
    return {};
}

} // namespace

HelpLanguage helpLanguageForLocaleName(const QString& localeName)
{
    // A prefix is enough: "zh_CN.UTF-8" and "zh_TW" both choose Chinese. Any other name, "C"
    // included, gives English.
    return localeName.startsWith(QLatin1String("zh")) ? HelpLanguage::Chinese : HelpLanguage::English;
}

HelpLanguage helpLanguageFromEnvironment()
{
    // The usual precedence of the locale variables. The first one that is not empty decides, even
    // if it names no language: LC_ALL=C with LANG=zh_CN.UTF-8 gives English. An empty variable
    // counts as unset.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return helpLanguageForLocaleName(value);
    }
    return HelpLanguage::English;
}

CommandLine parseCommandLine(const QStringList& arguments, HelpLanguage language,
                             const QList<QByteArray>& typed)
{
    CommandLine result;
    QHash<QString, QByteArray> typedFiles; // the last value typed, by option
    auto fail = [&result](const QString& error) {
        result.action = CommandLine::Action::UsageError;
        result.error = error;
        return result;
    };

    // Qt's options are taken out here, as Qt itself will take them out of argv; of the
    // rest, a long option of ours written with one dash, as Qt's are, gets its second
    // dash, so that Qt's parser does not read "-port=1" as "-p" with the value "ort=1".
    QStringList ours = arguments.mid(0, 1);
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--")) {
            ours << arguments.mid(i);
            break;
        }
        const bool oneDash = argument.startsWith(u'-') && !argument.startsWith(QLatin1String("--"));
        const QString bare = oneDash                     ? argument.mid(1)
                             : argument.startsWith(u'-') ? argument.mid(2)
                                                         : QString();
        const qsizetype equals = bare.indexOf(u'=');
        const QString name = equals < 0 ? bare : bare.left(equals);
        const OptionRow* own = name.size() > 1 ? ownLongOption(name) : nullptr;
        if (own && own->namesFile) {
            // The bytes after the first "=" of what was typed: every character set a
            // terminal may use writes the option's ASCII name and "=" as ASCII.
            const QByteArray asTyped = i < typed.size() ? typed[i] : filenames::fromText(argument);
            typedFiles[name] = equals < 0 ? QByteArray() : asTyped.mid(asTyped.indexOf('=') + 1);
        }
        if (listed(qtOptionsWithValue, name)) {
            if (equals >= 0 && !listed(qtOptionsWithInlineValue, name)) {
                return fail(say(language, "option '%1' takes its value as the next argument",
                                "选项“%1”的值须作为下一个参数给出")
                                .arg(shownText(argument.left(argument.indexOf(u'=')))));
            }
            QString value;
            if (equals >= 0) {
                value = bare.mid(equals + 1);
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            } else {
                return fail(say(language, "option '%1' needs a value", "选项“%1”需要一个值")
                                .arg(shownText(argument)));
            }
            if (name == QLatin1String("platform"))
                result.qtPlatform = value;
            else if (name == QLatin1String("display"))
                result.qtDisplay = value;
        } else if (equals < 0 && listed(qtFlags, name)) {
            continue;
        } else if (own && own->valueOptional && equals < 0) {
            // Alone, it takes no value from the next argument: an empty one stands for
            // its default.
            ours << QStringLiteral("--") + name + u'=';
        } else if (oneDash && own) {
            ours << u'-' + argument;
        } else {
            ours << argument;
        }
    }

    QCommandLineParser parser;
    for (const OptionRow& row : ownOptions()) {
        parser.addOption(row.valueEnglish ? QCommandLineOption(row.names(), QString(),
                                                               QString::fromLatin1(row.valueEnglish))
                                          : QCommandLineOption(row.names()));
    }
    if (!parser.parse(ours))
        return fail(describeParseError(parser, language));
    QStringList positional = parser.positionalArguments();
    // --check takes its target as the next argument too.
    QString checkTarget = parser.value(QStringLiteral("check"));
    if (parser.isSet(QStringLiteral("check")) && checkTarget.isEmpty() && !positional.isEmpty())
        checkTarget = positional.takeFirst();
    if (!positional.isEmpty()) {
        return fail(
            say(language, "unexpected argument '%1'", "多余的参数“%1”").arg(shownText(positional.first())));
    }
    if (parser.isSet(QStringLiteral("server")) && parser.isSet(QStringLiteral("client")))
        return fail(say(language, "--server and --client cannot be used together",
                        "--server 和 --client 不能同时使用"));
    if (const QString notify = parser.value(QStringLiteral("notify"));
        parser.isSet(QStringLiteral("notify")) && !notifyModeFromText(notify)) {
        return fail(say(language, "option '--notify' takes preview, sender or off, not '%1'",
                        "选项“--notify”的值应为 preview、sender 或 off，而不是“%1”")
                        .arg(shownText(notify)));
    }

    for (const OptionRow& row : ownOptions()) {
        const QString name = QString::fromLatin1(row.longName);
        if (parser.isSet(name)) {
            const QString value = row.valueEnglish ? parser.value(name) : QString();
            row.apply(result, value, typedFiles.value(name, filenames::fromText(value)));
        }
    }
    if (result.action == CommandLine::Action::Check) {
        result.check.host = checkTarget;
        if (const QString error = completeCheck(result, language); !error.isEmpty())
            return fail(error);
    }
    return result;
}

QString helpText(HelpLanguage language)
{
    const bool chinese = language == HelpLanguage::Chinese;
    QString text = say(language,
                       "Usage: vexlo-chat [OPTION]...\n"
                       "Two-party text chat on a local network: one copy waits for a client as the\n"
                       "server, another copy connects to it as the client. Without options the\n"
                       "connection dialog opens as usual; the role, port and host options only fill\n"
                       "it in, so that Enter starts the chosen role.\n"
                       "\n"
                       "Options:\n",
                       "用法: vexlo-chat [选项]...\n"
                       // Lines end at punctuation: the manual page joins them with a space.
                       "局域网内的双人文字聊天：一份程序作为服务端等待客户端，另一份作为客户端连接它。\n"
                       "不带选项时照常打开连接窗口；角色、端口和计算机名选项只是预先填好窗口中的内容，\n"
                       "按 Enter 即以所选角色开始。\n"
                       "\n"
                       "选项:\n");

    // The column at which the descriptions begin, counted in terminal columns instead of
    // characters.
    constexpr qsizetype column = 24;
    for (const OptionRow& row : ownOptions()) {
        // The blank prefix is six columns, as wide as "  -p, ", so the long names line up.
        QString left = row.shortName ? QStringLiteral("  -%1, ").arg(QLatin1String(row.shortName))
                                     : QStringLiteral("      ");
        left += QStringLiteral("--") + QLatin1String(row.longName);
        if (row.valueEnglish) {
            const QString value = u'=' + QString::fromUtf8(chinese ? row.valueChinese : row.valueEnglish);
            // The brackets enclose the "=" as well, "[=DIR]", showing that an optional value can
            // only be joined to the option.
            left += row.valueOptional ? u'[' + value + u']' : value;
        }
        // "  -p, --port=PORT" is 17 columns wide and gets 7 spaces. With "=端口" it is 17 too,
        // though two characters shorter. "      --check[=HOST[:PORT]]" takes 27, already past the
        // column, and gets the minimum of 2.
        left += QString(qMax<qsizetype>(2, column - displayWidth(left)), u' ');
        text += left + QString::fromUtf8(chinese ? row.helpChinese : row.helpEnglish) + u'\n';
    }

    text += say(language,
                "\n"
                "Qt's standard options, such as -platform, -display and -style, work as well.\n"
                "\n"
                "Examples:\n"
                "  vexlo-chat --server --port=10001    wait for a client on port 10001\n"
                "  vexlo-chat --host=pc1 --port=10001  connect to the server copy on pc1\n"
                "  vexlo-chat --check pc1:10001        why can this computer not reach it?\n"
                "\n"
                "--check HOST[:PORT] looks at the way to the server copy on HOST as a client\n"
                "would; without HOST (or with --server) it looks at this computer as a server.\n"
                "It needs no display, prints what it finds as it goes, within 10 seconds, and\n"
                "ends with exit status 0 when a server answered (without HOST: when a server\n"
                "copy listens here), 1 otherwise.\n",
                "\n"
                "Qt 的标准选项（例如 -platform、-display 和 -style）同样可用。\n"
                "\n"
                "示例:\n"
                "  vexlo-chat --server --port=10001    在端口 10001 上等待客户端\n"
                "  vexlo-chat --host=pc1 --port=10001  连接计算机 pc1 上的服务端\n"
                "  vexlo-chat --check pc1:10001        为什么这台计算机连不上它？\n"
                "\n"
                "--check 计算机[:端口] 像客户端那样检查通往该计算机上服务端的路径；\n"
                "不给计算机（或同时给出 --server）时，检查本机作为服务端的情况。\n"
                "它不需要图形显示，边查边显示发现的情况，10 秒内查完；\n"
                "有服务端应答时（不给计算机时：本机有服务端在等待连接时）退出状态为 0，否则为 1。\n");
    return text;
}

QString versionText(HelpLanguage language)
{
    // PROJECT_VERSION has to be a macro for a string literal, since it is joined to its neighbours
    // at compile time.
    return QStringLiteral("vexlo-chat " PROJECT_VERSION "\n"
                          "Copyright (c) 2026 Vexlo 开发团队 contributors\n") +
           say(language,
               "This is free software under the MIT License.\n"
               "There is NO WARRANTY, to the extent permitted by law.\n",
               "本软件为自由软件，按 MIT 许可证发布；在法律允许的范围内，不提供任何担保。\n");
}

QString noDisplayMessage(HelpLanguage language)
{
    return say(language,
               "no graphical display is available (DISPLAY is not set), so the chat window cannot be shown.",
               "没有可用的图形显示（未设置 DISPLAY），无法显示聊天窗口。");
}

QString unreachableDisplayMessage(HelpLanguage language, const QString& displayName)
{
    return say(language, "cannot connect to the graphical display '%1', so the chat window cannot be shown.",
               "无法连接图形显示“%1”，无法显示聊天窗口。")
        .arg(shownText(displayName));
}

QString silentDisplayMessage(HelpLanguage language, const QString& displayName, int seconds)
{
    return say(language,
               "the graphical display '%1' does not answer (nothing within %2 s), so the chat window cannot be shown.",
               "图形显示“%1”没有应答（%2 秒内没有回应），无法显示聊天窗口。")
        .arg(shownText(displayName), QString::number(seconds));
}

void reportError(const QString& message, const TerminalText& terminal, std::FILE* err)
{
    terminal.write(err, QStringLiteral("vexlo-chat: ") + message + u'\n');
}

int reportCommandLine(const CommandLine& commandLine, HelpLanguage language, const TerminalText& terminal,
                      std::FILE* out, std::FILE* err)
{
    switch (commandLine.action) {
    case CommandLine::Action::ShowHelp:
        terminal.write(out, helpText(language));
        return 0;
    case CommandLine::Action::ShowVersion:
        terminal.write(out, versionText(language));
        return 0;
    case CommandLine::Action::UsageError:
        reportError(commandLine.error, terminal, err);
        terminal.write(err, helpText(language));
        return 2;
    case CommandLine::Action::Run:
    case CommandLine::Action::Check:
        break;
    }
    return 0;
}
