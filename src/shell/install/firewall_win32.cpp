// The rule through the firewall's COM interface INetFwPolicy2. COM is
// started for the one call and ended again: install and uninstall are
// one-shot runs.
#include "shell/install/firewall_win32.h"

#include <windows.h>

// The firewall's class and interface ids are defined here: no import
// library holds them.
#include <initguid.h>

#include <netfw.h>
#include <oleauto.h>

namespace {

// A BSTR that frees itself.
struct tbstr {
    explicit tbstr(const std::wstring& text)
        : value(SysAllocString(text.c_str()))
    {
    }
    ~tbstr() { SysFreeString(value); }
    tbstr(const tbstr&) = delete;
    tbstr& operator=(const tbstr&) = delete;
    BSTR value;
};

// Calls work with the firewall's rules; false when COM or the firewall
// cannot be had, or work fails.
template <typename Work>
bool withrules(Work work)
{
    HRESULT started = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INetFwPolicy2* policy = nullptr;
    INetFwRules* rules = nullptr;
    bool done = SUCCEEDED(CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwPolicy2,
                    reinterpret_cast<void**>(&policy)))
        && SUCCEEDED(policy->get_Rules(&rules)) && work(rules);
    if (rules != nullptr)
        rules->Release();
    if (policy != nullptr)
        policy->Release();
    if (SUCCEEDED(started))
        CoUninitialize();
    return done;
}

} // namespace

bool addfirewallrule(const std::wstring& program, const std::wstring& port)
{
    return withrules([&](INetFwRules* rules) {
        INetFwRule* rule = nullptr;
        if (FAILED(CoCreateInstance(
                CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule, reinterpret_cast<void**>(&rule))))
            return false;
        tbstr name(firewallrulename);
        tbstr application(program);
        tbstr ports(port);
        tbstr description(L"NTP requests to Valtorin's time server");
        bool made = SUCCEEDED(rule->put_Name(name.value)) && SUCCEEDED(rule->put_Description(description.value))
            && SUCCEEDED(rule->put_ApplicationName(application.value))
            && SUCCEEDED(rule->put_Protocol(NET_FW_IP_PROTOCOL_UDP)) && SUCCEEDED(rule->put_LocalPorts(ports.value))
            && SUCCEEDED(rule->put_Direction(NET_FW_RULE_DIR_IN)) && SUCCEEDED(rule->put_Action(NET_FW_ACTION_ALLOW))
            && SUCCEEDED(rule->put_Profiles(NET_FW_PROFILE2_ALL)) && SUCCEEDED(rule->put_Enabled(VARIANT_TRUE));
        // A rule left by an earlier install is replaced, not doubled.
        rules->Remove(name.value);
        made = made && SUCCEEDED(rules->Add(rule));
        rule->Release();
        return made;
    });
}

bool removefirewallrule()
{
    return withrules([](INetFwRules* rules) {
        tbstr name(firewallrulename);
        INetFwRule* rule = nullptr;
        if (FAILED(rules->Item(name.value, &rule)) || rule == nullptr)
            return false;
        rule->Release();
        return SUCCEEDED(rules->Remove(name.value));
    });
}
