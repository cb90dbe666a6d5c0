// A request to the instance on Windows: to the service through the service
// control manager when the data folder is the service's and the service
// runs (its lock file is closed to users, and it makes no named object),
// otherwise through the folder's named event that a foreground run made.
#include "shell/instance/instancecontrol.h"

#include <windows.h>

#include "shell/instance/instance.h"
#include "shell/instance/instanceobjects_win32.h"
#include "shell/instance/serviceinstance_win32.h"
#include "shell/service/servicehost.h"

namespace {

tsent toservice(trequest request, std::string& reason)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED ? tsent::refused : tsent::noinstance;
    const DWORD right = request == trequest::resync ? SERVICE_USER_DEFINED_CONTROL : SERVICE_STOP;
    SC_HANDLE service = OpenServiceW(manager, widetext(servicename).c_str(), right);
    tsent result = tsent::noinstance;
    if (service == nullptr) {
        if (GetLastError() == ERROR_ACCESS_DENIED)
            result = tsent::refused;
    } else {
        SERVICE_STATUS ignored{};
        const DWORD control = request == trequest::resync ? servicecontrolresync : SERVICE_CONTROL_STOP;
        if (ControlService(service, control, &ignored))
            result = tsent::sent;
        else if (GetLastError() == ERROR_ACCESS_DENIED)
            result = tsent::refused;
        else if (GetLastError() == ERROR_SERVICE_NOT_ACTIVE)
            result = tsent::noinstance;
        else {
            result = tsent::failed;
            reason = "the service refused the control (error " + std::to_string(GetLastError()) + ")";
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return result;
}

} // namespace

tsent sendrequest(trequest request, std::string& reason)
{
    uint32_t pid = 0;
    if (servicerunsfolder(pid))
        return toservice(request, reason);
    if (!instancerunning())
        return tsent::noinstance;
    HANDLE event = OpenEventW(
        EVENT_MODIFY_STATE, FALSE, instanceobjectname(request == trequest::resync ? "resync" : "stop").c_str());
    if (event == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED ? tsent::refused : tsent::noinstance;
    const bool set = SetEvent(event);
    CloseHandle(event);
    return set ? tsent::sent : tsent::refused;
}
