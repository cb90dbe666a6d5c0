// The service roads against the real service control manager: install with
// its registration and its report, a second install refused, the service
// started through the manager and stopped by uninstall, and the reports of
// the other uninstall runs, the service's description, restart after
// failure and shutdown, the version resource, and a program folder whose
// name needs quoting and wide characters. The service "Valtorin" is one per
// machine, so these cases run one after the other in one process, and every
// case leaves no service behind. Every service is installed with
// "--dry-run", so the machine's clock is never set; there is no servers.ini
// either, and every run is stopped long before a first cycle would begin.
#include "e2e/serviceprogram.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

namespace {

const std::string markertext = "The presence of this file causes Valtorin to attempt to run as NT service.\r\n";

// A handle of the service control manager, or of the service, closed at the end of its scope.
struct thandle {
    explicit thandle(SC_HANDLE value)
        : handle(value)
    {
    }
    ~thandle()
    {
        if (handle != nullptr)
            CloseServiceHandle(handle);
    }
    thandle(const thandle&) = delete;
    thandle& operator=(const thandle&) = delete;
    SC_HANDLE handle;
};

// The program's name in quotes, as the service's command line begins.
std::string quoted(const std::string& name)
{
    std::string text = "\"";
    text += name;
    text += '"';
    return text;
}

thandle openmanager()
{
    return thandle(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
}

// Waits at most seconds for the service to reach state.
bool waitforstate(SC_HANDLE service, DWORD state, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service, &status))
            return false;
        if (status.dwCurrentState == state)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Stops and removes a service "Valtorin" that an earlier, broken run left.
void removeservice()
{
    thandle manager = openmanager();
    thandle service(OpenServiceA(manager.handle, "Valtorin", SERVICE_ALL_ACCESS));
    if (service.handle == nullptr)
        return;
    SERVICE_STATUS status{};
    if (ControlService(service.handle, SERVICE_CONTROL_STOP, &status))
        waitforstate(service.handle, SERVICE_STOPPED, 60);
    DeleteService(service.handle);
}

struct tconfig {
    DWORD servicetype = 0;
    DWORD starttype = 0;
    DWORD errorcontrol = 0;
    std::string binarypath;
    std::string displayname;
};

tconfig queryconfig()
{
    thandle manager = openmanager();
    thandle service(OpenServiceA(manager.handle, "Valtorin", SERVICE_ALL_ACCESS));
    DWORD needed = 0;
    QueryServiceConfigA(service.handle, nullptr, 0, &needed);
    std::vector<char> buffer(needed + sizeof(QUERY_SERVICE_CONFIGA));
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    if (!QueryServiceConfigA(service.handle, config, static_cast<DWORD>(buffer.size()), &needed))
        return {};
    return {config->dwServiceType, config->dwStartType, config->dwErrorControl, config->lpBinaryPathName,
        config->lpDisplayName};
}

// One of the service's optional settings (description, failure actions) into buffer.
bool queryconfig2(SC_HANDLE service, DWORD level, std::vector<char>& buffer)
{
    buffer.assign(8192, 0);
    DWORD needed = 0;
    return QueryServiceConfig2W(
        service, level, reinterpret_cast<BYTE*>(buffer.data()), static_cast<DWORD>(buffer.size()), &needed);
}

// The service's data folder, %ProgramData%\Valtorin.
std::filesystem::path datafolder()
{
    wchar_t base[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"ProgramData", base, MAX_PATH);
    return std::filesystem::path(length > 0 && length < MAX_PATH ? base : L"C:\\ProgramData") / L"Valtorin";
}

std::wstring registrytext(const wchar_t* key, const wchar_t* name, DWORD& type)
{
    wchar_t value[1024] = {};
    DWORD size = sizeof value;
    type = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_ANY | RRF_NOEXPAND, &type, value, &size) != ERROR_SUCCESS)
        return L"";
    return value;
}

const wchar_t* eventsourcekey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Valtorin";

bool eventsourceregistered()
{
    DWORD type = 0;
    return !registrytext(eventsourcekey, L"EventMessageFile", type).empty();
}

// Wine keeps no access lists: every file is its user's, which install
// would refuse; each case but the refusal's own installs unchecked.
void checkfolders(bool check)
{
    SetEnvironmentVariableW(L"VALTORIN_UNCHECKED_FOLDER", check ? nullptr : L"1");
}

class ServiceProgram : public tserviceprogram {
protected:
    ServiceProgram()
    {
        removeservice();
        std::error_code ignored;
        std::filesystem::remove_all(datafolder(), ignored);
        checkfolders(false);
    }
    ~ServiceProgram() override
    {
        removeservice();
        checkfolders(true);
    }

    // The service writes into the data folder its marker names, once the
    // program reads the marker's line; until then into its own folder.
    bool waitforfiles(double seconds)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            for (const std::filesystem::path& place : {datafolder(), folder.path()})
                if (std::filesystem::exists(place / "valtorin.log")) {
                    logfolder = place;
                    return true;
                }
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // Installs a dry-run service; the report begins with "Install Ok." (a
    // warning about the Windows Time service may follow).
    void install(std::vector<std::string> args)
    {
        args.push_back("--dry-run");
        ASSERT_TRUE(run(args));
        ASSERT_TRUE(folder.read("output.txt").starts_with("Install Ok.\r\n")) << folder.read("output.txt");
    }

    // Starts the installed service and waits until its engine has started.
    void start(SC_HANDLE service)
    {
        ASSERT_TRUE(StartServiceA(service, 0, nullptr));
        ASSERT_TRUE(waitforstate(service, SERVICE_RUNNING, 60));
        ASSERT_TRUE(waitforfiles(60));
        ASSERT_TRUE(waitforlog("starting", 60));
    }
};

TEST_F(ServiceProgram, InstallRegistersTheQuotedProgramAndWritesTheMarker)
{
    install({"install"});
    EXPECT_EQ(folder.read("valtorin.nt"), markertext + "DataFolder=" + datafolder().string() + "\r\n");
    tconfig config = queryconfig();
    EXPECT_EQ(config.servicetype, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config.starttype, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(config.errorcontrol, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(config.binarypath, quoted(program()) + " --dry-run");
    EXPECT_EQ(config.displayname, "Valtorin");

    folder.write("valtorin.nt", "left as it was\r\n");
    ASSERT_TRUE(run({"install", "auto"}));
    EXPECT_EQ(folder.read("output.txt"),
        "Unable to install Valtorin, CreateService Fail. (service is already installed)\r\n");
    EXPECT_EQ(folder.read("valtorin.nt"), "left as it was\r\n");
    EXPECT_EQ(queryconfig().starttype, static_cast<DWORD>(SERVICE_DEMAND_START));
}

TEST_F(ServiceProgram, TheStartTypeFollowsTheSecondArgumentExactly)
{
    install({"install", "auto"});
    EXPECT_EQ(queryconfig().starttype, static_cast<DWORD>(SERVICE_AUTO_START));
    ASSERT_TRUE(run({"uninstall"}));
    EXPECT_EQ(folder.read("output.txt"), "Service Uninstall Ok.\r\n");
    EXPECT_FALSE(markerpresent());

    // Another spelling is a usage error, which installs nothing and leaves
    // the last report as it was.
    ASSERT_TRUE(run({"install", "AUTO"}));
    EXPECT_EQ(folder.read("output.txt"), "Service Uninstall Ok.\r\n");
    EXPECT_FALSE(markerpresent());
}

TEST_F(ServiceProgram, AnInstalledDryRunRegistersItsArgument)
{
    ASSERT_TRUE(run({"install", "--dry-run=+2.5"}));
    EXPECT_TRUE(folder.read("output.txt").starts_with("Install Ok.\r\n"));
    EXPECT_EQ(queryconfig().binarypath, quoted(program()) + " --dry-run=+2.5");
}

TEST_F(ServiceProgram, TheServiceRunsTheEngineUntilUninstallStopsIt)
{
    install({"install"});
    {
        thandle manager = openmanager();
        thandle service(OpenServiceA(manager.handle, "Valtorin", SERVICE_ALL_ACCESS));
        ASSERT_NO_FATAL_FAILURE(start(service.handle));
        SERVICE_STATUS status{};
        ASSERT_TRUE(ControlService(service.handle, SERVICE_CONTROL_INTERROGATE, &status));
        EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
        EXPECT_EQ(status.dwControlsAccepted,
            static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN));
    }
    // The service writes into its data folder only; `valtorin status` from
    // the program's folder finds it there.
    EXPECT_EQ(logfolder, datafolder());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"output.txt", "valtorin.exe", "valtorin.nt"}));
    tchild status;
    ASSERT_TRUE(startchild(program(), {"status"}, status, (folder.path() / "status.out").string()));
    ASSERT_TRUE(waitchild(status, 60));
    EXPECT_NE(folder.read("status.out").find("instance: running"), std::string::npos) << folder.read("status.out");

    ASSERT_TRUE(run({"uninstall"}));
    std::string report = folder.read("output.txt");
    EXPECT_TRUE(std::regex_match(
        report, std::regex("Stopping Service \\.*\r\nService Stop Now\r\nService Uninstall Ok\\.\r\n")))
        << report;
    EXPECT_FALSE(markerpresent());
    EXPECT_TRUE(waitforlog("dry run: simulated clock stands ", 60));
    std::vector<std::string> logged = messages();
    auto stopping = std::find(logged.begin(), logged.end(), "stopping");
    EXPECT_EQ(logged.front(), "starting");
    EXPECT_NE(stopping, logged.end());
    EXPECT_TRUE(std::find_if(stopping, logged.end(), [](const std::string& message) {
        return message.starts_with("dry run: simulated clock stands ");
    }) != logged.end());

    folder.write("valtorin.nt", "present\r\n");
    ASSERT_TRUE(run({"uninstall"}));
    EXPECT_EQ(folder.read("output.txt"), "OpenService fail (service is not installed)\r\n");
    EXPECT_FALSE(markerpresent());
}

// The commands reach the service as they reach a foreground run: resync
// starts a cycle (with no servers.ini, one that cannot synchronise), the
// service's own control does the same, and stop ends it in order.
TEST_F(ServiceProgram, ResyncAndStopReachTheService)
{
    install({"install"});
    thandle manager = openmanager();
    thandle service(OpenServiceA(manager.handle, "Valtorin", SERVICE_ALL_ACCESS));
    ASSERT_NO_FATAL_FAILURE(start(service.handle));
    ASSERT_TRUE(run({"resync"}));
    EXPECT_EQ(exitcode, 1);
    EXPECT_TRUE(waitforlog("no servers defined in servers.ini", 10));
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service.handle, 128, &status));
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::vector<std::string> logged = messages();
        if (std::count(logged.begin(), logged.end(), "resync requested") == 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::vector<std::string> logged = messages();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "resync requested"), 2);
    ASSERT_TRUE(run({"stop"}));
    EXPECT_EQ(exitcode, 0);
    EXPECT_TRUE(waitforstate(service.handle, SERVICE_STOPPED, 30));
    EXPECT_TRUE(waitforlog("stopping", 10));
    std::ifstream statusfile(logfolder / "valtorin_status.txt", std::ios::binary);
    const std::string statustext{std::istreambuf_iterator<char>(statusfile), std::istreambuf_iterator<char>()};
    EXPECT_NE(statustext.find("\nstate: stopped\n"), std::string::npos) << statustext;
    ASSERT_TRUE(run({"stop"}));
    EXPECT_EQ(exitcode, 1);
}

// A foreground run stops in order at the end of the session: its hidden
// top-level window is asked, then told, as at a logoff.
TEST_F(ServiceProgram, AForegroundRunStopsInOrderAtTheEndOfTheSession)
{
    tserviceprogram::start({"--dry-run"});
    ASSERT_TRUE(waitforlog("starting", 60));
    const DWORD pid = GetProcessId(reinterpret_cast<HANDLE>(child.id));
    HWND window = nullptr;
    for (int attempt = 0; attempt < 50 && window == nullptr; ++attempt) {
        for (HWND found = FindWindowExW(nullptr, nullptr, L"ValtorinSession", nullptr); found != nullptr;
             found = FindWindowExW(nullptr, found, L"ValtorinSession", nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(found, &owner);
            if (owner == pid)
                window = found;
        }
        if (window == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(window, nullptr);
    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000, &answer));
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
    ASSERT_TRUE(SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 10000, &answer));
    // The window answered only once the engine had stopped in order.
    EXPECT_NE(folder.read("valtorin_status.txt").find("\nstate: stopped\n"), std::string::npos);
    ASSERT_TRUE(waitchild(child, 30));
    EXPECT_EQ(child.exitcode, 0);
    std::vector<std::string> logged = messages();
    EXPECT_NE(std::find(logged.begin(), logged.end(), "stopping"), logged.end());
}

TEST_F(ServiceProgram, TheServiceCarriesItsDescription)
{
    install({"install"});
    thandle manager = openmanager();
    thandle service(OpenServiceA(manager.handle, "Valtorin", SERVICE_ALL_ACCESS));
    std::vector<char> buffer;
    ASSERT_TRUE(queryconfig2(service.handle, SERVICE_CONFIG_DESCRIPTION, buffer));
    EXPECT_EQ(std::wstring(reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer.data())->lpDescription),
        L"Synchronises the system clock with NTP/SNTP time servers");
}

TEST_F(ServiceProgram, TheServiceRestartsAfterAFailure)
{
    install({"install"});
    thandle manager = openmanager();
    thandle service(OpenServiceA(manager.handle, "Valtorin", SERVICE_ALL_ACCESS));
    std::vector<char> buffer;
    if (!queryconfig2(service.handle, SERVICE_CONFIG_FAILURE_ACTIONS, buffer))
        GTEST_SKIP() << "this service manager cannot report failure actions (error " << GetLastError() << ")";
    const auto* actions = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer.data());
    EXPECT_EQ(actions->dwResetPeriod, 86400u);
    ASSERT_EQ(actions->cActions, 3u);
    for (DWORD index = 0; index < actions->cActions; ++index)
        EXPECT_EQ(actions->lpsaActions[index].Type, SC_ACTION_RESTART);
}

// Windows shuts down: the engine stops as for a stop, so the drift is saved.
TEST_F(ServiceProgram, AShutdownStopsTheEngineInOrder)
{
    folder.write("valtorin.ini", "AdjustDrift=1\r\n");
    install({"install"});
    {
        thandle manager = openmanager();
        thandle service(OpenServiceA(manager.handle, "Valtorin", SERVICE_ALL_ACCESS));
        ASSERT_NO_FATAL_FAILURE(start(service.handle));
        SERVICE_STATUS status{};
        if (!ControlService(service.handle, SERVICE_CONTROL_SHUTDOWN, &status))
            GTEST_SKIP() << "this service manager passes on no shutdown control on request (error " << GetLastError()
                         << ")";
        EXPECT_TRUE(waitforstate(service.handle, SERVICE_STOPPED, 60));
    }
    EXPECT_TRUE(waitforlog("stopping", 60));
    EXPECT_TRUE(std::filesystem::exists(logfolder / "valtorin_drift.txt"));
    ASSERT_TRUE(run({"uninstall"}));
    EXPECT_EQ(folder.read("output.txt"), "Service Uninstall Ok.\r\n");
}

std::wstring versionvalue(const std::vector<char>& resource, const wchar_t* name)
{
    void* value = nullptr;
    UINT length = 0;
    std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(resource.data(), key.c_str(), &value, &length) || length == 0)
        return L"";
    return static_cast<const wchar_t*>(value);
}

TEST_F(ServiceProgram, TheProgramCarriesItsVersionResource)
{
    std::wstring name = std::filesystem::path(program()).wstring();
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(name.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> resource(size);
    ASSERT_TRUE(GetFileVersionInfoW(name.c_str(), 0, size, resource.data()));
    EXPECT_EQ(versionvalue(resource, L"ProductName"), L"Valtorin");
    EXPECT_EQ(versionvalue(resource, L"ProductVersion"), std::filesystem::path(VALTORIN_VERSION).wstring());
    EXPECT_NE(versionvalue(resource, L"FileDescription").find(L"NTP/SNTP"), std::wstring::npos);
    EXPECT_EQ(versionvalue(resource, L"LegalCopyright"), L"Copyright (c) 2026 The Valtorin authors");
}

// The manifest names the program's version; the message table of the event
// source renders each event's one insertion string as the whole message.
TEST_F(ServiceProgram, TheProgramCarriesItsManifestAndTheEventMessageTable)
{
    std::wstring name = std::filesystem::path(program()).wstring();
    HMODULE module = LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr);
    std::string manifest(
        static_cast<const char*>(LockResource(LoadResource(module, found))), SizeofResource(module, found));
    EXPECT_NE(manifest.find(std::string("name=\"Valtorin\" version=\"") + VALTORIN_VERSION + ".0\""), std::string::npos)
        << manifest;
    for (DWORD id = 1; id <= 8; ++id) {
        SCOPED_TRACE(id);
        DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(L"stopping")};
        wchar_t text[256] = {};
        DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, id,
            MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, 256, reinterpret_cast<va_list*>(inserts));
        EXPECT_EQ(std::wstring(text, length), L"stopping\r\n");
    }
    FreeLibrary(module);
}

// Runs program with arguments by the wide process call; false when it did
// not end in time.
bool runwide(const std::filesystem::path& program, const std::wstring& arguments)
{
    std::wstring commandline = L"\"" + program.wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.wstring().c_str(), commandline.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
            &startup, &process))
        return false;
    bool ended = WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ended;
}

std::string readfile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder with blanks, a percent sign and letters outside the ANSI code
// page: the binary path quotes it whole, and the service starts from it.
TEST_F(ServiceProgram, AProgramInAFolderNeedingQuotesAndWideLettersRunsAsAService)
{
    std::filesystem::path home = folder.path() / L"Val torin 100% Zeitgeber \u00e4\u0436\u65f6";
    std::filesystem::create_directories(home);
    std::filesystem::path copy = home / L"valtorin.exe";
    std::filesystem::copy_file(program(), copy);
    ASSERT_TRUE(runwide(copy, L"install --dry-run"));
    ASSERT_TRUE(readfile(home / "output.txt").starts_with("Install Ok.\r\n")) << readfile(home / "output.txt");
    EXPECT_TRUE(std::filesystem::exists(home / "valtorin.nt"));
    thandle manager = openmanager();
    thandle service(OpenServiceW(manager.handle, L"Valtorin", SERVICE_ALL_ACCESS));
    DWORD needed = 0;
    QueryServiceConfigW(service.handle, nullptr, 0, &needed);
    std::vector<char> buffer(needed + sizeof(QUERY_SERVICE_CONFIGW));
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigW(service.handle, config, static_cast<DWORD>(buffer.size()), &needed));
    EXPECT_EQ(std::wstring(config->lpBinaryPathName), L"\"" + copy.wstring() + L"\" --dry-run");
    ASSERT_TRUE(StartServiceW(service.handle, 0, nullptr));
    EXPECT_TRUE(waitforstate(service.handle, SERVICE_RUNNING, 60));
    // The log is in the data folder, or beside the program until it reads
    // the marker's line.
    auto started = [&] {
        return readfile(datafolder() / "valtorin.log").find(" - starting\r\n") != std::string::npos
            || readfile(home / "valtorin.log").find(" - starting\r\n") != std::string::npos;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!started() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(started());
    ASSERT_TRUE(runwide(copy, L"uninstall"));
    std::string report = readfile(home / "output.txt");
    EXPECT_TRUE(std::regex_match(
        report, std::regex("Stopping Service \\.*\r\nService Stop Now\r\nService Uninstall Ok\\.\r\n")))
        << report;
    EXPECT_FALSE(std::filesystem::exists(home / "valtorin.nt"));
}

// Least privilege: the local service account, the service's own SID, only
// the right to set the clock (and to raise the priority where the account
// holds it), failure actions for a stop on an error; the data folder; the
// event source, which uninstall removes; and with Server=1 the firewall
// rule. Wine's manager keeps neither the SID type nor the privileges nor the
// flag: install then says so, and real Windows must show them.
TEST_F(ServiceProgram, InstallSetsUpALeastPrivilegeServiceWithItsDataFolderAndEventSource)
{
    folder.write("valtorin.ini", "Server=1\r\nServerPort=12323\r\n");
    install({"install"});
    std::string report = folder.read("output.txt");
    EXPECT_NE(report.find("\r\nData folder " + datafolder().string()
                  + ": only Administrators, SYSTEM and the service may write it.\r\n"),
        std::string::npos)
        << report;
    EXPECT_NE(report.find("\r\nFirewall rule \"Valtorin time server (UDP)\" added: inbound UDP to port 12323.\r\n"),
        std::string::npos)
        << report;
    EXPECT_TRUE(std::filesystem::is_directory(datafolder()));
    thandle manager = openmanager();
    thandle service(OpenServiceW(manager.handle, L"Valtorin", SERVICE_ALL_ACCESS));
    DWORD needed = 0;
    QueryServiceConfigW(service.handle, nullptr, 0, &needed);
    std::vector<char> buffer(needed + sizeof(QUERY_SERVICE_CONFIGW));
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigW(service.handle, config, static_cast<DWORD>(buffer.size()), &needed));
    EXPECT_EQ(std::wstring(config->lpServiceStartName), L"NT AUTHORITY\\LocalService");

    std::vector<char> setting;
    if (queryconfig2(service.handle, SERVICE_CONFIG_SERVICE_SID_INFO, setting))
        EXPECT_EQ(reinterpret_cast<SERVICE_SID_INFO*>(setting.data())->dwServiceSidType,
            static_cast<DWORD>(SERVICE_SID_TYPE_UNRESTRICTED));
    else
        EXPECT_NE(report.find("Warning: the service manager did not keep the service's own SID"), std::string::npos);
    if (queryconfig2(service.handle, SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, setting))
        EXPECT_EQ(
            std::wstring(reinterpret_cast<SERVICE_REQUIRED_PRIVILEGES_INFOW*>(setting.data())->pmszRequiredPrivileges),
            L"SeSystemtimePrivilege");
    else
        EXPECT_NE(report.find("Warning: the service manager did not keep the service's required privileges"),
            std::string::npos);
    if (queryconfig2(service.handle, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, setting))
        EXPECT_TRUE(reinterpret_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(setting.data())->fFailureActionsOnNonCrashFailures);
    else
        EXPECT_NE(report.find("Warning: the service manager did not keep the failure actions for a stop on an error"),
            std::string::npos);

    DWORD type = 0;
    EXPECT_EQ(registrytext(eventsourcekey, L"EventMessageFile", type), std::filesystem::path(program()).wstring());
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    DWORD types = 0;
    DWORD size = sizeof types;
    EXPECT_EQ(
        RegGetValueW(HKEY_LOCAL_MACHINE, eventsourcekey, L"TypesSupported", RRF_RT_REG_DWORD, nullptr, &types, &size),
        ERROR_SUCCESS);
    EXPECT_EQ(types, 7u);

    ASSERT_TRUE(run({"uninstall"}));
    EXPECT_TRUE(folder.read("output.txt").starts_with("Service Uninstall Ok.\r\n"));
    EXPECT_FALSE(eventsourceregistered());
}

// A folder that someone other than Administrators, SYSTEM and
// TrustedInstaller may change: under Wine every folder is its user's, so the
// check itself refuses the test's folder, naming the user.
TEST_F(ServiceProgram, AFolderOthersMayChangeIsRefused)
{
    checkfolders(true);
    ASSERT_TRUE(run({"install", "--dry-run"}));
    std::string report = folder.read("output.txt");
    EXPECT_TRUE(report.starts_with("Unable to install Valtorin, ")) << report;
    EXPECT_NE(report.find(" may change the program's folder or its files; only Administrators, SYSTEM and "
                          "TrustedInstaller may (put Valtorin under Program Files).\r\n"),
        std::string::npos)
        << report;
    EXPECT_FALSE(markerpresent());
    EXPECT_FALSE(eventsourceregistered());
    thandle manager = openmanager();
    thandle service(OpenServiceA(manager.handle, "Valtorin", SERVICE_ALL_ACCESS));
    EXPECT_EQ(service.handle, nullptr);
}

// A service started while a foreground run holds the folder stops at once
// and says why to the manager only: the error is its own, exit code 3, so
// the failure actions apply.
TEST_F(ServiceProgram, AServiceStartedBesideAForegroundRunStopsWithExitCode3)
{
    install({"install"});
    tserviceprogram::start({"--dry-run"});
    ASSERT_TRUE(waitforfiles(60));
    ASSERT_TRUE(waitforlog("starting", 60));
    thandle manager = openmanager();
    thandle service(OpenServiceA(manager.handle, "Valtorin", SERVICE_ALL_ACCESS));
    ASSERT_TRUE(StartServiceA(service.handle, 0, nullptr));
    ASSERT_TRUE(waitforstate(service.handle, SERVICE_STOPPED, 60));
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service.handle, &status));
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
    EXPECT_EQ(status.dwServiceSpecificExitCode, 3u);
    // The refused service writes nothing into the running instance's log:
    // its exit code is what it says.
    std::vector<std::string> logged = messages();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "another instance is running in this folder"), 0);
}

// The manager would expand a variable in the binary path and start another
// program: such a folder is refused, and no service is left behind.
TEST_F(ServiceProgram, AFolderNamedLikeAnEnvironmentVariableIsRefused)
{
    std::filesystem::path home = folder.path() / L"%WINDIR%";
    std::filesystem::create_directories(home);
    std::filesystem::path copy = home / L"valtorin.exe";
    std::filesystem::copy_file(program(), copy);
    ASSERT_TRUE(runwide(copy, L"install --dry-run"));
    EXPECT_EQ(readfile(home / "output.txt"),
        "Unable to install Valtorin, the service manager cannot start the program from this folder.\r\n");
    EXPECT_FALSE(std::filesystem::exists(home / "valtorin.nt"));
    thandle manager = openmanager();
    thandle service(OpenServiceA(manager.handle, "Valtorin", SERVICE_ALL_ACCESS));
    EXPECT_EQ(service.handle, nullptr);
}

} // namespace
