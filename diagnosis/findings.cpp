/*
 * Turns findings into the words that the user reads, in English or Chinese. One constant table
 * gives each finding's section, weight and text in both languages; a finding itself carries just
 * an id and a list of values. rowOf takes the id as an index into that table, findingText picks
 * the language and lets fillIn put the values in, and findingLine sets the section and, for a
 * problem, a mark in front. The summary and the running notice are fixed sentences outside the
 * table. Nothing here changes after start-up, so the functions may be called in any order.
 */
#include "diagnosis/findings.h"

#include "chat/showntext.h"

#include <QtGlobal>

namespace diagnosis {
namespace {

using enum FindingId;
using enum Section;
using enum Weight;

// A problem's words say what is wrong and then what to do about it.
constexpr FindingRow kRows[] = {
    // This computer
    {InterfaceAddress, ThisComputer, Info, "interface %1: address %2, subnet %3", "接口 %1：地址 %2，子网 %3"},
    {NoAddress, ThisComputer, Problem,
     "this computer has no IPv4 address besides its loopback: connect it to the network first.",
     "这台计算机除了本机回环地址以外没有 IPv4 地址：请先接入网络。"},
    {DefaultRoute, ThisComputer, Info, "the default route goes out through interface %1 (gateway %2)",
     "默认路由经由接口 %1（网关 %2）"},
    {DefaultRouteTunnel, ThisComputer, Info,
     "the default route goes through the VPN or tunnel interface %1 (gateway %2): a VPN may take connections "
     "meant for the local network, or keep others from reaching this computer; if the other copy is on the "
     "local network and cannot connect, try with the VPN off",
     "默认路由经由 VPN 或隧道接口 %1（网关 %2）：VPN 可能截走本应发往局域网的连接，或者挡住别人连接这台计算机；"
     "如果对方就在局域网中却连接不上，请关闭 VPN 再试"},
    {NoDefaultRoute, ThisComputer, Info,
     "there is no default route: only computers on this computer's own subnets can be reached",
     "没有默认路由：只能连接本机所在子网中的计算机"},
    {HostName, ThisComputer, Info, "host name: %1", "计算机名：%1"},
    {LocalName, ThisComputer, Info, "name on the local network: %1", "在局域网中的名称：%1"},
    {NoLocalName, ThisComputer, Info,
     "no name on the local network (.local): the Avahi daemon does not run or does not answer, so other "
     "computers can neither find this one by that name nor see its server announced",
     "在局域网中没有名称（.local）：Avahi 守护进程没有运行或没有回应，其他计算机既不能按这个名称找到这台计算机，"
     "也看不到它公布的服务端"},
    {AddressesToGive, ThisComputer, Info, "tell the other side to connect to port %1 at any of: %2",
     "请告诉对方连接以下任一名称或地址的端口 %1：%2"},
    {ThisCopyListens, ThisComputer, Fine, "this copy listens on port %1", "本程序正在端口 %1 上等待连接"},
    {ServerListensHere, ThisComputer, Fine, "a server copy listens on port %1 here: %2 (process %3)",
     "本机有一份服务端正在端口 %1 上等待连接：%2（进程 %3）"},
    {PortHeldByOther, ThisComputer, Problem,
     "another program holds port %1: %2 (process %3). A server copy cannot listen there: close that program, "
     "or use another port on both sides.",
     "端口 %1 被另一个程序占用：%2（进程 %3）。服务端无法在这个端口上等待连接：请关闭那个程序，或者双方改用另一个端口。"},
    {PortHeldUnknown, ThisComputer, Info,
     "a program of another user holds port %1 (/proc tells which only to that user and to root); unless it is "
     "a server copy, use another port on both sides",
     "端口 %1 被另一个用户的程序占用（/proc 只向该用户和 root 显示是哪个程序）；如果它不是本程序的服务端，"
     "请双方改用另一个端口"},
    {PortHeldUntold, ThisComputer, Info,
     "a program holds port %1, and the system does not tell which (Windows names the process that listens on a "
     "port, wine does not); unless it is a server copy, use another port on both sides",
     "端口 %1 被某个程序占用，但系统没有说明是哪个程序（Windows 会指明在端口上等待连接的进程，wine 不会）；如果它不是"
     "本程序的服务端，请双方改用另一个端口"},
    {NothingListensHere, ThisComputer, Problem,
     "nothing listens on port %1 here: start the server copy (vexlo-chat --server --port=%1).",
     "本机没有程序在端口 %1 上等待连接：请启动服务端（vexlo-chat --server --port=%1）。"},

    // The name
    {NameIsAddress, Name, Info, "%1 is an address: there is no name to look up", "%1 是一个地址，无需解析名称"},
    {ResolvedBySystem, Name, Fine, "%1 is %2 (system resolver, %3 ms)", "%1 的地址是 %2（系统解析器，用时 %3 毫秒）"},
    {ResolvedByAvahi, Name, Fine, "%1 is %2 (a .local name, answered over multicast DNS through Avahi, %3 ms)",
     "%1 的地址是 %2（.local 名称，经 Avahi 由组播 DNS 应答，用时 %3 毫秒）"},
    {ResolvedByDnsSd, Name, Fine,
     "%1 is %2 (a .local name, answered over multicast DNS through Windows' DNS-SD, %3 ms)",
     "%1 的地址是 %2（.local 名称，经 Windows 的 DNS-SD 由组播 DNS 应答，用时 %3 毫秒）"},
    {NoSuchName, Name, Problem,
     "%1 does not resolve: the name server knows no such name. Check the spelling, or type the other "
     "computer's IPv4 address.",
     "无法解析 %1：名称服务器说没有这个名称。请检查拼写，或者改为输入对方计算机的 IPv4 地址。"},
    {NameServerSilent, Name, Problem,
     "%1 does not resolve: %2. The name server did not answer or failed: type the other computer's IPv4 "
     "address instead.",
     "无法解析 %1：%2。名称服务器没有应答或者出了错：请改为输入对方计算机的 IPv4 地址。"},
    {NameNoAnswerInTime, Name, Problem,
     "%1 does not resolve: no answer within %2 s. Type the other computer's IPv4 address instead.",
     "无法解析 %1：%2 秒内没有得到应答。请改为输入对方计算机的 IPv4 地址。"},
    {NoIPv4Address, Name, Problem,
     "%1 resolves, but to no IPv4 address, and the program connects over IPv4 only: type the other computer's "
     "IPv4 address.",
     "%1 能够解析，但没有 IPv4 地址，而本程序只通过 IPv4 连接：请输入对方计算机的 IPv4 地址。"},
    {IPv6Address, Name, Problem,
     "%1 is an IPv6 address, and the program connects over IPv4 only: type the other computer's IPv4 "
     "address or its name.",
     "%1 是 IPv6 地址，而本程序只通过 IPv4 连接：请输入对方计算机的 IPv4 地址或名称。"},
    {NotOnLocalNetwork, Name, Problem,
     "%1 does not resolve: no computer on the local network answered for it within %2 s (multicast DNS "
     "through Avahi). Check that the other computer is on and on this network, or type its IPv4 address.",
     "无法解析 %1：%2 秒内局域网中没有计算机应答这个名称（经 Avahi 的组播 DNS）。请确认对方计算机已经开机并且在这个"
     "网络中，或者输入它的 IPv4 地址。"},
    {NotFoundByDnsSd, Name, Problem,
     "%1 does not resolve: no computer on the local network answered for it within %2 s (multicast DNS through "
     "Windows' DNS-SD). Check that the other computer is on and on this network, or type its IPv4 address.",
     "无法解析 %1：%2 秒内局域网中没有计算机应答这个名称（经 Windows 的 DNS-SD 的组播 DNS）。请确认对方计算机已经开机"
     "并且在这个网络中，或者输入它的 IPv4 地址。"},
    {AnnouncedUnderName, Name, Info, "%1 announces a server on the local network at %2, port %3: type that address",
     "局域网中的 %1 在 %2 的端口 %3 上公布了服务端：请输入这个地址"},
    {OnSubnet, Name, Fine, "%1 is on this computer's subnet %3 (interface %2)", "%1 位于本机接口 %2 的子网 %3 中"},
    {OwnAddress, Name, Info, "%1 is this computer itself", "%1 就是这台计算机自己"},
    {OtherNetwork, Name, Info,
     "%1 is on none of this computer's subnets: another network: routers or a VPN in between, which may not "
     "pass the connection",
     "%1 不在本机的任何子网中：属于另一个网络，中间隔着路由器或 VPN，它们未必放行这个连接"},
    {ViaTunnel, Name, Info, "connections to %1 go through the VPN or tunnel interface %2",
     "发往 %1 的连接经由 VPN 或隧道接口 %2"},

    // The port
    {ConnectedNow, Port, Fine, "this copy is connected to %1, port %2, now", "本程序现在已经连接到 %1 的端口 %2"},
    {FreeServer, Port, Fine,
     "%1 accepted a connection on port %2 and sent nothing for 1 s, as a free server copy does: the "
     "connection works",
     "%1 的端口 %2 接受了连接，并且 1 秒内没有发来任何内容，与空闲的服务端一样：连接正常"},
    {BusyServer, Port, Problem,
     "%1 port %2 is a server copy in use: it answered \"%3\" and closed the connection. It already chats with "
     "another client: wait until it is free, or use another server.",
     "%1 的端口 %2 是一份正在使用中的服务端：它回答“%3”后断开了连接。它已经在和另一个客户端聊天：请等它空闲，"
     "或者改用另一个服务端。"},
    {NotAServer, Port, Problem,
     "%1 port %2 accepted, but what answered is no server copy: it sent \"%3\". Another program uses that port: "
     "ask which port the server copy uses.",
     "%1 的端口 %2 接受了连接，但应答的不是本程序的服务端：它发来了“%3”。那个端口由另一个程序使用：请问清服务端"
     "所用的端口。"},
    {ClosedAtOnce, Port, Problem,
     "%1 port %2 accepted the connection and closed it at once without a word, which a server copy never does: "
     "another program uses that port. Ask which port the server copy uses.",
     "%1 的端口 %2 接受连接后立即一言不发地关闭了它，本程序的服务端不会这样：那个端口由另一个程序使用。请问清服务端"
     "所用的端口。"},
    {Refused, Port, Problem,
     "%1 refused the connection on port %2: nothing listens there: the server copy is not started, or the ports "
     "differ. Start the server copy first, with the same port on both sides.",
     "%1 拒绝了端口 %2 上的连接：那里没有程序在等待连接，可能是服务端没有启动，或者双方的端口不一致。请先启动服务端，"
     "并在双方使用同一个端口。"},
    {TimedOut, Port, Problem,
     "%1 did not answer on port %2 within %3 s: a firewall drops it, or the Wi-Fi keeps devices apart. Open the "
     "port in the server computer's firewall (see the firewall lines), or turn off client isolation (\"AP "
     "isolation\") on the Wi-Fi access point.",
     "%1 的端口 %2 在 %3 秒内没有回应：可能被防火墙拦截，或者 Wi-Fi 把设备彼此隔开了。请在服务端计算机的防火墙中"
     "放行这个端口（命令见防火墙一行），或者关闭无线接入点的“AP 隔离”（客户端隔离）。"},
    {NoRoute, Port, Problem,
     "there is no route to %1 (port %2): this computer knows no way to that network. Join the network the "
     "other computer is on, or start the VPN that leads there.",
     "没有通往 %1 的路由（端口 %2）：这台计算机不知道怎样到达那个网络。请接入对方计算机所在的网络，或者启动通往那里"
     "的 VPN。"},
    {HostUnreachable, Port, Problem,
     "%1 is unreachable (port %2): nothing answers for that address on the network. The other computer is off "
     "or offline, or the address is wrong.",
     "%1 不可达（端口 %2）：网络上没有计算机应答这个地址。对方计算机可能已经关机或者离线，也可能是地址不对。"},
    {ConnectFailed, Port, Problem, "connecting to %1, port %2, failed: %3. Check the address and the port.",
     "连接 %1 的端口 %2 失败：%3。请检查地址和端口。"},
    {PortNotTried, Port, Info, "port %1 was not tried: there is no address to connect to",
     "没有尝试端口 %1：没有可以连接的地址"},

    // The LAN
    {ServerAnnouncedFree, Lan, Info, "%1 announces a free server at %2, port %3",
     "%1 公布了一份空闲的服务端：%2，端口 %3"},
    {ServerAnnouncedBusy, Lan, Info, "%1 announces a server in use at %2, port %3",
     "%1 公布了一份使用中的服务端：%2，端口 %3"},
    {NoServerAnnounced, Lan, Info, "no server copy announces itself on the local network (watched for %1 s)",
     "局域网中没有服务端公布自己（观察了 %1 秒）"},
    {AnnouncedOnOtherPort, Lan, Problem, "%1 listens on %2; you tried %3. Use port %2.",
     "%1 在端口 %2 上等待连接，而你尝试的是 %3。请改用端口 %2。"},
    {AnnouncedOnThisPort, Lan, Fine, "%1 announces its server on port %2, the port tried",
     "%1 公布的服务端端口正是所尝试的 %2"},
    {LanUnavailable, Lan, Info,
     "cannot see which servers announce themselves: the Avahi daemon does not run or does not answer",
     "无法查看局域网中公布的服务端：Avahi 守护进程没有运行或没有回应"},
    {NoLocalNameDnsSd, ThisComputer, Info,
     "no name on the local network (.local) is known here: Windows' DNS-SD calls (dnsapi.dll, Windows 10 and "
     "later) are missing or do not answer, so other computers do not see this one's server announced",
     "这里不知道本机在局域网中的名称（.local）：Windows 的 DNS-SD 调用（dnsapi.dll，Windows 10 及更新版本）不存在或"
     "没有回应，所以其他计算机看不到这台计算机公布的服务端"},
    {LanUnavailableDnsSd, Lan, Info,
     "cannot see which servers announce themselves: Windows' DNS-SD calls (dnsapi.dll, Windows 10 and later) are "
     "missing or do not answer",
     "无法查看局域网中公布的服务端：Windows 的 DNS-SD 调用（dnsapi.dll，Windows 10 及更新版本）不存在或没有回应"},

    // The firewall
    {UfwEnabled, Firewall, Info,
     "ufw is enabled (/etc/ufw/ufw.conf); its rules are readable by root only, so whether it lets port %1 in "
     "is not known here",
     "ufw 已启用（/etc/ufw/ufw.conf）；它的规则只有 root 才能读取，所以这里无法得知它是否放行端口 %1"},
    {UfwDisabled, Firewall, Info, "ufw is not enabled (/etc/ufw/ufw.conf)", "ufw 没有启用（/etc/ufw/ufw.conf）"},
    {FirewalldNotRunning, Firewall, Info, "firewalld does not run (no org.fedoraproject.FirewallD1 on the system bus)",
     "firewalld 没有运行（系统总线上没有 org.fedoraproject.FirewallD1）"},
    {FirewalldZone, Firewall, Info, "firewalld runs; interface %1 is in its zone %2",
     "firewalld 正在运行；接口 %1 属于它的区域 %2"},
    {FirewalldDefaultZone, Firewall, Info, "firewalld runs; its default zone %1 applies here",
     "firewalld 正在运行；这里适用它的默认区域 %1"},
    {FirewalldServiceOpen, Firewall, Fine, "firewalld lets port %1 in: zone %2 has the service vexlo-chat",
     "firewalld 放行端口 %1：区域 %2 中有服务 vexlo-chat"},
    {FirewalldPortOpen, Firewall, Fine, "firewalld lets port %1 in: zone %2 opens %3/tcp",
     "firewalld 放行端口 %1：区域 %2 开放了 %3/tcp"},
    {FirewalldZoneAccepts, Firewall, Fine, "firewalld lets port %1 in: zone %2 accepts every connection (target ACCEPT)",
     "firewalld 放行端口 %1：区域 %2 接受所有连接（目标 ACCEPT）"},
    {FirewalldPortClosed, Firewall, Problem,
     "firewalld does not let port %1 in: zone %2 has neither the service vexlo-chat nor the port, so client copies "
     "on other computers cannot connect. Let it in as an administrator (%3).",
     "firewalld 没有放行端口 %1：区域 %2 中既没有服务 vexlo-chat 也没有这个端口，其他计算机上的客户端无法连接。"
     "请以管理员身份放行（%3）。"},
    {FirewalldAdminOnly, Firewall, Info,
     "firewalld tells only an administrator whether its zone lets port %1 in; one can look with: %2",
     "firewalld 只向管理员透露它的区域是否放行端口 %1；管理员可以这样查看：%2"},
    {FirewalldSilent, Firewall, Info, "could not ask firewalld: %1 on the system bus did not answer within %2 s",
     "无法询问 firewalld：系统总线上的 %1 在 %2 秒内没有应答"},
    {FirewalldNoSystemBus, Firewall, Info, "could not ask firewalld: there is no system bus here (%1)",
     "无法询问 firewalld：这里没有系统总线（%1）"},
    {FirewalldNotAsked, Firewall, Info, "could not ask firewalld: %1", "无法询问 firewalld：%1"},
    {OpenPortCommand, Firewall, Info, "to let port %1 in: %2", "放行端口 %1 的命令：%2"},
    {OpenPortOnServer, Firewall, Info, "on the server computer, this lets port %1 in: %2 (firewalld) or %3 (ufw)",
     "在服务端计算机上放行端口 %1 的命令：%2（firewalld）或 %3（ufw）"},
    {WindowsFirewallOff, Firewall, Info,
     "Windows Firewall is off for the network profile in use (%1): it lets every connection in",
     "Windows 防火墙对当前使用的网络配置文件（%1）处于关闭状态：它放行所有连接"},
    {WindowsFirewallOn, Firewall, Info, "Windows Firewall is on for the network profile in use (%1)",
     "Windows 防火墙对当前使用的网络配置文件（%1）处于开启状态"},
    {WindowsFirewallBlocksAll, Firewall, Problem,
     "Windows Firewall blocks every incoming connection for the profile %2, even those its rules allow, so client "
     "copies on other computers cannot connect to port %1. As an administrator, turn off \"Blocks all incoming "
     "connections\" for that network (Windows Security, Firewall & network protection), or run: %3.",
     "Windows 防火墙对配置文件 %2 阻止所有传入连接，连它的规则所允许的也不例外，所以其他计算机上的客户端无法连接端口 %1。"
     "请以管理员身份为该网络关闭“阻止所有传入连接”（Windows 安全中心，防火墙和网络保护），或者运行：%3。"},
    {WindowsFirewallRuleBlocks, Firewall, Problem,
     "Windows Firewall does not let port %1 in: its inbound rule \"%2\" blocks it, and a rule that blocks wins "
     "over every rule that allows (Windows makes such a rule when its question about a program was answered with "
     "Cancel). As an administrator, delete that rule (wf.msc, Inbound Rules) and let the program in: %3.",
     "Windows 防火墙没有放行端口 %1：它的入站规则“%2”阻止了这个连接，而阻止的规则优先于所有允许的规则（在 Windows "
     "询问是否允许某个程序时点了“取消”，Windows 就会建立这样的规则）。请以管理员身份删除这条规则（wf.msc，入站规则），"
     "然后放行本程序：%3。"},
    {WindowsFirewallRuleAllows, Firewall, Fine, "Windows Firewall lets port %1 in: its inbound rule \"%2\" allows it",
     "Windows 防火墙放行端口 %1：它的入站规则“%2”允许这个连接"},
    {WindowsFirewallAllowsByDefault, Firewall, Fine,
     "Windows Firewall lets port %1 in: the profile in use (%2) allows incoming connections by default",
     "Windows 防火墙放行端口 %1：当前使用的配置文件（%2）默认允许传入连接"},
    {WindowsFirewallPortClosed, Firewall, Problem,
     "Windows Firewall does not let port %1 in: no inbound rule of the profile in use (%2) lets this program or the "
     "port in, so client copies on other computers cannot connect. Let it in as an administrator (%3).",
     "Windows 防火墙没有放行端口 %1：当前使用的配置文件（%2）中没有放行本程序或这个端口的入站规则，其他计算机上的客户端"
     "无法连接。请以管理员身份放行（%3）。"},
    {WindowsFirewallNotAsked, Firewall, Info, "could not ask Windows Firewall: %1", "无法询问 Windows 防火墙：%1"},
    {WindowsFirewallSilent, Firewall, Info, "could not ask Windows Firewall: it did not answer within %1 s",
     "无法询问 Windows 防火墙：它在 %1 秒内没有应答"},
    {LetProgramInCommand, Firewall, Info,
     "to let this program in, on port %1 as on any other, run in a command prompt as an administrator: %2",
     "要放行本程序（端口 %1 以及其他端口），请在以管理员身份运行的命令提示符中执行：%2"},
    {OpenPortOnWindowsServer, Firewall, Info,
     "on the server computer, as an administrator, this lets port %1 in: %2 (Windows), %3 (firewalld) or %4 (ufw)",
     "在服务端计算机上以管理员身份放行端口 %1 的命令：%2（Windows）、%3（firewalld）或 %4（ufw）"},
};

// Puts each value in for its placeholder in one pass over the text, so that a value
// that itself holds "%2" (a name from the network, say) is never read as one. Values
// are written out as quoted text is (chat/showntext.h): whatever chose them, none can
// drive the terminal or turn the line around in the window.
QString fillIn(const QString& text, const QStringList& values)
{
    // The texts of the table are templates. AnnouncedOnOtherPort with the values pc1.local, 10001
    // and 10000 turns "%1 listens on %2; you tried %3. Use port %2." into "pc1.local listens on
    // 10001; you tried 10000. Use port 10001.": a value may be used twice, and in any order.
    QString filled;
    // A first guess at the length. Values are mostly longer than the two characters they replace,
    // and the string then grows by itself.
    filled.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The length is tested before the next character is read, so a '%' at the very end of the
        // text is copied as it stands. So is a '%' with anything but a digit after it. Just one
        // digit counts: "%12" is placeholder 1 followed by a plain "2", which limits a text to
        // nine values.
        if (text.at(i) == u'%' && i + 1 < text.size() && text.at(i + 1).isDigit()) {
            // Placeholders count from 1 and the list from 0: "%1" reads entry 0 and "%3" entry 2.
            // "%0" gives -1, so the index has to be a signed type for the range test below to
            // catch it.
            const qsizetype index = text.at(i + 1).digitValue() - 1;
            // A placeholder without a value becomes nothing rather than staying visible as "%2",
            // so a finding sent with too few values leaves a gap in its sentence. Escaping happens
            // here for every value, whether or not the sender has already done something of the
            // kind: the BusyServer finding, for one, carries its decoded refusal text without a
            // call to shownText.
            filled += index >= 0 && index < values.size() ? escapedText(values.at(index)) : QString();
            // Steps over the digit, as the loop itself steps over the '%' only. Without this,
            // "port %1" with the value 10000 would come out as "port 100001".
            ++i;
        } else {
            // The table's own characters go in unescaped. Text from outside must therefore come in
            // as a value and never be joined into the template.
            filled += text.at(i);
        }
    }
    // What was put in is not scanned again, so the order of the values has no influence on the
    // result.
    return filled;
}

// Chooses between two wordings of one sentence, given in the same order as the last two columns of
// the table: English first, then Chinese. Swapped arguments would still compile, as both have the
// same type.
QString say(Language language, const char* english, const char* chinese)
{
    // Any language other than Chinese gets the English words. Both wordings are decoded as UTF-8,
    // so the string literals have to be compiled as UTF-8 too; that holds for English as well,
    // where "Checking…" ends in a character outside ASCII.
    return QString::fromUtf8(language == Language::Chinese ? chinese : english);
}

} // namespace

// Gives a read-only view of all rows, in the order of FindingId. A new finding needs its row at
// the position that its id has in the enum, not beside related rows: NoLocalNameDnsSd belongs to
// the section ThisComputer and yet stands among the LAN rows. Both wordings must number their
// values alike, since one list serves both, but may use them in a different order: OnSubnet names
// %3 before %2 in English and %2 before %3 in Chinese.
std::span<const FindingRow> findingTable()
{
    // The span takes its length from the array, so an added row is included without a count to
    // update. It copies nothing, and the rows last as long as the program.
    return kRows;
}

// Finds a row without a search: the id's number is the row's position. This holds only while the
// enum counts up from 0 without gaps and the table follows it row by row, InterfaceAddress being
// 0, NoAddress 1 and so on. The returned reference stays valid for the whole run of the program.
const FindingRow& rowOf(FindingId id)
{
    // As an unsigned number, one upper limit is enough: a negative id would become a huge index
    // and fail the same test.
    const auto index = static_cast<std::size_t>(id);
    // The limit is tested first, so that the row is read only where there is one. The second half
    // catches a row that is missing or out of place, which would otherwise give one finding the
    // words of another. Q_ASSERT does nothing in a build with QT_NO_DEBUG, so a change to the enum
    // or the table has to be tried in a debug build.
    Q_ASSERT(index < std::size(kRows) && kRows[index].id == id);
    return kRows[index];
}

// The sentence alone, without section or mark. The values are matched to placeholders by position
// only: whoever sends a finding has to list them in the order in which the row numbers them, as no
// name or type checks it.
QString findingText(const Finding& finding, Language language)
{
    const FindingRow& row = rowOf(finding.id);
    // The language is chosen before the values go in, so the values themselves are the same in
    // both languages and are not translated.
    return fillIn(say(language, row.english, row.chinese), finding.values);
}

// The short name that findingLine shows in square brackets.
QString sectionName(Section section, Language language)
{
    // There is no default label, so a compiler that checks switches over enums can report a
    // section that was added without a name here.
    switch (section) {
    case ThisComputer:
        return say(language, "this computer", "本机");
    case Name:
        return say(language, "name", "名称");
    case Port:
        return say(language, "port", "端口");
    case Lan:
        return say(language, "LAN", "局域网");
    case Firewall:
        return say(language, "firewall", "防火墙");
    }
    // Reached only with a value that none of the cases names; the line would then start with "[]".
    return {};
}

// Builds the whole line for one finding. A Refused finding, for example, starts with "[port]
// problem: " in English and with "[端口] 问题：" in Chinese, followed by its sentence.
QString findingLine(const Finding& finding, Language language)
{
    // The section comes from the finding and not from its place in the table, so rows of one
    // section need not stand together.
    QString line = u'[' + sectionName(finding.section(), language) + QStringLiteral("] ");
    // Only problems are marked. Info and Fine lines look alike here, so their sentences alone have
    // to tell whether something works. The mark is the word that summaryText tells the user to
    // look for: a change to it in either language has to be made there too.
    if (finding.weight() == Problem)
        line += say(language, "problem: ", "问题：");
    return line + findingText(finding, language);
}

// The closing line of a check. Both numbers come from the caller; nothing is counted or timed
// here, so the count agrees with the marked lines only if the caller counts the findings whose
// weight is Problem.
QString summaryText(int problems, qint64 elapsedMs, Language language)
{
    // Divides as floating point to keep one decimal: 3249 ms gives "3.2", where whole-number
    // division would give 3. A check of 40 ms shows as "0.0". QString::number ignores the user's
    // locale, so the decimal separator is a point in both languages.
    const QString seconds = QString::number(double(elapsedMs) / 1000.0, 'f', 1);
    // Without problems there is no marked line to point to, so this sentence has no %2 and takes
    // the time alone.
    if (problems == 0)
        return say(language, "Check finished in %1 s: no problem found.", "检查完毕，用时 %1 秒：没有发现问题。")
            .arg(seconds);
    // Both values go into one call of arg, which replaces %1 and %2 together. They are plain
    // numbers made here, so they need none of the escaping that fillIn does. "problem(s)" serves
    // for one as well as for many: 2 problems after 9620 ms read "Check finished in 9.6 s: 2
    // problem(s) found".
    return say(language, "Check finished in %1 s: %2 problem(s) found, in the lines marked \"problem\".",
               "检查完毕，用时 %1 秒：发现 %2 个问题，见标有“问题”的行。")
        .arg(seconds, QString::number(problems));
}

// The notice for the time while a check runs. It has no placeholders and belongs to no finding, so
// it bypasses both the table and fillIn.
QString runningText(Language language)
{
    return say(language, "Checking…", "正在检查…");
}

} // namespace diagnosis
