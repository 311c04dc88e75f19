#include "diagnosis/systemfirewall.h"

#include "background/backgroundthread.h"
#include "diagnosis/firewall.h"
#include "diagnosis/systemwords.h"
#include "diagnosis/windowsfirewall.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <algorithm>
#include <memory>
#include <vector>
#include <windows.h>
#include <netfw.h>
// The COM headers make "interface" a keyword of their own.
#undef interface

// Windows Firewall, through its policy object (INetFwPolicy2, in FirewallAPI.dll), which
// asks the firewall's service: whether the firewall is on for the profiles in use and,
// for a server copy, which of its inbound rules let the program or the port in. Any user
// may read them. The service may hang, and a COM call cannot be given a deadline: the
// questions go to a thread of their own, which is left behind where it does not return
// within the limit.
namespace systemfirewall {

using diagnosis::Finding;
using enum diagnosis::FindingId;
namespace wf = windowsfirewall;

namespace {

// An interface pointer that COM gave us, released at the end of its scope.
template <typename Interface>
class ComPointer
{
public:
    ComPointer() = default;
    ~ComPointer()
    {
        if (m_pointer)
            m_pointer->Release();
    }
    ComPointer(const ComPointer&) = delete;
    ComPointer& operator=(const ComPointer&) = delete;

    void** out() { return reinterpret_cast<void**>(&m_pointer); }
    Interface** typedOut() { return &m_pointer; }
    Interface* operator->() const { return m_pointer; }
    Interface& operator*() const { return *m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }

private:
    Interface* m_pointer = nullptr;
};

// A string that COM gave us.
class ComString
{
public:
    ComString() = default;
    ~ComString() { SysFreeString(m_string); }
    ComString(const ComString&) = delete;
    ComString& operator=(const ComString&) = delete;

    BSTR* out() { return &m_string; }
    QString text() const { return m_string ? QString::fromWCharArray(m_string, int(SysStringLen(m_string))) : QString(); }

private:
    BSTR m_string = nullptr;
};

// A rule's program may be written with environment variables ("%ProgramFiles%\…").
QString expanded(const QString& path)
{
    if (!path.contains(u'%'))
        return path;
    const std::wstring written = path.toStdWString();
    const DWORD length = ExpandEnvironmentStringsW(written.c_str(), nullptr, 0);
    if (length == 0)
        return path;
    std::vector<wchar_t> full(length);
    if (ExpandEnvironmentStringsW(written.c_str(), full.data(), length) == 0)
        return path;
    return QString::fromWCharArray(full.data());
}

QString failure(const char* question, HRESULT result)
{
    return QLatin1String(question) + QStringLiteral(": ") + systemwords::codeWords(result);
}

void readRules(INetFwPolicy2& policy, wf::State& state)
{
    ComPointer<INetFwRules> rules;
    ComPointer<IUnknown> enumerator;
    ComPointer<IEnumVARIANT> each;
    HRESULT result = policy.get_Rules(rules.typedOut());
    if (FAILED(result)) {
        state.failure = failure("INetFwPolicy2::get_Rules", result);
        return;
    }
    if (FAILED(result = rules->get__NewEnum(enumerator.typedOut()))) {
        state.failure = failure("INetFwRules::get__NewEnum", result);
        return;
    }
    if (FAILED(result = enumerator->QueryInterface(IID_IEnumVARIANT, each.out()))) {
        state.failure = failure("IEnumVARIANT", result);
        return;
    }
    for (;;) {
        VARIANT item;
        VariantInit(&item);
        ULONG fetched = 0;
        result = each->Next(1, &item, &fetched);
        if (result != S_OK || fetched == 0)
            break;
        ComPointer<INetFwRule> rule;
        if (item.vt == VT_DISPATCH && item.pdispVal)
            item.pdispVal->QueryInterface(__uuidof(INetFwRule), rule.out());
        VariantClear(&item);
        if (!rule)
            continue;
        // Only the inbound rules that are on count.
        NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_OUT;
        VARIANT_BOOL enabled = VARIANT_FALSE;
        if (FAILED(rule->get_Direction(&direction)) || direction != NET_FW_RULE_DIR_IN ||
            FAILED(rule->get_Enabled(&enabled)) || enabled == VARIANT_FALSE)
            continue;
        wf::Rule found;
        found.enabled = true;
        NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
        ComString name, program, service, ports;
        if (FAILED(rule->get_Action(&action)) || FAILED(rule->get_Profiles(&found.profiles)) ||
            FAILED(rule->get_Protocol(&found.protocol)) || FAILED(rule->get_Name(name.out())) ||
            FAILED(rule->get_ApplicationName(program.out())) || FAILED(rule->get_ServiceName(service.out())) ||
            FAILED(rule->get_LocalPorts(ports.out())))
            continue;
        found.allow = action == NET_FW_ACTION_ALLOW;
        found.name = name.text();
        found.program = expanded(program.text());
        found.service = service.text();
        found.localPorts = ports.text();
        state.rules << found;
    }
    if (FAILED(result)) {
        state.failure = failure("IEnumVARIANT::Next", result);
        return;
    }
    state.rulesRead = true;
}

// On a thread of its own, whose COM apartment this is.
void read(wf::State& state, bool withRules)
{
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(com)) {
        state.failure = failure("CoInitializeEx", com);
        return;
    }
    // After every interface is released.
    const auto uninitialize = qScopeGuard([] { CoUninitialize(); });
    ComPointer<INetFwPolicy2> policy;
    HRESULT result = CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER,
                                      __uuidof(INetFwPolicy2), policy.out());
    if (FAILED(result)) {
        state.failure = failure("CoCreateInstance(NetFwPolicy2)", result);
        return;
    }
    long inUse = 0;
    if (FAILED(result = policy->get_CurrentProfileTypes(&inUse))) {
        state.failure = failure("INetFwPolicy2::get_CurrentProfileTypes", result);
        return;
    }
    bool anyOn = false;
    bool anyBlockingAll = false;
    for (const long type : {wf::kDomain, wf::kPrivate, wf::kPublic}) {
        if (!(inUse & type))
            continue;
        const auto profileType = NET_FW_PROFILE_TYPE2(type);
        VARIANT_BOOL enabled = VARIANT_FALSE;
        VARIANT_BOOL blockAll = VARIANT_FALSE;
        NET_FW_ACTION inbound = NET_FW_ACTION_BLOCK;
        if (FAILED(result = policy->get_FirewallEnabled(profileType, &enabled))) {
            state.failure = failure("INetFwPolicy2::get_FirewallEnabled", result);
            return;
        }
        if (FAILED(result = policy->get_BlockAllInboundTraffic(profileType, &blockAll))) {
            state.failure = failure("INetFwPolicy2::get_BlockAllInboundTraffic", result);
            return;
        }
        if (FAILED(result = policy->get_DefaultInboundAction(profileType, &inbound))) {
            state.failure = failure("INetFwPolicy2::get_DefaultInboundAction", result);
            return;
        }
        const wf::Profile profile{type, enabled != VARIANT_FALSE, blockAll != VARIANT_FALSE,
                                  inbound == NET_FW_ACTION_ALLOW};
        anyOn = anyOn || profile.enabled;
        anyBlockingAll = anyBlockingAll || (profile.enabled && profile.blockAllInbound);
        state.current << profile;
    }
    state.profilesRead = true;
    // The rules matter only where the firewall is on and does not block everything anyway.
    if (withRules && anyOn && !anyBlockingAll)
        readRules(*policy, state);
}

// From the system, on any thread (Qt's caches what it found, unlocked).
QString thisProgram()
{
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    return QString::fromWCharArray(path.data(), int(length));
}

} // namespace

QList<Finding> atOnce(quint16, bool)
{
    // Nothing is known of Windows Firewall without asking it.
    return {};
}

Finding openOnServer(quint16 port)
{
    // The server computer may run either system; nothing here tells what it has installed.
    return {OpenPortOnWindowsServer,
            {QString::number(port), wf::openPortCommand(port), firewall::firewalldOpenCommand(port, {}, false),
             firewall::ufwOpenCommand(port, false)}};
}

void askOnce(const QString&, quint16 port, bool askPort, int limitMs, const std::function<void(const Finding&)>& found,
             const std::function<void()>& finished)
{
    QElapsedTimer asked;
    asked.start();
    const QString program = thisProgram();
    // Written by the questions' thread, read here only once it has ended.
    const auto state = std::make_shared<wf::State>();
    const bool answered = BackgroundThread::runOnce(
        QStringLiteral("check Windows Firewall"), [state, askPort] { read(*state, askPort); },
        QDeadlineTimer(std::max(1, limitMs)));
    if (answered) {
        for (const Finding& finding : wf::findingsOf(*state, port, program, askPort))
            found(finding);
    } else {
        found(silent(asked.elapsed()));
        if (askPort)
            found({LetProgramInCommand, {QString::number(port), wf::letProgramInCommand(program)}});
    }
    finished();
}

Finding silent(qint64 ms)
{
    return {WindowsFirewallSilent, {QString::number(std::max<qint64>(1, (ms + 500) / 1000))}};
}

} // namespace systemfirewall
