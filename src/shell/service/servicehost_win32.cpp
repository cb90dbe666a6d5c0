// The Windows service control manager (advapi32) behind tservicehost. The
// dispatcher and the handler call back through two small adapters with the
// system's calling convention, which ignore what the service runner does
// not use: the service's arguments, and every control code's extras. The
// commands send their controls with only the right each needs, and ask for
// the service's process with the right to query its status alone.
#include "shell/service/servicehost.h"

#include <windows.h>

#include "shell/process/widetext_win32.h"
#include "shell/service/timesetters_win32.h"

static_assert(servicestopped == SERVICE_STOPPED && servicestoppending == SERVICE_STOP_PENDING
    && servicerunning == SERVICE_RUNNING);
static_assert(serviceautostart == SERVICE_AUTO_START && servicedemandstart == SERVICE_DEMAND_START);
static_assert(servicecontrolstop == SERVICE_CONTROL_STOP && servicecontrolinterrogate == SERVICE_CONTROL_INTERROGATE
    && servicecontrolshutdown == SERVICE_CONTROL_SHUTDOWN && servicecontrolpreshutdown == SERVICE_CONTROL_PRESHUTDOWN);
static_assert(servicewin32ownprocess == SERVICE_WIN32_OWN_PROCESS && serviceacceptstop == SERVICE_ACCEPT_STOP
    && serviceacceptshutdown == SERVICE_ACCEPT_SHUTDOWN && serviceacceptpreshutdown == SERVICE_ACCEPT_PRESHUTDOWN);
static_assert(errorservicespecificerror == ERROR_SERVICE_SPECIFIC_ERROR);

namespace {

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

// The extended handler, the only kind that is sent the preshutdown.
DWORD WINAPI oncontrol(DWORD control, DWORD, void*, void*)
{
    callbacks.handler(control);
    return NO_ERROR;
}

class twin32servicehost final : public tservicehost {
public:
    void dispatch(const char* name, tserviceentry entry) override
    {
        callbacks.entry = entry;
        SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(name), onservicemain}, {nullptr, nullptr}};
        StartServiceCtrlDispatcherA(table);
    }

    tservicehandle registerhandler(const char* name, tcontrolhandler handler) override
    {
        callbacks.handler = handler;
        return reinterpret_cast<tservicehandle>(RegisterServiceCtrlHandlerExA(name, oncontrol, nullptr));
    }

    void reportstatus(tservicehandle statushandle, const tservicestatus& status) override
    {
        SERVICE_STATUS record{status.servicetype, status.currentstate, status.controlsaccepted, status.win32exitcode,
            status.servicespecificexitcode, status.checkpoint, status.waithint};
        SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(statushandle), &record);
    }

    // The service control manager reads no notify lines.
    void notify(tservicehandle, const std::string&) override { }

    // A control of our own (128 to 255) needs the right to send those; the
    // stop, the right to stop.
    tcontrolsent sendcontrol(const char* name, uint32_t control, uint32_t& error) override
    {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (manager == nullptr)
            return GetLastError() == ERROR_ACCESS_DENIED ? tcontrolsent::refused : tcontrolsent::noservice;
        const DWORD right = control == servicecontrolstop ? SERVICE_STOP : SERVICE_USER_DEFINED_CONTROL;
        SC_HANDLE service = OpenServiceW(manager, widetext(name).c_str(), right);
        tcontrolsent result = tcontrolsent::noservice;
        if (service == nullptr) {
            if (GetLastError() == ERROR_ACCESS_DENIED)
                result = tcontrolsent::refused;
        } else {
            SERVICE_STATUS ignored{};
            if (ControlService(service, control, &ignored))
                result = tcontrolsent::sent;
            else if (GetLastError() == ERROR_ACCESS_DENIED)
                result = tcontrolsent::refused;
            else if (GetLastError() == ERROR_SERVICE_NOT_ACTIVE)
                result = tcontrolsent::noservice;
            else {
                result = tcontrolsent::failed;
                error = GetLastError();
            }
            CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
        return result;
    }

    bool serviceprocess(const char* name, uint32_t& pid) override
    {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (manager == nullptr)
            return false;
        SC_HANDLE service = OpenServiceW(manager, widetext(name).c_str(), SERVICE_QUERY_STATUS);
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        bool runs = service != nullptr
            && QueryServiceStatusEx(
                service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status, &needed)
            && status.dwCurrentState != SERVICE_STOPPED && status.dwProcessId != 0;
        if (service != nullptr)
            CloseServiceHandle(service);
        CloseServiceHandle(manager);
        if (runs)
            pid = status.dwProcessId;
        return runs;
    }

    std::vector<std::string> othertimesetters() override { return ::othertimesetters(); }
};

twin32servicehost win32servicehost;

} // namespace

tservicehost& realservicehost()
{
    return win32servicehost;
}
