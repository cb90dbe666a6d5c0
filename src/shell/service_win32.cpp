// The Windows service control manager (advapi32) behind tservicemanager.
// The service is registered by its wide binary path, so a program folder
// outside the ANSI code page works, with its description and its restart
// after a failure. The dispatcher and the handler call back through two
// small adapters with the system's calling convention, which ignore what the
// service runner does not use: the service's arguments, and every control
// code's extras.
#include "shell/service.h"

#include <windows.h>

#include "shell/programdir.h"
#include "shell/servicecommand.h"
#include "shell/widetext_win32.h"

static_assert(servicestopped == SERVICE_STOPPED && servicestoppending == SERVICE_STOP_PENDING
    && servicerunning == SERVICE_RUNNING);
static_assert(serviceautostart == SERVICE_AUTO_START && servicedemandstart == SERVICE_DEMAND_START);
static_assert(servicecontrolstop == SERVICE_CONTROL_STOP && servicecontrolinterrogate == SERVICE_CONTROL_INTERROGATE
    && servicecontrolshutdown == SERVICE_CONTROL_SHUTDOWN);
static_assert(servicewin32ownprocess == SERVICE_WIN32_OWN_PROCESS && serviceacceptstop == SERVICE_ACCEPT_STOP
    && serviceacceptshutdown == SERVICE_ACCEPT_SHUTDOWN);

namespace {

// After a failure the manager restarts the service after 5 s, then 30 s,
// then every 60 s, and forgets the failures after a day without one.
constexpr DWORD failureresetseconds = 24 * 60 * 60;
SC_ACTION failureactions[] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 30000}, {SC_ACTION_RESTART, 60000}};

SC_HANDLE schandle(tservicehandle handle)
{
    return reinterpret_cast<SC_HANDLE>(handle);
}

tservicehandle servicehandle(SC_HANDLE handle)
{
    return reinterpret_cast<tservicehandle>(handle);
}

// The entry and the handler the runner handed over, for the adapters; the
// dispatcher runs one service, so there is one of each.
struct tcallbacks {
    tserviceentry entry = nullptr;
    tcontrolhandler handler = nullptr;
};

tcallbacks callbacks;

void WINAPI onservicemain(DWORD, LPSTR*)
{
    callbacks.entry();
}

void WINAPI oncontrol(DWORD control)
{
    callbacks.handler(control);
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
}

class twin32servicemanager final : public tservicemanager {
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
            SERVICE_WIN32_OWN_PROCESS, starttype, SERVICE_ERROR_NORMAL, binarypath.c_str(), nullptr, nullptr,
            nullptr, nullptr, nullptr);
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

    // The Windows Time service would set the clock as well.
    bool othertimeservice() override
    {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = manager != nullptr ? OpenServiceA(manager, "w32time", SERVICE_QUERY_CONFIG) : nullptr;
        bool automatic = false;
        DWORD needed = 0;
        if (service != nullptr && !QueryServiceConfigA(service, nullptr, 0, &needed)
            && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
            std::string buffer(needed, '\0');
            auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
            automatic = QueryServiceConfigA(service, config, needed, &needed) && config->dwStartType == SERVICE_AUTO_START;
        }
        if (service != nullptr)
            CloseServiceHandle(service);
        if (manager != nullptr)
            CloseServiceHandle(manager);
        return automatic;
    }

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

    bool deleteservice(tservicehandle service) override { return DeleteService(schandle(service)) != 0; }

    void closehandle(tservicehandle handle) override { CloseServiceHandle(schandle(handle)); }

    void sleep(uint32_t milliseconds) override { Sleep(milliseconds); }

    void dispatch(const char* name, tserviceentry entry) override
    {
        callbacks.entry = entry;
        SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(name), onservicemain}, {nullptr, nullptr}};
        StartServiceCtrlDispatcherA(table);
    }

    tservicehandle registerhandler(const char* name, tcontrolhandler handler) override
    {
        callbacks.handler = handler;
        return reinterpret_cast<tservicehandle>(RegisterServiceCtrlHandlerA(name, oncontrol));
    }

    void reportstatus(tservicehandle statushandle, const tservicestatus& status) override
    {
        SERVICE_STATUS record{status.servicetype, status.currentstate, status.controlsaccepted, status.win32exitcode,
            status.servicespecificexitcode, status.checkpoint, status.waithint};
        SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(statushandle), &record);
    }

    // The service control manager reads no notify lines.
    void notify(tservicehandle, const std::string&) override { }
};

twin32servicemanager win32servicemanager;

} // namespace

tservicemanager& realservicemanager()
{
    return win32servicemanager;
}
