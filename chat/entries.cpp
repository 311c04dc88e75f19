/*
 * Builds the chat's lines by joining fixed pieces, each encoded to code page 936 once, on first
 * use, with the caller's bytes. Those bytes go in unconverted, so a host name must already be in
 * code page 936 when it gets here. The functions keep no state besides the cached pieces and can
 * be called in any order.
 */
#include "chat/entries.h"

#include "chat/cp936.h"

// The fixed texts are converted once each. The commas are the full-width U+FF0C and
// the full stops the ideographic U+3002, exactly as peers have always shown them.
#define FIXED_TEXT(literal)                                                                                  \
    [] {                                                                                                     \
        static const QByteArray bytes = cp936::encode(QStringView(literal));                                 \
        return bytes;                                                                                        \
    }()

namespace entries {
namespace {

QByteArray userEntry(const QByteArray& host, const QByteArray& address, const QByteArray& tail)
{
    return FIXED_TEXT(u"用户 ") + host + '(' + address + ") " + tail;
}

} // namespace

QByteArray welcome()
{
    return FIXED_TEXT(u"欢迎进入 Vexlo在线聊天 2003");
}

QByteArray serverStarted()
{
    return FIXED_TEXT(u"服务端已经启动，正在等待客户端的连接...");
}

QByteArray systemChosePort(quint16 port)
{
    // ASCII digits are the same bytes in code page 936, so the number needs no encoding.
    const QByteArray number = QByteArray::number(port);
    return FIXED_TEXT(u"端口号的低 16 位为 0，由系统选定了端口 ") + number +
           FIXED_TEXT(u"：请让客户端连接端口 ") + number + FIXED_TEXT(u"。");
}

QByteArray clientAdmitted(const QByteArray& host, const QByteArray& address)
{
    return userEntry(host, address, FIXED_TEXT(u"已经登录到此服务器"));
}

QByteArray clientRefused(const QByteArray& host, const QByteArray& address)
{
    return userEntry(host, address, FIXED_TEXT(u"登录，因服务端已存在连接，故令其下线。"));
}

QByteArray clientGone(const QByteArray& host, const QByteArray& address)
{
    return userEntry(host, address, FIXED_TEXT(u"下线"));
}

QByteArray receivedByServerHeader(const QByteArray& T, const QByteArray& host)
{
    // An empty host leaves two spaces in a row between "从" and "发来消息:".
    return '[' + T + "] " + receivedFrom(host);
}

QByteArray receivedByClientHeader(const QByteArray& T)
{
    return '[' + T + "] " + receivedFrom(theServer());
}

QByteArray receivedFrom(const QByteArray& sender)
{
    return FIXED_TEXT(u"从 ") + sender + FIXED_TEXT(u" 发来消息:");
}

// ClientRole also stores this as the block's sender, so the sender and the header hold the same
// bytes.
QByteArray theServer()
{
    return FIXED_TEXT(u"服务端");
}

QByteArray ownMessageHeader(const QByteArray& T)
{
    return '[' + T + FIXED_TEXT(u"] 你说:");
}

QByteArray noClientOnline()
{
    return FIXED_TEXT(u"没有客户端在线，无法发送消息");
}

QByteArray notConnectedToServer()
{
    return FIXED_TEXT(u"未连接到服务端，无法发送消息");
}

QByteArray cannotConnect(const QByteArray& host, const QByteArray& address, quint16 port, ConnectCause cause)
{
    QByteArray where = host;
    if (!address.isEmpty() && address != host)
        where += " (" + address + ')';
    QByteArray why;
    // Without a default case, a compiler that checks enum switches can report a cause added later;
    // until it has a case here, its line would give no reason.
    switch (cause) {
    case ConnectCause::NoSuchName:
        why = FIXED_TEXT(u"找不到这个计算机名，请检查拼写，或者输入对方的 IPv4 地址。");
        break;
    case ConnectCause::NameNotLookedUp:
        why = FIXED_TEXT(u"无法查询这个计算机名，名称服务器没有应答。");
        break;
    case ConnectCause::NoIPv4Address:
        why = FIXED_TEXT(u"这个计算机名没有 IPv4 地址。");
        break;
    case ConnectCause::Refused:
        why = FIXED_TEXT(u"对方拒绝了连接，可能是服务端没有启动，或者双方的端口不一致。");
        break;
    case ConnectCause::TimedOut:
        why = FIXED_TEXT(u"对方没有回应，可能被防火墙拦截。");
        break;
    case ConnectCause::NoRoute:
        why = FIXED_TEXT(u"没有通往对方网络的路由，对方可能在另一个网络中。");
        break;
    case ConnectCause::HostUnreachable:
        why = FIXED_TEXT(u"对方不可达，可能已经关机或者不在网络上。");
        break;
    case ConnectCause::Other:
        why = FIXED_TEXT(u"连接出错。");
        break;
    }
    // Each reason ends with its own full stop, because the closing hint follows it directly. For
    // pc1 without an address, port 5000 and Refused, the line starts "无法连接 pc1 的端口 5000：对方拒绝了连接".
    return FIXED_TEXT(u"无法连接 ") + where + FIXED_TEXT(u" 的端口 ") + QByteArray::number(port) + FIXED_TEXT(u"：") +
           why + FIXED_TEXT(u"右键单击聊天记录，选择“连接诊断…”查看详情。");
}

// ClientRole does not tell this text from others: it shows up there as a message from the server.
QByteArray refusalText()
{
    return FIXED_TEXT(u"连接失败。该服务端正在使用中。请更改服务端名称或端口号。");
}

} // namespace entries
