// The service glue over a recording service control manager: the install
// and uninstall runs with their reports, the marker file, the service roads
// of the command line, the dispatcher's refusal, the control handler and the
// status reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "nexio/wcore.h"
#include "nexio/wineventcore.h"
#include "shell/commandline.h"
#include "shell/roads.h"
#include "shell/service.h"
#include "support/simulatedclock.h"
#include "support/tempfolder.h"

namespace {

constexpr tservicehandle managerhandle = 11;
constexpr tservicehandle servicehandle = 12;
constexpr tservicehandle statushandle = 13;
const std::string marker = std::string(markerline) + "\r\n";

// Answers each operation as scripted and records it as one text.
class tfakemanager final : public tservicemanager {
public:
    bool programfilename(std::string& filename) override
    {
        calls.push_back("programfilename");
        filename = programname;
        return knowsprogram;
    }

    tservicehandle openmanager() override
    {
        calls.push_back("openmanager");
        return manageropens ? managerhandle : 0;
    }

    tservicehandle createservice(
        tservicehandle manager, const char* name, const std::string& binarypath, uint32_t starttype) override
    {
        calls.push_back("createservice " + std::to_string(manager) + " " + name + " " + binarypath + " "
            + std::to_string(starttype));
        return creates ? servicehandle : 0;
    }

    tservicehandle openservice(tservicehandle manager, const char* name) override
    {
        calls.push_back("openservice " + std::to_string(manager) + " " + name);
        return installed ? servicehandle : 0;
    }

    bool stopservice(tservicehandle service) override
    {
        calls.push_back("stopservice " + std::to_string(service));
        return running;
    }

    bool querystate(tservicehandle service, uint32_t& state) override
    {
        calls.push_back("querystate " + std::to_string(service));
        if (states.empty())
            return false;
        state = states.front();
        states.erase(states.begin());
        return true;
    }

    bool deleteservice(tservicehandle service) override
    {
        calls.push_back("deleteservice " + std::to_string(service));
        return deletes;
    }

    void closehandle(tservicehandle handle) override { calls.push_back("closehandle " + std::to_string(handle)); }

    // What output.txt held at each wait shows what was flushed by then.
    void sleep(uint32_t milliseconds) override
    {
        calls.push_back("sleep " + std::to_string(milliseconds));
        reportsatsleep.push_back(folder->read(outputfilename));
    }

    void dispatch(const char* name) override
    {
        calls.push_back(std::string("dispatch ") + name);
        if (startedbymanager)
            servicemain();
    }

    tservicehandle registerhandler(const char* name) override
    {
        calls.push_back(std::string("registerhandler ") + name);
        return registers ? statushandle : 0;
    }

    void reportstatus(tservicehandle handle, const tservicestatus& status) override
    {
        calls.push_back("reportstatus " + std::to_string(handle) + " " + std::to_string(status.currentstate));
        reports.push_back(status);
    }

    const ttempfolder* folder = nullptr;
    std::string programname = "C:\\Program Files\\Valtorin\\valtorin.exe";
    bool knowsprogram = true;
    bool manageropens = true;
    bool creates = true;
    bool installed = true;
    bool running = false;
    std::vector<uint32_t> states; // answers of the queries in turn; a query fails once they run out
    bool deletes = true;
    bool startedbymanager = false;
    bool registers = false;

    std::vector<std::string> calls;
    std::vector<std::string> reportsatsleep;
    std::vector<tservicestatus> reports;
};

class Service : public ::testing::Test {
protected:
    Service()
    {
        servicestate = tservicestate{};
        manager.folder = &folder;
        setservicemanager(manager);
    }

    ~Service() override { setservicemanager(realservicemanager()); }

    bool markerpresent() const { return std::filesystem::exists(folder.path() / markerfilename); }

    ttempfolder folder;
    tfakemanager manager;
};

// Installing: the quoted program name as the binary path, the start type,
// the report and the handles closed.
TEST_F(Service, InstallCreatesAQuotedServiceThatStartsOnDemand)
{
    EXPECT_TRUE(installservice(false));
    EXPECT_EQ(folder.read(outputfilename), "Install Ok.\r\n");
    EXPECT_EQ(manager.calls,
        (std::vector<std::string>{"programfilename", "openmanager",
            "createservice 11 Valtorin \"C:\\Program Files\\Valtorin\\valtorin.exe\" 3", "closehandle 12",
            "closehandle 11"}));
}

TEST_F(Service, InstallAutomaticallyStartedService)
{
    EXPECT_TRUE(installservice(true));
    EXPECT_EQ(manager.calls.at(2), "createservice 11 Valtorin \"C:\\Program Files\\Valtorin\\valtorin.exe\" 2");
}

struct tinstallfailure {
    const char* name;
    bool knowsprogram;
    bool manageropens;
    const char* report;
};

void PrintTo(const tinstallfailure& testcase, std::ostream* out)
{
    *out << testcase.name;
}

class InstallFailures : public Service, public ::testing::WithParamInterface<tinstallfailure> { };

TEST_P(InstallFailures, AFailedInstallSaysSo)
{
    manager.knowsprogram = GetParam().knowsprogram;
    manager.manageropens = GetParam().manageropens;
    manager.creates = false;
    folder.write(outputfilename, "an earlier report\r\n");
    EXPECT_FALSE(installservice(false));
    EXPECT_EQ(folder.read(outputfilename), GetParam().report);
}

INSTANTIATE_TEST_SUITE_P(Service, InstallFailures,
    ::testing::Values(tinstallfailure{"programunknown", false, true, ""},
        tinstallfailure{"managerclosed", true, false, "Unable to install Valtorin, OpenSCManager Fail.\r\n"},
        tinstallfailure{"alreadyinstalled", true, true,
            "Unable to install Valtorin, CreateService Fail. (service is already installed)\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct tuninstallcase {
    const char* name;
    bool manageropens;
    bool installed;
    bool running;
    std::vector<uint32_t> states;
    bool deletes;
    const char* report;
    bool deleted; // whether the service was asked to be deleted
};

void PrintTo(const tuninstallcase& testcase, std::ostream* out)
{
    *out << testcase.name;
}

class Uninstalls : public Service, public ::testing::WithParamInterface<tuninstallcase> { };

TEST_P(Uninstalls, TheUninstallReport)
{
    manager.manageropens = GetParam().manageropens;
    manager.installed = GetParam().installed;
    manager.running = GetParam().running;
    manager.states = GetParam().states;
    manager.deletes = GetParam().deletes;
    folder.write(outputfilename, "an earlier report\r\n");

    uninstallservice();

    EXPECT_EQ(folder.read(outputfilename), GetParam().report);
    int32_t deletions = 0;
    int32_t opened = 0;
    int32_t closed = 0;
    for (const std::string& call : manager.calls) {
        deletions += call == "deleteservice 12";
        opened += call == "openmanager" ? manager.manageropens : call.starts_with("openservice") && manager.installed;
        closed += call.starts_with("closehandle");
    }
    EXPECT_EQ(deletions, GetParam().deleted ? 1 : 0);
    EXPECT_EQ(closed, opened) << "every handle opened is closed";
}

INSTANTIATE_TEST_SUITE_P(Service, Uninstalls,
    ::testing::Values(tuninstallcase{"managerclosed", false, true, false, {}, true, "OpenSCManager fail\r\n", false},
        tuninstallcase{
            "notinstalled", true, false, false, {}, true, "OpenService fail (service is not installed)\r\n", false},
        tuninstallcase{"notrunning", true, true, false, {}, true, "Service Uninstall Ok.\r\n", true},
        tuninstallcase{"stoppedatonce", true, true, true, {servicestopped}, true,
            "Stopping Service \r\nService Stop Now\r\nService Uninstall Ok.\r\n", true},
        tuninstallcase{"stoppedafterthreeseconds", true, true, true,
            {servicestoppending, servicestoppending, servicestopped}, true,
            "Stopping Service ..\r\nService Stop Now\r\nService Uninstall Ok.\r\n", true},
        tuninstallcase{"stillrunning", true, true, true, {servicerunning}, true,
            "Stopping Service \r\nService Stop Fail\r\n", false},
        tuninstallcase{"queryfailedwhilestopping", true, true, true, {servicestoppending}, true,
            "Stopping Service .\r\nService Stop Fail\r\n", false},
        tuninstallcase{"deletionrefused", true, true, false, {}, false, "DeleteService fail\r\n", true},
        tuninstallcase{"stoppedbutdeletionrefused", true, true, true, {servicestopped}, false,
            "Stopping Service \r\nService Stop Now\r\nDeleteService fail\r\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each dot is on disk before the next second's wait begins.
TEST_F(Service, TheStopLineShowsTheWaitWhileItLasts)
{
    manager.running = true;
    manager.states = {servicestoppending, servicestoppending, servicestopped};
    uninstallservice();
    EXPECT_EQ(manager.reportsatsleep,
        (std::vector<std::string>{"Stopping Service ", "Stopping Service .", "Stopping Service .."}));
}

TEST_F(Service, TheMarkerFile)
{
    EXPECT_FALSE(markerexists());
    writemarker(true);
    EXPECT_TRUE(markerexists());
    EXPECT_EQ(folder.read(markerfilename), marker);
    folder.write(markerfilename, "a longer text than the marker's one line, which is replaced\r\n");
    writemarker(true);
    EXPECT_EQ(folder.read(markerfilename), marker);
    writemarker(false);
    EXPECT_FALSE(markerexists());
    writemarker(false);
    EXPECT_FALSE(markerexists());
}

TEST_F(Service, AMarkerThatCannotBeCreatedLeavesNoTrace)
{
    std::filesystem::create_directory(folder.path() / markerfilename);
    writemarker(true);
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / markerfilename));
}

struct troadcase {
    const char* name;
    std::vector<std::string> args;
    bool created; // the service manager creates the service
    bool markerbefore;
    bool ended; // false: the program goes on to run in the foreground
    bool markerafter;
    std::vector<std::string> calls;
};

void PrintTo(const troadcase& testcase, std::ostream* out)
{
    *out << testcase.name;
}

class ServiceRoads : public Service, public ::testing::WithParamInterface<troadcase> { };

TEST_P(ServiceRoads, TheRoadOfTheCommandLine)
{
    manager.creates = GetParam().created;
    manager.installed = false;
    if (GetParam().markerbefore)
        writemarker(true);
    EXPECT_EQ(takeserviceroad(parsecommandline(GetParam().args)), GetParam().ended);
    EXPECT_EQ(markerpresent(), GetParam().markerafter);
    EXPECT_EQ(manager.calls, GetParam().calls);
}

const std::vector<std::string> created = {"programfilename", "openmanager",
    "createservice 11 Valtorin \"C:\\Program Files\\Valtorin\\valtorin.exe\" 3", "closehandle 12", "closehandle 11"};
const std::vector<std::string> autocreated = {"programfilename", "openmanager",
    "createservice 11 Valtorin \"C:\\Program Files\\Valtorin\\valtorin.exe\" 2", "closehandle 12", "closehandle 11"};
const std::vector<std::string> dryruncreated = {"programfilename", "openmanager",
    "createservice 11 Valtorin \"C:\\Program Files\\Valtorin\\valtorin.exe\" --dry-run=+2.5 3", "closehandle 12",
    "closehandle 11"};
const std::vector<std::string> notcreated = {"programfilename", "openmanager",
    "createservice 11 Valtorin \"C:\\Program Files\\Valtorin\\valtorin.exe\" 3", "closehandle 11"};
const std::vector<std::string> notinstalled = {"openmanager", "openservice 11 Valtorin", "closehandle 11"};

INSTANTIATE_TEST_SUITE_P(Service, ServiceRoads,
    ::testing::Values(troadcase{"install", {"install"}, true, false, true, true, created},
        troadcase{"installauto", {"install", "auto"}, true, false, true, true, autocreated},
        troadcase{"installAUTOisausageerror", {"install", "AUTO"}, true, false, true, false, {}},
        troadcase{"installdryrun", {"install", "--dry-run=+2.5"}, true, false, true, true, dryruncreated},
        troadcase{"installtwice", {"install"}, false, true, true, true, notcreated},
        troadcase{"installrefused", {"install"}, false, false, true, false, notcreated},
        troadcase{"Installisausageerror", {"Install"}, true, false, true, false, {}},
        troadcase{"Uninstallisausageerror", {"Uninstall"}, true, true, true, true, {}},
        troadcase{"uninstallwithoutaservice", {"uninstall"}, true, false, true, false, notinstalled},
        troadcase{"uninstallerasesthemarker", {"uninstall"}, true, true, true, false, notinstalled},
        troadcase{"nomarkernodispatcher", {"--dry-run"}, true, false, false, false, {}},
        troadcase{"markerstartedbyhand", {}, true, true, false, true, {"dispatch Valtorin"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Service, TheDispatcherRefusesAProgramStartedByHand)
{
    EXPECT_FALSE(runasservice());
    EXPECT_EQ(manager.calls, std::vector<std::string>{"dispatch Valtorin"});
    EXPECT_TRUE(manager.reports.empty());
}

TEST_F(Service, AServiceWhoseHandlerCannotBeRegisteredRunsNothing)
{
    manager.startedbymanager = true;
    servicestate.runningasservice = true;
    EXPECT_FALSE(runasservice());
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"dispatch Valtorin", "registerhandler Valtorin"}));
    EXPECT_TRUE(manager.reports.empty());
}

TEST_F(Service, TheStopReportsAreForAServiceOnly)
{
    reportstoppending();
    reportstopped();
    EXPECT_TRUE(manager.calls.empty());

    servicestate.runningasservice = true;
    servicestate.statushandle = statushandle;
    reportstoppending();
    reportstopped();
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"reportstatus 13 3", "reportstatus 13 1"}));
    for (const tservicestatus& status : manager.reports) {
        EXPECT_EQ(status.servicetype, servicewin32ownprocess);
        EXPECT_EQ(status.controlsaccepted, serviceacceptstop);
        EXPECT_EQ(status.win32exitcode, 0u);
        EXPECT_EQ(status.servicespecificexitcode, 0u);
        EXPECT_EQ(status.checkpoint, 0u);
        EXPECT_EQ(status.waithint, 0u);
    }
}

TEST_F(Service, AnInterrogationIsAnsweredWithRunningAndOtherControlsAreNot)
{
    servicestate.runningasservice = true;
    servicestate.statushandle = statushandle;
    servicehandler(servicecontrolinterrogate);
    servicehandler(2); // pause
    servicehandler(3); // continue
    servicehandler(0xFF);
    EXPECT_EQ(manager.calls, std::vector<std::string>{"reportstatus 13 4"});
}

// An engine that failed before it had started has no stop of its own to
// report; the service still tells the manager it stopped.
TEST_F(Service, AServiceWhoseEngineFailsAtStartStillReportsStopped)
{
    std::filesystem::create_directory(folder.path() / "valtorin.ini");
    std::ifstream settings("valtorin.ini");
    if (!settings.is_open())
        GTEST_SKIP() << "a folder cannot be opened as a file here, so reading valtorin.ini cannot fail";
    tsimulatedclock clock;
    tclockfixture clockfixture{clock};
    manager.startedbymanager = true;
    manager.registers = true;

    EXPECT_TRUE(runasservice());
    EXPECT_EQ(manager.calls,
        (std::vector<std::string>{
            "dispatch Valtorin", "registerhandler Valtorin", "reportstatus 13 4", "reportstatus 13 1"}));
    EXPECT_NE(folder.read("valtorin.log").find(" - unexpected error, stopping: "), std::string::npos);
}

// The stop control only posts the quit message: the loop, once it runs,
// ends after the messages already queued.
TEST_F(Service, AStopControlEndsTheMessageLoop)
{
    nexio::initeventcore();
    servicehandler(servicecontrolstop);
    wcore::runeventloop();
    EXPECT_TRUE(manager.calls.empty());
}

} // namespace
