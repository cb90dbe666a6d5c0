// valtorinmsi.dll, the custom actions of the Windows Installer package that
// the program cannot do itself, because they run before the new program is
// in place or concern the service rather than the program:
// - checkservers (immediate): refuses a SERVERS list that install would
//   refuse, with install's line, before anything is changed.
// - noteservice (immediate): whether the service "Valtorin" runs now
//   (SERVICERAN=1), so that an upgrade starts it again, or is disabled
//   (SERVICEDISABLED=1), so that an upgrade disables it again; and, when no
//   remembered properties were found (a product before they were kept),
//   AUTOSTART and DRYRUN as the installed service has them.
// - keepsettings (deferred, the program's folder as CustomActionData):
//   copies valtorin.ini and servers.ini to NAME.kept before the old product
//   goes, since a product that owned them removes them; the program's
//   install puts the copies back.
// - startservice (deferred or rollback): starts the service again.
// - disableservice (deferred): disables it again.
// - undoregistration (rollback, the program's folder as CustomActionData):
//   runs the program's uninstall, but only for a service of the program in
//   that folder: an install refused because another folder's service
//   exists must leave that one alone.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/install/settingsfiles.h"

namespace {

constexpr const wchar_t* servicename = L"Valtorin";

std::wstring property(MSIHANDLE install, const wchar_t* name)
{
    DWORD size = 0;
    wchar_t empty[1] = L"";
    if (MsiGetPropertyW(install, name, empty, &size) != ERROR_MORE_DATA)
        return L"";
    std::vector<wchar_t> value(size + 1);
    size = static_cast<DWORD>(value.size());
    if (MsiGetPropertyW(install, name, value.data(), &size) != ERROR_SUCCESS)
        return L"";
    return std::wstring(value.data(), size);
}

// The installed service's start type and command line; false when there is
// no service to read.
bool serviceconfig(SC_HANDLE service, DWORD& starttype, std::wstring& commandline)
{
    DWORD needed = 0;
    QueryServiceConfigW(service, nullptr, 0, &needed);
    if (needed == 0)
        return false;
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config, needed, &needed))
        return false;
    starttype = config->dwStartType;
    commandline = config->lpBinaryPathName != nullptr ? config->lpBinaryPathName : L"";
    return true;
}

// A wide property as UTF-8, as install reads its command line.
std::string utf8(const std::wstring& text)
{
    int size
        = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string converted(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(
        CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), converted.data(), size, nullptr, nullptr);
    return converted;
}

} // namespace

// The refusal goes to the installer as an error: the log shows it, and an
// installation with a user interface shows it in a message box.
extern "C" __declspec(dllexport) UINT __stdcall checkservers(MSIHANDLE install)
{
    std::vector<std::string> lines;
    std::string refusal;
    if (readserverlist(utf8(property(install, L"SERVERS")), lines, refusal))
        return ERROR_SUCCESS;
    // The line as field 1 of the template "[1]", so that no bracket in it
    // is taken for a property.
    MSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringA(record, 0, "[1]");
    MsiRecordSetStringA(record, 1, refusal.c_str());
    MsiProcessMessage(install, INSTALLMESSAGE_ERROR, record);
    MsiCloseHandle(record);
    return ERROR_INSTALL_FAILURE;
}

extern "C" __declspec(dllexport) UINT __stdcall noteservice(MSIHANDLE install)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr)
        return ERROR_SUCCESS;
    SC_HANDLE service = OpenServiceW(manager, servicename, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
    if (service != nullptr) {
        SERVICE_STATUS status{};
        if (QueryServiceStatus(service, &status)
            && (status.dwCurrentState == SERVICE_RUNNING || status.dwCurrentState == SERVICE_START_PENDING))
            MsiSetPropertyW(install, L"SERVICERAN", L"1");
        DWORD starttype = 0;
        std::wstring commandline;
        bool configured = serviceconfig(service, starttype, commandline);
        if (configured && starttype == SERVICE_DISABLED)
            MsiSetPropertyW(install, L"SERVICEDISABLED", L"1");
        if (property(install, L"REMEMBERED").empty() && configured) {
            if (property(install, L"AUTOSTART").empty() && starttype == SERVICE_AUTO_START)
                MsiSetPropertyW(install, L"AUTOSTART", L"1");
            if (property(install, L"DRYRUN").empty() && commandline.find(L" --dry-run") != std::wstring::npos)
                MsiSetPropertyW(install, L"DRYRUN", L"1");
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return ERROR_SUCCESS;
}

// A settings file that is there but cannot be copied fails the upgrade,
// which then rolls back: losing the administrator's settings is worse.
extern "C" __declspec(dllexport) UINT __stdcall keepsettings(MSIHANDLE install)
{
    std::wstring folder = property(install, L"CustomActionData");
    if (folder.empty())
        return ERROR_INSTALL_FAILURE;
    if (folder.back() != L'\\')
        folder += L'\\';
    for (const wchar_t* name : {L"valtorin.ini", L"servers.ini"}) {
        std::wstring file = folder + name;
        if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES)
            continue;
        // A read-only copy left by an upgrade that failed is replaced too.
        std::wstring kept = file + L".kept";
        SetFileAttributesW(kept.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!CopyFileW(file.c_str(), kept.c_str(), FALSE))
            return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall undoregistration(MSIHANDLE install)
{
    std::wstring folder = property(install, L"CustomActionData");
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    std::wstring program = folder + L"valtorin.exe";
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr)
        return ERROR_SUCCESS;
    SC_HANDLE service = OpenServiceW(manager, servicename, SERVICE_QUERY_CONFIG);
    DWORD starttype = 0;
    std::wstring commandline;
    bool ours = service != nullptr && serviceconfig(service, starttype, commandline)
        && CompareStringOrdinal(commandline.c_str(), static_cast<int>(std::min(commandline.size(), program.size() + 2)),
               (L"\"" + program + L"\"").c_str(), -1, TRUE)
            == CSTR_EQUAL;
    if (service != nullptr)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    if (!ours)
        return ERROR_SUCCESS;
    std::wstring command = L"\"" + program + L"\" uninstall";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(
            program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    return ERROR_SUCCESS;
}

// A service that will not start is no reason to undo the installation: it
// stands installed, and the log says why it stopped.
extern "C" __declspec(dllexport) UINT __stdcall startservice(MSIHANDLE)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr)
        return ERROR_SUCCESS;
    SC_HANDLE service = OpenServiceW(manager, servicename, SERVICE_START);
    if (service != nullptr) {
        StartServiceW(service, 0, nullptr);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall disableservice(MSIHANDLE)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr)
        return ERROR_SUCCESS;
    SC_HANDLE service = OpenServiceW(manager, servicename, SERVICE_CHANGE_CONFIG);
    if (service != nullptr) {
        ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
            nullptr, nullptr, nullptr, nullptr);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return ERROR_SUCCESS;
}
