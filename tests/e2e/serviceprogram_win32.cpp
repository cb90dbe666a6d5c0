// The service roads against the real service control manager: install with
// its registration and its report, a second install refused, the service
// started through the manager and stopped by uninstall, and the reports of
// the other uninstall runs. The service "Valtorin" is one per machine, so
// these cases run one after the other in one process, and every case leaves
// no service behind. The service runs on the dry-run clock: after each
// install the test (and only the test) adds "--dry-run" to the registered
// command line, so the machine's clock is never set; there is no servers.ini
// either, and every run is stopped long before a first cycle would begin.
#include "e2e/serviceprogram.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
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

class ServiceProgram : public tserviceprogram {
protected:
    ServiceProgram() { removeservice(); }
    ~ServiceProgram() override { removeservice(); }

    // The registered command line, with the dry-run option added for the test.
    void makedryrun()
    {
        thandle manager = openmanager();
        thandle service(OpenServiceA(manager.handle, "Valtorin", SERVICE_ALL_ACCESS));
        std::string commandline = quoted(program()) + " --dry-run";
        ASSERT_TRUE(ChangeServiceConfigA(service.handle, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
            commandline.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    }

    void install(const std::vector<std::string>& args)
    {
        ASSERT_TRUE(run(args));
        ASSERT_EQ(folder.read("output.txt"), "Install Ok.\r\n");
        makedryrun();
    }
};

TEST_F(ServiceProgram, InstallRegistersTheQuotedProgramAndWritesTheMarker)
{
    ASSERT_TRUE(run({"install"}));
    EXPECT_EQ(folder.read("output.txt"), "Install Ok.\r\n");
    EXPECT_EQ(folder.read("valtorin.nt"), markertext);
    tconfig config = queryconfig();
    EXPECT_EQ(config.servicetype, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config.starttype, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(config.errorcontrol, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(config.binarypath, quoted(program()));
    EXPECT_EQ(config.displayname, "Valtorin");
    makedryrun();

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
        ASSERT_TRUE(StartServiceA(service.handle, 0, nullptr));
        ASSERT_TRUE(waitforstate(service.handle, SERVICE_RUNNING, 60));
        ASSERT_TRUE(waitforlog("starting", 60));
        SERVICE_STATUS status{};
        ASSERT_TRUE(ControlService(service.handle, SERVICE_CONTROL_INTERROGATE, &status));
        EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
        EXPECT_EQ(status.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP));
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

} // namespace
