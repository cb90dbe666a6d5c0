// The service's state and process id, from QueryServiceStatusEx, for the
// data folder the service writes into.
#include "shell/instance/serviceinstance_win32.h"

#include <windows.h>

#include "shell/install/serviceconfig_win32.h"
#include "shell/instance/instanceobjects_win32.h"
#include "shell/service/servicehost.h"

namespace {

std::string comparable(const std::string& folder)
{
    std::string text;
    for (char c : folder)
        text += c == '/' ? '\\' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    while (!text.empty() && text.back() == '\\')
        text.pop_back();
    return text;
}

} // namespace

bool samefolder(const std::string& folder, const std::string& other)
{
    return !folder.empty() && comparable(folder) == comparable(other);
}

bool servicerunsfolder(uint32_t& pid)
{
    if (!samefolder(fulldatafolder(), utf8text(servicedatafolder())))
        return false;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr)
        return false;
    SC_HANDLE service = OpenServiceW(manager, widetext(servicename).c_str(), SERVICE_QUERY_STATUS);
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
