// The Windows service control manager (advapi32) behind tinstallmanager.
// The service is registered by its wide binary path, so a program folder
// outside the ANSI code page works, as LocalService with its own SID and
// only the privileges it needs, with its description, its restart after a
// failure and its preshutdown; install refuses a program folder that others
// may change, a folder above it that others may rename, or one that lies on
// a network drive, and makes the service's access list, its data folder,
// its event source and, for the time server, its firewall rule.
#include "shell/install/installmanager.h"

#include <windows.h>

#include <cstdlib>

#include "config/options.h"
#include "shell/install/firewall_win32.h"
#include "shell/install/folderaccess_win32.h"
#include "shell/install/servicecommand.h"
#include "shell/install/serviceconfig_win32.h"
#include "shell/instance/serviceinstance_win32.h"
#include "shell/process/programdir.h"
#include "shell/process/widetext_win32.h"
#include "shell/service/eventsource_win32.h"

namespace {

// After a failure the manager restarts the service after 5 s, then 30 s,
// then every 60 s, and forgets the failures after a day without one.
constexpr DWORD failureresetseconds = 24 * 60 * 60;

// How long the shutdown waits for the service's orderly stop once it sent
// the preshutdown: the stop ends the slew at once, so saving the drift and
// the status is what it waits for.
constexpr DWORD preshutdownmilliseconds = 15000;
SC_ACTION failureactions[] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 30000}, {SC_ACTION_RESTART, 60000}};

SC_HANDLE schandle(tservicehandle handle)
{
    return reinterpret_cast<SC_HANDLE>(handle);
}

tservicehandle servicehandle(SC_HANDLE handle)
{
    return reinterpret_cast<tservicehandle>(handle);
}

// Wine keeps no access lists (every file is its user's), so its test
// machines set this to install at all; a real machine never should.
constexpr const char* uncheckedfoldervariable = "VALTORIN_UNCHECKED_FOLDER";

bool folderunchecked()
{
    const char* value = std::getenv(uncheckedfoldervariable);
    return value != nullptr && std::string(value) == "1";
}

// The service's account when the system knows no SID of the service's own.
constexpr const wchar_t* localservicesid = L"S-1-5-19";

// The folders above the data folder, as for the program's: a folder above
// that someone else may rename would let them put another data folder there.
std::string datafolderrefusal(const std::wstring& folder)
{
    if (folderunchecked())
        return "";
    tpathchain chain;
    if (!chain.read(folder))
        return "cannot be read";
    if (isnetworkpath(chain.finalpath, drivetypeof(chain.finalpath)))
        return "lies on a network drive";
    std::string refusal = unsafeabove(chain.links);
    return refusal.empty() ? "" : "is not safe: " + refusal;
}

// The first of the program's folder, the program and its two settings files
// that someone else may change, as the refusal's line; empty when none.
std::string accessrefusal(const std::string& program)
{
    std::string folder = programfolder(program, '\\');
    for (const std::string& path : {folder, program, folder + "valtorin.ini", folder + "servers.ini"}) {
        std::wstring wide = widetext(path);
        if (path != folder && path != program && GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES)
            continue;
        std::string who;
        if (!onlytrustedwritepath(wide, who))
            return "Unable to install Valtorin, " + (who.empty() ? std::string("an unknown account") : who)
                + " may change the program's folder or its files; only Administrators, SYSTEM and TrustedInstaller "
                  "may (put Valtorin under Program Files).";
    }
    return "";
}

// The description and the failure actions; a manager that cannot keep them
// still has a working service.
void describeservice(SC_HANDLE service)
{
    std::wstring description = widetext(servicedescription);
    SERVICE_DESCRIPTIONW describe{description.data()};
    ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &describe);
    SERVICE_FAILURE_ACTIONSW actions{};
    actions.dwResetPeriod = failureresetseconds;
    actions.cActions = sizeof failureactions / sizeof failureactions[0];
    actions.lpsaActions = failureactions;
    ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &actions);
    SERVICE_PRESHUTDOWN_INFO preshutdown{preshutdownmilliseconds};
    ChangeServiceConfig2W(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown);
}

class twin32installmanager final : public tinstallmanager {
public:
    bool programfilename(std::string& filename) override { return ::programfilename(filename); }

    tservicehandle openmanager() override
    {
        return servicehandle(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    }

    tservicehandle createservice(tservicehandle manager, const char* name, const std::string& program,
        const std::vector<std::string>& arguments, uint32_t starttype) override
    {
        std::wstring widename = widetext(name);
        std::wstring binarypath = widetext(windowscommandline(program, arguments));
        SC_HANDLE service = CreateServiceW(schandle(manager), widename.c_str(), widename.c_str(), SERVICE_ALL_ACCESS,
            SERVICE_WIN32_OWN_PROCESS, starttype, SERVICE_ERROR_NORMAL, binarypath.c_str(), nullptr, nullptr, nullptr,
            serviceaccount, L"");
        if (service != nullptr)
            describeservice(service);
        return servicehandle(service);
    }

    // The manager expands environment variables in the binary path, so a
    // folder name such as "%TEMP%" would name another program.
    bool canstart(const std::string& program) override
    {
        std::wstring name = widetext(program);
        DWORD size = ExpandEnvironmentStringsW(name.c_str(), nullptr, 0);
        std::wstring expanded(size, L'\0');
        if (size == 0 || ExpandEnvironmentStringsW(name.c_str(), expanded.data(), size) != size)
            return false;
        expanded.resize(size - 1);
        return expanded == name;
    }

    // The folder is judged where its path leads: a link to a share or to
    // another volume is judged by the folder it reaches.
    std::string prepareinstall(const std::string& program) override
    {
        std::wstring wide = widetext(program);
        tpathchain chain;
        const bool resolved = chain.read(widetext(programfolder(program, '\\')));
        if (isnetworkpath(wide, drivetypeof(wide))
            || (resolved && isnetworkpath(chain.finalpath, drivetypeof(chain.finalpath))))
            return "Unable to install Valtorin, the program's folder lies on a network drive; install it on a local "
                   "drive.";
        if (folderunchecked())
            return "";
        if (!resolved)
            return "Unable to install Valtorin, the folders above the program cannot be read.";
        std::string refusal = accessrefusal(program);
        if (!refusal.empty())
            return refusal;
        refusal = unsafelink(chain.links);
        return refusal.empty() ? ""
                               : "Unable to install Valtorin, " + refusal
                + "; only Administrators, SYSTEM and TrustedInstaller may change the folders above the program (put "
                  "Valtorin under Program Files).";
    }

    std::string servicedatafolder() override { return utf8text(::servicedatafolder()); }

    // A service is created after its marker, so one found without it is not ours to complete.
    bool runsprogram(tservicehandle, const std::string&) override { return false; }

    bool prepareservice(
        tservicehandle service, const std::string& program, bool firewall, std::vector<std::string>& notes) override
    {
        std::vector<std::string> warnings = hardenservice(schandle(service));
        std::wstring sid = servicesid(widetext(servicename));
        if (sid.empty()) {
            sid = localservicesid;
            warnings.push_back("Warning: the system does not know NT SERVICE\\Valtorin; the data folder is "
                               "LocalService's instead.");
        }
        if (!restrictcontrols(schandle(service), sid))
            warnings.push_back("Warning: the service manager did not keep the service's access list; any signed-in "
                               "user may send it controls.");
        std::wstring folder = ::servicedatafolder();
        std::string refusal = makedatafolder(folder, sid, !folderunchecked());
        if (refusal.empty())
            refusal = datafolderrefusal(folder);
        if (!refusal.empty()) {
            notes.push_back("Unable to install Valtorin, the data folder " + utf8text(folder) + " " + refusal
                + "; the service was removed again.");
            return false;
        }
        notes.push_back(
            "Data folder " + utf8text(folder) + ": only Administrators, SYSTEM and the service may write it.");
        // A lock file of an earlier version may be open for reading by a
        // user, who could then hold the lock; the service makes its own.
        const std::wstring lock = folder + L"\\valtorin.lock";
        if (!DeleteFileW(lock.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
            warnings.push_back("Warning: " + utf8text(lock)
                + " cannot be removed; whoever holds it open may keep the service from starting.");
        notes.insert(notes.end(), warnings.begin(), warnings.end());
        if (folderunchecked())
            notes.push_back(std::string("Warning: the program's folder was not checked (") + uncheckedfoldervariable
                + "=1): whoever may change it controls the service.");
        if (!registereventsource(widetext(program)))
            notes.push_back("Warning: the event source Valtorin could not be registered.");
        readsettings();
        if (options.Server && firewall) {
            const std::string& port = options.ServerPort;
            notes.push_back(addfirewallrule(widetext(program), widetext(port))
                    ? "Firewall rule \"Valtorin time server (UDP)\" added: inbound UDP to port " + port + "."
                    : "Warning: the firewall rule could not be added; allow inbound UDP to port " + port
                        + " for valtorin.exe by hand.");
        }
        return true;
    }

    void unprepareservice(std::vector<std::string>& notes) override
    {
        removeeventsource();
        if (removefirewallrule())
            notes.push_back("Firewall rule \"Valtorin time server (UDP)\" removed.");
    }

    std::vector<std::string> uninstallnotes(tservicehandle) override { return {}; }

    tservicehandle openservice(tservicehandle manager, const char* name) override
    {
        return servicehandle(OpenServiceA(schandle(manager), name, SERVICE_ALL_ACCESS));
    }

    bool stopservice(tservicehandle service) override
    {
        SERVICE_STATUS status{};
        return ControlService(schandle(service), SERVICE_CONTROL_STOP, &status) != 0;
    }

    bool querystate(tservicehandle service, uint32_t& state) override
    {
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(schandle(service), &status))
            return false;
        state = status.dwCurrentState;
        return true;
    }

    // A change that changes nothing is refused only for a service marked for deletion.
    bool markedfordeletion(tservicehandle service) override
    {
        return !ChangeServiceConfigW(schandle(service), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
            && GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE;
    }

    bool deleteservice(tservicehandle service) override { return DeleteService(schandle(service)) != 0; }

    void closehandle(tservicehandle handle) override { CloseServiceHandle(schandle(handle)); }

    void sleep(uint32_t milliseconds) override { Sleep(milliseconds); }
};

twin32installmanager win32installmanager;

} // namespace

tinstallmanager& realinstallmanager()
{
    return win32installmanager;
}
