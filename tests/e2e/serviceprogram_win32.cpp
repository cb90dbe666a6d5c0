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

class ServiceProgram : public tserviceprogram {
protected:
    ServiceProgram() { removeservice(); }
    ~ServiceProgram() override { removeservice(); }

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
        ASSERT_TRUE(waitforlog("starting", 60));
    }
};

TEST_F(ServiceProgram, InstallRegistersTheQuotedProgramAndWritesTheMarker)
{
    install({"install"});
    EXPECT_EQ(folder.read("valtorin.nt"), markertext);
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

    // Another spelling is a usage error, which installs nothing.
    ASSERT_TRUE(run({"install", "AUTO"}));
    EXPECT_TRUE(folder.read("output.txt").starts_with("valtorin: unexpected argument \"AUTO\"\r\n"));
    EXPECT_FALSE(markerpresent());
}

TEST_F(ServiceProgram, AnInstalledDryRunRegistersItsArgument)
{
    ASSERT_TRUE(run({"install", "--dry-run=+2.5"}));
    EXPECT_EQ(folder.read("output.txt"), "Install Ok.\r\n");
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
        EXPECT_EQ(status.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
    }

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
    EXPECT_NE(folder.read("valtorin_status.txt").find("\nstate: stopped\n"), std::string::npos);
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
            GTEST_SKIP() << "this service manager passes on no shutdown control on request (error "
                         << GetLastError() << ")";
        EXPECT_TRUE(waitforstate(service.handle, SERVICE_STOPPED, 60));
    }
    EXPECT_TRUE(waitforlog("stopping", 60));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "valtorin_drift.txt"));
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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (readfile(home / "valtorin.log").find(" - starting\r\n") == std::string::npos
        && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(readfile(home / "valtorin.log").find(" - starting\r\n"), std::string::npos);
    ASSERT_TRUE(runwide(copy, L"uninstall"));
    std::string report = readfile(home / "output.txt");
    EXPECT_TRUE(std::regex_match(
        report, std::regex("Stopping Service \\.*\r\nService Stop Now\r\nService Uninstall Ok\\.\r\n")))
        << report;
    EXPECT_FALSE(std::filesystem::exists(home / "valtorin.nt"));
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
