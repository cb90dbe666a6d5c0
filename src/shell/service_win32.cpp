// The Windows service control manager (advapi32) behind tservicemanager.
// The dispatcher and the handler call back through two small adapters with
// the system's calling convention, which ignore what the service glue does
// not use: the service's arguments, and every control code's extras.
#include "shell/service.h"

#include <windows.h>

static_assert(servicestopped == SERVICE_STOPPED && servicestoppending == SERVICE_STOP_PENDING
    && servicerunning == SERVICE_RUNNING);
static_assert(serviceautostart == SERVICE_AUTO_START && servicedemandstart == SERVICE_DEMAND_START);
static_assert(servicecontrolstop == SERVICE_CONTROL_STOP && servicecontrolinterrogate == SERVICE_CONTROL_INTERROGATE);
static_assert(servicewin32ownprocess == SERVICE_WIN32_OWN_PROCESS && serviceacceptstop == SERVICE_ACCEPT_STOP);

namespace {

// The system reports the program's name into a buffer of this size.
constexpr DWORD filenamebuffer = 512;

SC_HANDLE schandle(tservicehandle handle)
{
    return reinterpret_cast<SC_HANDLE>(handle);
}

tservicehandle servicehandle(SC_HANDLE handle)
{
    return reinterpret_cast<tservicehandle>(handle);
}

void WINAPI onservicemain(DWORD, LPSTR*)
{
    servicemain();
}

void WINAPI oncontrol(DWORD control)
{
    servicehandler(control);
}

class twin32servicemanager final : public tservicemanager {
public:
    // A name that fills the buffer may have been cut short, and would
    // register another program.
    bool programfilename(std::string& filename) override
    {
        char buffer[filenamebuffer];
        DWORD length = GetModuleFileNameA(nullptr, buffer, filenamebuffer);
        if (length == 0 || length >= filenamebuffer)
            return false;
        filename.assign(buffer, length);
        return true;
    }

    tservicehandle openmanager() override
    {
        return servicehandle(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    }

    tservicehandle createservice(
        tservicehandle manager, const char* name, const std::string& binarypath, uint32_t starttype) override
    {
        return servicehandle(
            CreateServiceA(schandle(manager), name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, starttype,
                SERVICE_ERROR_NORMAL, binarypath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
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

    void dispatch(const char* name) override
    {
        SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(name), onservicemain}, {nullptr, nullptr}};
        StartServiceCtrlDispatcherA(table);
    }

    tservicehandle registerhandler(const char* name) override
    {
        return reinterpret_cast<tservicehandle>(RegisterServiceCtrlHandlerA(name, oncontrol));
    }

    void reportstatus(tservicehandle statushandle, const tservicestatus& status) override
    {
        SERVICE_STATUS record{status.servicetype, status.currentstate, status.controlsaccepted, status.win32exitcode,
            status.servicespecificexitcode, status.checkpoint, status.waithint};
        SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(statushandle), &record);
    }
};

twin32servicemanager win32servicemanager;

} // namespace

tservicemanager& realservicemanager()
{
    return win32servicemanager;
}
