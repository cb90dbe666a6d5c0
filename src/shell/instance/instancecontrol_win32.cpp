// A request to the instance on Windows: to the service through the service
// host's control when the data folder is the service's and the service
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
    uint32_t error = 0;
    const uint32_t control = request == trequest::resync ? servicecontrolresync : servicecontrolstop;
    switch (servicehost().sendcontrol(servicename, control, error)) {
    case tcontrolsent::sent:
        return tsent::sent;
    case tcontrolsent::noservice:
        return tsent::noinstance;
    case tcontrolsent::refused:
        return tsent::refused;
    case tcontrolsent::failed:
        break;
    }
    reason = "the service refused the control (error " + std::to_string(error) + ")";
    return tsent::failed;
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
