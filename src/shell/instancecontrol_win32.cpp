// A request to the instance on Windows: the folder's named event when a
// foreground run made it, otherwise the service's control, sent only when
// the service's process is the one the lock file names.
#include "shell/instancecontrol.h"

#include <windows.h>

#include "base/numbertext.h"
#include "config/datafolder.h"
#include "config/filecall.h"
#include "shell/instance.h"
#include "shell/instanceobjects_win32.h"
#include "shell/service.h"

namespace {

// The process id the lock file names; 0 when none.
uint32_t lockedpid()
{
    std::string text;
    int32_t number = 0;
    if (!readwholefile(datapath(lockfilename).c_str(), text, 64))
        return 0;
    size_t end = text.find('\n');
    // "1234\n" yields 1234; a missing line feed, other text or a number below 1 yields 0, which
    // toservice never matches because it rejects process id 0 first.
    return end != std::string::npos && parseint32(std::string_view(text).substr(0, end), number) && number > 0
        ? static_cast<uint32_t>(number)
        : 0;
}

tsent toservice(trequest request, std::string& reason)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED ? tsent::refused : tsent::noinstance;
    // Only the right this request needs is asked for, so an account allowed to resync but not to
    // stop the service can still resync.
    const DWORD right = request == trequest::resync ? SERVICE_USER_DEFINED_CONTROL : SERVICE_STOP;
    SC_HANDLE service = OpenServiceW(manager, widetext(servicename).c_str(), SERVICE_QUERY_STATUS | right);
    // Saved at once, before later calls can overwrite it; it is meaningful only when service is
    // null.
    DWORD opened = GetLastError();
    // This result stands when the service cannot be opened for a reason other than access, is not
    // in the running state, or has a process other than the one in the lock file, as when it
    // serves another data folder.
    tsent result = tsent::noinstance;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (service == nullptr) {
        if (opened == ERROR_ACCESS_DENIED)
            result = tsent::refused;
    } else if (QueryServiceStatusEx(
                   service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status, &needed)
        && status.dwCurrentState == SERVICE_RUNNING && status.dwProcessId != 0 && status.dwProcessId == lockedpid()) {
        SERVICE_STATUS ignored{};
        const DWORD control = request == trequest::resync ? servicecontrolresync : SERVICE_CONTROL_STOP;
        if (ControlService(service, control, &ignored))
            result = tsent::sent;
        else if (GetLastError() == ERROR_ACCESS_DENIED)
            result = tsent::refused;
        else {
            result = tsent::failed;
            reason = "the service refused the control (error " + std::to_string(GetLastError()) + ")";
        }
    }
    if (service != nullptr)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}

} // namespace

tsent sendrequest(trequest request, std::string& reason)
{
    // A free folder ends the request before any event or service is touched.
    if (!instancerunning())
        return tsent::noinstance;
    HANDLE event = OpenEventW(
        EVENT_MODIFY_STATE, FALSE, instanceobjectname(request == trequest::resync ? "resync" : "stop").c_str());
    // An event that opens settles the request here, and the service is not tried. Sent means the
    // event was signalled, not that the instance has acted on it.
    if (event != nullptr) {
        const bool set = SetEvent(event);
        CloseHandle(event);
        return set ? tsent::sent : tsent::refused;
    }
    // Still the error of OpenEventW: access denied means the event exists but is closed to this
    // user, so the service is not tried; any other error leads on to it.
    if (GetLastError() == ERROR_ACCESS_DENIED)
        return tsent::refused;
    return toservice(request, reason);
}
