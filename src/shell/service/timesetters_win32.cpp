// The time setters, from the service control manager's view of their
// services: start type, triggers and state.
#include "shell/service/timesetters_win32.h"

#include <windows.h>

#include <cstring>

#include "shell/service/eventlog.h"

namespace {

// Asks the service control manager about four services that may set the clock and turns the
// answers into warning texts. othertimesetters opens the manager, viewservice fills one record per
// service, and timesetterwarnings judges the records without a system call, so it also works on
// records made by hand. A query that fails leaves the record's defaults, which raise no warning.
// The assertion ties the header's literal default start type, 4, to the Windows constant.
static_assert(SERVICE_DISABLED == 4);

tserviceview viewservice(SC_HANDLE manager, const char* name)
{
    tserviceview view;
    SC_HANDLE service = OpenServiceA(manager, name, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
    if (service == nullptr)
        return view;
    view.exists = true;
    DWORD needed = 0;
    // The first call passes no buffer, so it is expected to fail and leave the size in needed;
    // that size also covers the strings stored behind the structure, so sizeof would be too small.
    if (!QueryServiceConfigA(service, nullptr, 0, &needed) && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        std::string buffer(needed, '\0');
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
        if (QueryServiceConfigA(service, config, needed, &needed))
            view.starttype = config->dwStartType;
    }
    needed = 0;
    if (!QueryServiceConfig2A(service, SERVICE_CONFIG_TRIGGER_INFO, nullptr, 0, &needed)
        && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        // The record (SERVICE_TRIGGER_INFO, which mingw's headers lack)
        // begins with the number of triggers.
        std::string buffer(needed, '\0');
        DWORD count = 0;
        // The size check keeps the copy below from reading past a buffer shorter than the count.
        if (needed >= sizeof count
            && QueryServiceConfig2A(
                service, SERVICE_CONFIG_TRIGGER_INFO, reinterpret_cast<BYTE*>(buffer.data()), needed, &needed)) {
            std::memcpy(&count, buffer.data(), sizeof count);
            view.triggered = count > 0;
        }
    }
    SERVICE_STATUS status{};
    // Any state but stopped counts, so a paused or still starting service is running here too; a
    // failed query gives false.
    view.running = QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED;
    CloseServiceHandle(service);
    return view;
}

std::string warning(const char* text)
{
    return std::string(othertimesetterprefix) + text;
}

} // namespace

std::vector<std::string> timesetterwarnings(const tserviceview& w32time, const tserviceview& vmictimesync,
    const tserviceview& vmtools, const tserviceview& vboxservice)
{
    std::vector<std::string> found;
    // A demand start (3) alone is harmless: stopped and without triggers it gives no warning, with
    // a trigger it does. Triggers on a disabled service (4) are ignored.
    if (w32time.running || w32time.starttype == SERVICE_AUTO_START
        || (w32time.starttype == SERVICE_DEMAND_START && w32time.triggered))
        found.push_back(warning("the Windows Time service (w32time) starts automatically or by trigger, or runs; "
                                "turn it off with: sc stop w32time & sc config w32time start= disabled"));
    if (vmictimesync.running)
        found.push_back(warning("Hyper-V's time synchronization service (vmictimesync) runs; "
                                "turn it off with: sc stop vmictimesync & sc config vmictimesync start= disabled"));
    if (vmtools.running)
        found.push_back(warning("VMware Tools (VMTools) runs and may synchronise the clock; turn that off with: "
                                "\"%ProgramFiles%\\VMware\\VMware Tools\\VMwareToolboxCmd.exe\" timesync disable"));
    // The guest's service takes the host's time; only the host can say no.
    if (vboxservice.running)
        found.push_back(warning("VirtualBox's guest additions (VBoxService) run and synchronise the clock; turn that "
                                "off on the host with: VBoxManage setextradata <vm> "
                                "\"VBoxInternal/Devices/VMMDev/0/Config/GetHostTimeDisabled\" 1"));
    return found;
}

std::vector<std::string> othertimesetters()
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    // Without the manager the list is empty, which a caller cannot tell from finding no time
    // setter.
    if (manager == nullptr)
        return {};
    std::vector<std::string> found = timesetterwarnings(viewservice(manager, "w32time"),
        viewservice(manager, "vmictimesync"), viewservice(manager, "VMTools"), viewservice(manager, "VBoxService"));
    CloseServiceHandle(manager);
    return found;
}
