// The installer and the service runner over a recording service control
// manager: the install and uninstall runs with their reports, the marker
// file, the service roads of the command line, the dispatcher's refusal, the
// control handler and the status reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "config/filecall.h"
#include "config/options.h"
#include "nexio/wcore.h"
#include "nexio/wineventcore.h"
#include "ntp/serverstate.h"
#include "shell/commandline.h"
#include "shell/install/installer.h"
#include "shell/install/installmanager.h"
#include "shell/instance/instance.h"
#include "shell/roads.h"
#include "shell/service/servicehost.h"
#include "shell/service/servicerunner.h"
#include "support/simulatedclock.h"
#include "support/tempfolder.h"
#include "sync/outcome.h"

namespace {

// The three handles differ so that a recorded text tells which one was passed: "closehandle 12"
// closes the service, "closehandle 11" the manager. None may be 0, since the fake answers 0 for an
// open, a creation or a registration that failed.
constexpr tservicehandle managerhandle = 11;
constexpr tservicehandle servicehandle = 12;
constexpr tservicehandle statushandle = 13;
// The whole marker file as long as servicedatafolder answers nothing; with a data folder a second
// line follows this one.
const std::string marker = std::string(markerline) + "\r\n";

// Answers each operation of both seams, the install's and the service
// host's, as scripted and records it as one text, in one list.
class tfakemanager final : public tinstallmanager, public tservicehost {
public:
    // The call is recorded before it is answered, so a step that fails still stands in calls. The
    // name is filled in even when the answer is false; a caller has to go by the return value.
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

    tservicehandle createservice(tservicehandle manager, const char* name, const std::string& program,
        const std::vector<std::string>& arguments, uint32_t starttype) override
    {
        // The marker is read from disk at this moment, which is how a test proves that it was
        // written before the service was registered and not merely by the end of the install.
        markeratcreate = folder->read(markerfilename);
        std::string call = "createservice " + std::to_string(manager) + " " + name + " " + program;
        for (const std::string& argument : arguments)
            call += " " + argument;
        // The start type closes the text, after the arguments: an automatic install with a dry run
        // ends in "valtorin.exe --dry-run=+1.5 2", one on demand without arguments in
        // "valtorin.exe 3".
        calls.push_back(call + " " + std::to_string(starttype));
        return creates ? servicehandle : 0;
    }

    // Not recorded, and neither are servicedatafolder and markedfordeletion: the expected lists of
    // calls leave these three questions out, and a test sees them through their effect on the
    // report or the marker.
    bool canstart(const std::string&) override { return startable; }

    // An empty answer lets the install go on; any other text is the line the report has to carry,
    // and the install ends there.
    std::string prepareinstall(const std::string& program) override
    {
        calls.push_back("prepareinstall " + program);
        return refusal;
    }

    std::string servicedatafolder() override { return datafolder; }

    // Asked when a service is found but its marker is missing; the answer decides between
    // completing that install and refusing it.
    bool runsprogram(tservicehandle service, const std::string& program) override
    {
        calls.push_back("runsprogram " + std::to_string(service) + " " + program);
        return runsthisprogram;
    }

    bool prepareservice(
        tservicehandle service, const std::string&, bool firewall, std::vector<std::string>& lines) override
    {
        // The firewall step is mentioned only when it is left out, so the usual lists read plain
        // "prepareservice 12".
        calls.push_back("prepareservice " + std::to_string(service) + (firewall ? "" : " nofirewall"));
        // The notes are handed over on failure too, where they hold the reason the report gives.
        // They replace what lines held, while unprepareservice appends to it.
        lines = notes;
        return prepares;
    }

    void unprepareservice(std::vector<std::string>& lines) override
    {
        calls.push_back("unprepareservice");
        lines.insert(lines.end(), undonenotes.begin(), undonenotes.end());
    }

    std::vector<std::string> uninstallnotes(tservicehandle service) override
    {
        calls.push_back("uninstallnotes " + std::to_string(service));
        return removalnotes;
    }

    std::vector<std::string> othertimesetters() override
    {
        calls.push_back("othertimesetters");
        return timesetters;
    }

    tservicehandle openservice(tservicehandle manager, const char* name) override
    {
        calls.push_back("openservice " + std::to_string(manager) + " " + name);
        // A service marked for deletion can still be opened, whatever installed says. Once
        // markedfordeletion has counted markedrounds down to 0, an open fails again unless
        // installed is set, which is how the old service disappears during a wait.
        return installed || markedrounds > 0 ? servicehandle : 0;
    }

    // The answer tells whether there was a running service to stop. On false the uninstall goes
    // straight to the deletion, without a "Stopping Service" line and without waiting.
    bool stopservice(tservicehandle service) override
    {
        calls.push_back("stopservice " + std::to_string(service));
        return running;
    }

    bool querystate(tservicehandle service, uint32_t& state) override
    {
        calls.push_back("querystate " + std::to_string(service));
        // Running out of answers is a failed query and leaves state untouched. A script that ends
        // on servicestoppending thus plays a query that fails while the service is stopping.
        if (states.empty())
            return false;
        state = states.front();
        states.erase(states.begin());
        return true;
    }

    bool markedfordeletion(tservicehandle) override
    {
        // Each question uses up one round: with markedrounds at 2 the answers are true, true and
        // then false.
        if (markedrounds == 0)
            return false;
        --markedrounds;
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
        // No time passes here, so a test of the longest wait runs at once; the number of recorded
        // sleeps stands for the seconds waited.
        calls.push_back("sleep " + std::to_string(milliseconds));
        reportsatsleep.push_back(folder->read(outputfilename));
    }

    void dispatch(const char* name, tserviceentry entry) override
    {
        calls.push_back(std::string("dispatch ") + name);
        // The entry runs inside this call and on the same thread, so the service has ended by the
        // time runasservice returns. Without startedbymanager the entry is not called, which
        // stands for a program started by hand.
        if (startedbymanager)
            entry();
    }

    tservicehandle registerhandler(const char* name, tcontrolhandler handler) override
    {
        calls.push_back(std::string("registerhandler ") + name);
        // The parameter hides the member of the same name: without this-> it would be assigned to
        // itself, and the member that reportstatus calls would stay null.
        this->handler = handler;
        return registers ? statushandle : 0;
    }

    void reportstatus(tservicehandle handle, const tservicestatus& status) override
    {
        calls.push_back("reportstatus " + std::to_string(handle) + " " + std::to_string(status.currentstate));
        reports.push_back(status);
        // The control arrives inside the running report, before the caller gets control back, so
        // the stop begins ahead of the engine. The exchange sets controlwhenrunning to 0 before
        // the handler runs: the handler reports a status itself and so comes back into this
        // method, and the control must not be sent a second time.
        if (status.currentstate == servicerunning && controlwhenrunning != 0)
            handler(std::exchange(controlwhenrunning, 0));
    }

    void notify(tservicehandle handle, const std::string& message) override
    {
        // The message keeps its line breaks, so a notification with a READY and a STATUS line is
        // one entry of calls.
        calls.push_back("notify " + std::to_string(handle) + " " + message);
    }

    tcontrolsent sendcontrol(const char* name, uint32_t control, uint32_t&) override
    {
        calls.push_back(std::string("sendcontrol ") + name + " " + std::to_string(control));
        return running ? tcontrolsent::sent : tcontrolsent::noservice;
    }

    bool serviceprocess(const char* name, uint32_t&) override
    {
        calls.push_back(std::string("serviceprocess ") + name);
        return false;
    }

    // Borrowed from the fixture, which must set it first: createservice and sleep read files
    // through it without a check for null.
    const ttempfolder* folder = nullptr;
    std::string programname = "C:\\Program Files\\Valtorin\\valtorin.exe";
    // The defaults describe a manager that opens, creates, prepares and deletes, with the service
    // installed but stopped and the program started by hand. A test sets what its case needs
    // otherwise.
    bool knowsprogram = true;
    bool manageropens = true;
    bool creates = true;
    std::string refusal; // what prepareinstall answers
    bool prepares = true;
    std::vector<std::string> notes; // of prepareservice
    std::vector<std::string> undonenotes; // of unprepareservice
    std::vector<std::string> timesetters;
    bool startable = true;
    // createservice does not set it and deleteservice does not clear it, so a second install or
    // uninstall in one test meets the same manager as the first.
    bool installed = true;
    bool running = false;
    std::vector<uint32_t> states; // answers of the queries in turn; a query fails once they run out
    bool deletes = true;
    uint32_t markedrounds = 0; // queries that find the service still marked for deletion
    std::string datafolder; // what servicedatafolder answers
    bool runsthisprogram = false;
    std::vector<std::string> removalnotes; // what uninstallnotes answers
    std::string markeratcreate; // valtorin.nt as createservice found it
    bool startedbymanager = false;
    bool registers = false;
    uint32_t controlwhenrunning = 0; // a control the manager sends once the service reports running
    tcontrolhandler handler = nullptr; // the one registered

    std::vector<std::string> calls;
    std::vector<std::string> reportsatsleep;
    std::vector<tservicestatus> reports;
};

// Puts the fake behind both seams for the length of one test. The seams and servicestate are
// global; other globals that a test changes, such as serverstate, syncoutcome or options, are not
// reset here, and the test has to see to them itself.
class Service : public ::testing::Test {
protected:
    Service()
    {
        // Clears what an earlier test left behind: with a leftover runningasservice the stop
        // reports would reach the manager in tests that expect silence.
        resetservicestate();
        manager.folder = &folder;
        setinstallmanager(manager);
        setservicehost(manager);
    }

    ~Service() override
    {
        // This body runs before the members are destroyed, so the seams have let go of manager by
        // the time it is gone.
        setinstallmanager(realinstallmanager());
        setservicehost(realservicehost());
    }

    // Looks at the disk itself instead of asking markerexists, which is under test too. A folder
    // of that name counts as present.
    bool markerpresent() const { return std::filesystem::exists(folder.path() / markerfilename); }

    // manager keeps a pointer to folder, so folder is declared first and destroyed last.
    ttempfolder folder;
    tfakemanager manager;
};

// Installing: the checks, the program's name, the start type, the report,
// the marker (written before the service) and the handles closed.
class Install : public Service {
protected:
    // With a service installed, openservice would find it and no install would get as far as the
    // creation.
    Install() { manager.installed = false; }
};

TEST_F(Install, InstallCreatesAServiceThatStartsOnDemand)
{
    EXPECT_TRUE(installservice(false, ""));
    EXPECT_EQ(folder.read(outputfilename), "Install Ok.\r\n");
    EXPECT_EQ(folder.read(markerfilename), marker);
    EXPECT_EQ(manager.markeratcreate, marker);
    // The order is part of what is tested: the platform's checks come before the look for an old
    // service, that look before the creation, and the handles close in the reverse order of their
    // opening. The openservice that found nothing gave 0, and 0 is not closed.
    EXPECT_EQ(manager.calls,
        (std::vector<std::string>{"programfilename", "openmanager",
            "prepareinstall C:\\Program Files\\Valtorin\\valtorin.exe", "openservice 11 Valtorin",
            "createservice 11 Valtorin C:\\Program Files\\Valtorin\\valtorin.exe 3", "prepareservice 12",
            "othertimesetters", "closehandle 12", "closehandle 11"}));
}

TEST_F(Install, InstallAutomaticallyStartedService)
{
    EXPECT_TRUE(installservice(true, ""));
    // Index 4 is the creation, the fifth call of a successful install. A recorded step added
    // before it shifts this index and those of the other tests that count the same way.
    EXPECT_EQ(manager.calls.at(4), "createservice 11 Valtorin C:\\Program Files\\Valtorin\\valtorin.exe 2");
}

TEST_F(Install, InstallWithDryRunRegistersTheOptionAsTheServicesArgument)
{
    // The option reaches the service as it was typed, with its plus sign, and not as a number
    // written out again.
    EXPECT_TRUE(takeroadunlessforeground(parsecommandline({"install", "auto", "--dry-run=+1.5"})));
    EXPECT_EQ(
        manager.calls.at(4), "createservice 11 Valtorin C:\\Program Files\\Valtorin\\valtorin.exe --dry-run=+1.5 2");
    // Without this, index 4 would still find the creation of the first install.
    manager.calls.clear();
    std::filesystem::remove(folder.path() / markerfilename);
    EXPECT_TRUE(takeroadunlessforeground(parsecommandline({"install", "--dry-run"})));
    EXPECT_EQ(manager.calls.at(4), "createservice 11 Valtorin C:\\Program Files\\Valtorin\\valtorin.exe --dry-run 3");
}

// A service meant to run a dry run must never run on the machine's clock.
TEST_F(Install, InstallWithAnUnreadableDryRunOffsetInstallsNothing)
{
    // True means that the command line has been dealt with, here by a refusal; false would let the
    // program go on into the foreground. The list of calls stays empty because the offset is read
    // before the installer asks the manager for anything.
    EXPECT_TRUE(takeroadunlessforeground(parsecommandline({"install", "--dry-run=soon"})));
    EXPECT_TRUE(manager.calls.empty());
    EXPECT_FALSE(markerpresent());
}

TEST_F(Install, InstallWarnsAboutEachOtherTimeSetterAfterThePlatformsNotes)
{
    // These lines come from prepareservice and the warnings from othertimesetters; the report
    // keeps the order of the two calls.
    manager.notes = {"Data folder D:\\Data: only Administrators, SYSTEM and the service may write it."};
    manager.timesetters = {"Warning: another time setter: one", "Warning: another time setter: two"};
    EXPECT_TRUE(installservice(true, ""));
    EXPECT_EQ(folder.read(outputfilename),
        "Install Ok.\r\nData folder D:\\Data: only Administrators, SYSTEM and the service may write it.\r\n"
        "Warning: another time setter: one\r\nWarning: another time setter: two\r\n");
}

// A step the service cannot run without fails the install: the service and
// what was made for it are removed again, and the report says why.
TEST_F(Install, AServiceThePlatformCannotPrepareIsRemovedAgain)
{
    manager.prepares = false;
    manager.notes = {"Unable to install Valtorin, the data folder cannot be made; the service was removed again."};
    EXPECT_FALSE(installservice(false, ""));
    EXPECT_EQ(folder.read(outputfilename), manager.notes.front() + "\r\n");
    // After the failed prepareservice the other time setters are not asked for. The service is
    // deleted while its handle is still open, then the platform's steps are undone, and both
    // handles close as after a good install.
    EXPECT_EQ(manager.calls,
        (std::vector<std::string>{"programfilename", "openmanager",
            "prepareinstall C:\\Program Files\\Valtorin\\valtorin.exe", "openservice 11 Valtorin",
            "createservice 11 Valtorin C:\\Program Files\\Valtorin\\valtorin.exe 3", "prepareservice 12",
            "deleteservice 12", "unprepareservice", "closehandle 12", "closehandle 11"}));
    // The marker had been written before the creation, so it has to be taken back as well.
    EXPECT_FALSE(markerpresent());
}

// What uninstall undid beside the service follows its line.
TEST_F(Service, UninstallReportsWhatItUndidAfterTheService)
{
    manager.undonenotes = {"Firewall rule removed."};
    EXPECT_EQ(uninstallservice(), tuninstall::removed);
    EXPECT_EQ(folder.read(outputfilename), "Service Uninstall Ok.\r\nFirewall rule removed.\r\n");
}

// Without its marker the service could never start: none is registered.
TEST_F(Install, NoServiceIsRegisteredWhenTheMarkerCannotBeWritten)
{
    // A folder of the marker's name makes the write fail even for an administrator or root, whom
    // file permissions might not stop.
    std::filesystem::create_directory(folder.path() / markerfilename);
    EXPECT_FALSE(installservice(false, ""));
    EXPECT_EQ(folder.read(outputfilename), "Unable to install Valtorin, valtorin.nt cannot be written.\r\n");
    // The failure comes after the look for an old service and before createservice, so the
    // manager's handle is the one thing left to close.
    EXPECT_EQ(manager.calls,
        (std::vector<std::string>{"programfilename", "openmanager",
            "prepareinstall C:\\Program Files\\Valtorin\\valtorin.exe", "openservice 11 Valtorin", "closehandle 11"}));
}

// The service's data folder is the marker's second line.
TEST_F(Install, TheMarkerNamesTheServicesDataFolder)
{
    manager.datafolder = "/var/lib/valtorin";
    EXPECT_TRUE(installservice(false, ""));
    EXPECT_EQ(folder.read(markerfilename), marker + "DataFolder=/var/lib/valtorin\r\n");
    // Both lines are on disk when the service is created; the second is not added afterwards.
    EXPECT_EQ(manager.markeratcreate, marker + "DataFolder=/var/lib/valtorin\r\n");
}

// A drift file learnt beside the program moves into a data folder that has
// none, and says so; one the data folder has already stays, and so does the
// one beside the program.
TEST_F(Install, TheLearntDriftMovesIntoADataFolderThatHasNone)
{
    // The fake's prepareservice makes no folders, so the data folder has to exist before the
    // install.
    std::filesystem::create_directory(folder.path() / "data");
    manager.datafolder = (folder.path() / "data").string();
    folder.write("valtorin_drift.txt", "learnt\n");
    EXPECT_TRUE(installservice(false, ""));
    EXPECT_EQ(folder.read("data/valtorin_drift.txt"), "learnt\n");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "valtorin_drift.txt"));
    EXPECT_NE(folder.read(outputfilename)
                  .find("Drift file valtorin_drift.txt moved into " + manager.datafolder
                      + ": the service goes on from the drift learnt so far.\r\n"),
        std::string::npos)
        << folder.read(outputfilename);

    manager.installed = false;
    // Now both places hold a file, with different texts, so that a move or a copy in either
    // direction would show.
    folder.write("valtorin_drift.txt", "older\n");
    EXPECT_TRUE(installservice(false, ""));
    EXPECT_EQ(folder.read("data/valtorin_drift.txt"), "learnt\n");
    EXPECT_EQ(folder.read("valtorin_drift.txt"), "older\n");
    // This holds because the report starts anew with each install; the line of the first one would
    // be found otherwise.
    EXPECT_EQ(folder.read(outputfilename).find("Drift file"), std::string::npos);
}

// A service that could not be created takes the marker written for it
// along, but leaves one that was there before.
TEST_F(Install, AFailedCreationErasesOnlyTheMarkerItWrote)
{
    // In the first run no marker was there before: the install wrote the one seen at createservice
    // and erases it again. In the second run one was there, possibly that of a working service,
    // and the same failure leaves it alone.
    manager.creates = false;
    EXPECT_FALSE(installservice(false, ""));
    EXPECT_EQ(manager.markeratcreate, marker);
    EXPECT_FALSE(markerpresent());
    folder.write(markerfilename, "an older marker\r\n");
    EXPECT_FALSE(installservice(false, ""));
    EXPECT_TRUE(markerpresent());
}

// The line of the platform's checks, and nothing registered.
TEST_F(Install, ARefusalIsReportedAndNothingIsInstalled)
{
    manager.refusal = "Unable to install Valtorin, /opt may be changed by others than root.";
    EXPECT_FALSE(installservice(false, ""));
    EXPECT_EQ(folder.read(outputfilename), manager.refusal + "\r\n");
    EXPECT_FALSE(markerpresent());
    // The refusal falls between opening the manager and looking for the service, so handle 11
    // alone is closed.
    EXPECT_EQ(manager.calls,
        (std::vector<std::string>{"programfilename", "openmanager",
            "prepareinstall C:\\Program Files\\Valtorin\\valtorin.exe", "closehandle 11"}));
}

// An install cut short after the service was registered but before its
// marker was written is completed by the next one; a service of another
// program, or one with its marker, is left as it is.
TEST_F(Install, AServiceWithoutItsMarkerIsCompletedByTheNextInstall)
{
    // Three conditions together lead to the completion: a service is found, it runs this program,
    // and the marker is missing. The three installs below take them in turn: first all hold, then
    // the marker is there, then the service belongs to another program.
    manager.installed = true;
    manager.runsthisprogram = true;
    EXPECT_TRUE(installservice(false, ""));
    EXPECT_EQ(folder.read(outputfilename), "Install Ok.\r\n");
    EXPECT_EQ(folder.read(markerfilename), marker);
    // Completing writes the marker and nothing else at the manager: neither createservice nor
    // prepareservice is called. Handle 12 comes from openservice this time and is closed all the
    // same.
    EXPECT_EQ(manager.calls,
        (std::vector<std::string>{"programfilename", "openmanager",
            "prepareinstall C:\\Program Files\\Valtorin\\valtorin.exe", "openservice 11 Valtorin",
            "runsprogram 12 C:\\Program Files\\Valtorin\\valtorin.exe", "closehandle 12", "closehandle 11"}));
    EXPECT_FALSE(installservice(false, ""));
    EXPECT_EQ(folder.read(outputfilename),
        "Unable to install Valtorin, CreateService Fail. (service is already installed)\r\n");
    std::filesystem::remove(folder.path() / markerfilename);
    // A marker would send this program to the dispatcher on behalf of a service that runs another
    // one, so the refused install must not write it.
    manager.runsthisprogram = false;
    EXPECT_FALSE(installservice(false, ""));
    EXPECT_FALSE(markerpresent());
}

// The settings files are the administrator's: made from their examples
// (servers.ini with the servers given) only when missing, never changed when
// there; a copy an upgrade kept comes back in place of a missing one.
TEST_F(Install, MissingSettingsFilesAreMadeFromTheirExamplesAndOthersAreLeft)
{
    folder.write("valtorin.ini.example", "; every option\r\n");
    folder.write("servers.ini.example", "# servers\r\n");
    // The list is split at the commas and tidied: blanks around an item go, and the run of blanks
    // before a port becomes one. " ::1  123" is written as "::1 123", below the example's own
    // text.
    EXPECT_TRUE(takeroadunlessforeground(parsecommandline({"install", "--servers= 127.0.0.1 , ::1  123"})));
    EXPECT_EQ(folder.read("valtorin.ini"), "; every option\r\n");
    EXPECT_EQ(folder.read("servers.ini"), "# servers\r\n127.0.0.1\r\n::1 123\r\n");
    EXPECT_EQ(folder.read(outputfilename),
        "Install Ok.\r\nvaltorin.ini made from valtorin.ini.example.\r\nservers.ini made from "
        "servers.ini.example.\r\n");

    // This text differs from the example, so that overwriting it would show. The report then
    // speaks of servers.ini alone, since the servers asked for were not written.
    folder.write("valtorin.ini", "Server=1\r\n");
    std::filesystem::remove(folder.path() / markerfilename);
    EXPECT_TRUE(takeroadunlessforeground(parsecommandline({"install", "--servers=192.0.2.1"})));
    EXPECT_EQ(folder.read("valtorin.ini"), "Server=1\r\n");
    EXPECT_EQ(folder.read("servers.ini"), "# servers\r\n127.0.0.1\r\n::1 123\r\n");
    EXPECT_EQ(folder.read(outputfilename),
        "Install Ok.\r\nservers.ini is kept as it is; the servers given were not written to it.\r\n");
}

TEST_F(Install, TheCopiesAnUpgradeKeptReplaceOnlyMissingFiles)
{
    // valtorin.ini is missing and has both an example and a kept copy: the kept copy wins.
    // servers.ini is there, so neither its kept copy nor the server given on this install changes
    // it.
    folder.write("valtorin.ini.example", "; every option\r\n");
    folder.write("valtorin.ini.kept", "UpdateFrequency=64\r\n");
    folder.write("servers.ini", "127.0.0.1\r\n");
    folder.write("servers.ini.kept", "an older list\r\n");
    EXPECT_TRUE(installservice(false, "", {"192.0.2.1", true}));
    EXPECT_EQ(folder.read("valtorin.ini"), "UpdateFrequency=64\r\n");
    EXPECT_EQ(folder.read("servers.ini"), "127.0.0.1\r\n");
    // Both kept copies are gone afterwards, the one used and the one passed over, so that a later
    // install cannot bring back an old file.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "valtorin.ini.kept"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "servers.ini.kept"));
    EXPECT_NE(folder.read(outputfilename).find("valtorin.ini is the one the version before had."), std::string::npos);
}

// Without examples (a build's folder) nothing is made but a servers.ini
// holding the servers given.
TEST_F(Install, WithoutExamplesOnlyTheServersGivenMakeAFile)
{
    // A missing example is no failure: the install succeeds and leaves the settings files missing.
    EXPECT_TRUE(installservice(false, ""));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "valtorin.ini"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "servers.ini"));
    std::filesystem::remove(folder.path() / markerfilename);
    EXPECT_TRUE(installservice(false, "", {"127.0.0.1", true}));
    // The given server stands alone in the file, since there was no example text to put before it.
    EXPECT_EQ(folder.read("servers.ini"), "127.0.0.1\r\n");
}

// The refusal is kept without its line end, which the test appends.
struct tserverlistcase {
    std::string list;
    const char* refusal;
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay beside
// the type. The cut at 40 characters keeps the case with 300 of them readable, and shorter lists
// are printed whole.
void PrintTo(const tserverlistcase& testcase, std::ostream* out)
{
    *out << testcase.list.substr(0, 40);
}

// The parameter comes through WithParamInterface because Install is a test class already;
// TestWithParam would bring in ::testing::Test a second time.
class ServerLists : public Install, public ::testing::WithParamInterface<tserverlistcase> { };

// A server list that cannot be servers.ini's lines is refused before
// anything is touched: no service, no marker, no settings file.
TEST_P(ServerLists, AServerListThatIsNoListOfServersIsRefused)
{
    // The example is there so that a servers.ini would be made if the refusal came too late.
    folder.write("servers.ini.example", "# servers\r\n");
    EXPECT_FALSE(installservice(false, "", {GetParam().list, true}));
    EXPECT_EQ(folder.read(outputfilename), std::string(GetParam().refusal) + "\r\n");
    // The list is judged after the program's name is known and before the manager is opened, so
    // there is no handle to close.
    EXPECT_EQ(manager.calls, std::vector<std::string>{"programfilename"});
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "servers.ini"));
    EXPECT_FALSE(markerpresent());
}

// A last comma followed by a blank leaves an item that is empty once trimmed. The name of 300
// characters is over the limit of 253, and the message quotes its beginning only. Quotation marks
// are no part of a name, port 0 lies below the range, and three words are one more than a name and
// a port.
INSTANTIATE_TEST_SUITE_P(Service, ServerLists,
    ::testing::Values(tserverlistcase{"127.0.0.1,,::1",
                          "Unable to install Valtorin, the server list has an empty item; separate the servers by "
                          "single commas."},
        tserverlistcase{"127.0.0.1, ",
            "Unable to install Valtorin, the server list has an empty item; separate the servers by single commas."},
        tserverlistcase{std::string(300, 'a'),
            "Unable to install Valtorin, the server name \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...\" is longer "
            "than 253 characters."},
        tserverlistcase{"\"ntp.example\"",
            "Unable to install Valtorin, the server \"\"ntp.example\"\" is not a host name or address, optionally "
            "followed by a blank and a port from 1 to 65535."},
        tserverlistcase{"127.0.0.1 0",
            "Unable to install Valtorin, the server \"127.0.0.1 0\" is not a host name or address, optionally "
            "followed by a blank and a port from 1 to 65535."},
        tserverlistcase{"ntp example net",
            "Unable to install Valtorin, the server \"ntp example net\" is not a host name or address, optionally "
            "followed by a blank and a port from 1 to 65535."}));

// An old service that a program still holds open is waited for, second by
// second, until it has gone; one that stays is a refusal, not a failure to
// create.
TEST_F(Install, AServiceMarkedForDeletionIsWaitedForAndThenRefused)
{
    // With two rounds the service is found marked, a sleep follows, it is found marked again, and
    // another sleep follows. The next open finds nothing, because installed is false, and the
    // creation goes ahead: two rounds, two sleeps.
    manager.markedrounds = 2;
    EXPECT_TRUE(installservice(false, ""));
    EXPECT_EQ(std::count(manager.calls.begin(), manager.calls.end(), "sleep 1000"), 2);
    EXPECT_EQ(folder.read(outputfilename), "Install Ok.\r\n");

    // The first install left its marker, and a failed install does not touch an older one: without
    // this line the last check would find it.
    std::filesystem::remove(folder.path() / markerfilename);
    manager.calls.clear();
    // One round more than the install waits for: after maxdeletewait sleeps the service is still
    // marked, and the install gives up without sleeping again.
    manager.markedrounds = maxdeletewait + 1;
    EXPECT_FALSE(installservice(false, ""));
    EXPECT_EQ(std::count(manager.calls.begin(), manager.calls.end(), "sleep 1000"), maxdeletewait);
    EXPECT_EQ(folder.read(outputfilename),
        "Unable to install Valtorin, the service is marked for deletion and still held open; close the Services "
        "console, the Event Viewer and any other program that holds it (or restart Windows), then install again.\r\n");
    EXPECT_FALSE(markerpresent());
}

TEST_F(Install, NoFirewallIsPassedToThePlatformsSteps)
{
    EXPECT_TRUE(takeroadunlessforeground(parsecommandline({"install", "--no-firewall"})));
    // Index 5 is the call after the creation; the fake adds the suffix when it is told to leave
    // the firewall alone.
    EXPECT_EQ(manager.calls.at(5), "prepareservice 12 nofirewall");
}

// One way for an install to fail: the fake's answers for it and the whole report that has to
// follow.
struct tinstallfailure {
    const char* name;
    bool knowsprogram;
    bool manageropens;
    bool startable;
    const char* report;
};

void PrintTo(const tinstallfailure& testcase, std::ostream* out)
{
    *out << testcase.name;
}

class InstallFailures : public Install, public ::testing::WithParamInterface<tinstallfailure> { };

TEST_P(InstallFailures, AFailedInstallSaysSo)
{
    manager.knowsprogram = GetParam().knowsprogram;
    manager.manageropens = GetParam().manageropens;
    manager.startable = GetParam().startable;
    // Set for all cases, so that one meant to fail earlier cannot pass by accident: if it reached
    // the creation, its report would be the CreateService line.
    manager.creates = false;
    // This text must be gone in every case, also in "programunknown", which has nothing of its own
    // to report and expects an empty read.
    folder.write(outputfilename, "an earlier report\r\n");
    EXPECT_FALSE(installservice(false, ""));
    EXPECT_FALSE(markerpresent());
    EXPECT_EQ(folder.read(outputfilename), GetParam().report);
}

// The lambda turns the name into the end of the test's name, where GoogleTest takes letters,
// digits and underscores and wants no name twice. "alreadyinstalled" switches none of the three
// answers off: the refused creation alone is reported as a service already installed.
INSTANTIATE_TEST_SUITE_P(Service, InstallFailures,
    ::testing::Values(tinstallfailure{"programunknown", false, true, true, ""},
        tinstallfailure{"managerclosed", true, false, true, "Unable to install Valtorin, OpenSCManager Fail.\r\n"},
        tinstallfailure{"notstartable", true, true, false,
            "Unable to install Valtorin, the service manager cannot start the program from this folder.\r\n"},
        tinstallfailure{"alreadyinstalled", true, true, true,
            "Unable to install Valtorin, CreateService Fail. (service is already installed)\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// deleted and gone can differ. A refused deletion was asked for but leaves the service in place;
// with no service installed nothing is asked for, and yet none is left.
struct tuninstallcase {
    const char* name;
    bool manageropens;
    bool installed;
    bool running;
    std::vector<uint32_t> states;
    bool deletes;
    std::string report;
    bool deleted; // whether the service was asked to be deleted
    bool gone; // whether no service is left, so the marker may go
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

    // The comparison is with failed and not with removed, since finding no service installed is a
    // good end too: the marker may go.
    EXPECT_EQ(uninstallservice() != tuninstall::failed, GetParam().gone);

    EXPECT_EQ(folder.read(outputfilename), GetParam().report);
    int32_t deletions = 0;
    int32_t opened = 0;
    int32_t closed = 0;
    for (const std::string& call : manager.calls) {
        deletions += call == "deleteservice 12";
        // An open counts only when it gave a handle. Everything after the colon belongs to the
        // second branch, so a call other than openmanager counts if it is an openservice and the
        // service is installed. In "notinstalled" openmanager gives 1 and openservice 0, so one
        // closehandle is due; in "managerclosed" none is.
        opened += call == "openmanager" ? manager.manageropens : call.starts_with("openservice") && manager.installed;
        closed += call.starts_with("closehandle");
    }
    EXPECT_EQ(deletions, GetParam().deleted ? 1 : 0);
    EXPECT_EQ(closed, opened) << "every handle opened is closed";
}

// The wait sleeps, asks for the state and adds a dot while the service is still stopping: pending,
// pending, stopped makes two dots in three seconds. An answer of running or a failed query ends
// the wait as a failure, and the service is not deleted. The longest wait shows maxstopwait - 1
// dots; its script holds more answers than are needed, so that the limit ends the wait and not a
// query that fails.
INSTANTIATE_TEST_SUITE_P(Service, Uninstalls,
    ::testing::Values(
        tuninstallcase{"managerclosed", false, true, false, {}, true, "OpenSCManager fail\r\n", false, false},
        tuninstallcase{"notinstalled", true, false, false, {}, true, "OpenService fail (service is not installed)\r\n",
            false, true},
        tuninstallcase{"notrunning", true, true, false, {}, true, "Service Uninstall Ok.\r\n", true, true},
        tuninstallcase{"stoppedatonce", true, true, true, {servicestopped}, true,
            "Stopping Service \r\nService Stop Now\r\nService Uninstall Ok.\r\n", true, true},
        tuninstallcase{"stoppedafterthreeseconds", true, true, true,
            {servicestoppending, servicestoppending, servicestopped}, true,
            "Stopping Service ..\r\nService Stop Now\r\nService Uninstall Ok.\r\n", true, true},
        tuninstallcase{"stillrunning", true, true, true, {servicerunning}, true,
            "Stopping Service \r\nService Stop Fail\r\n", false, false},
        tuninstallcase{"queryfailedwhilestopping", true, true, true, {servicestoppending}, true,
            "Stopping Service .\r\nService Stop Fail\r\n", false, false},
        tuninstallcase{"StillStoppingAfterTheLongestWait", true, true, true,
            std::vector<uint32_t>(maxstopwait + 5, servicestoppending), true,
            "Stopping Service " + std::string(maxstopwait - 1, '.') + "\r\nService Stop Fail\r\n", false, false},
        tuninstallcase{"deletionrefused", true, true, false, {}, false, "DeleteService fail\r\n", true, false},
        tuninstallcase{"stoppedbutdeletionrefused", true, true, true, {servicestopped}, false,
            "Stopping Service \r\nService Stop Now\r\nDeleteService fail\r\n", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The platform's notes follow the removal, and only a removal.
TEST_F(Service, TheUninstallNotesFollowTheRemoval)
{
    manager.removalnotes
        = {"The unit had stopped the time service chrony.service; start it again: systemctl start chrony.service"};
    EXPECT_EQ(uninstallservice(), tuninstall::removed);
    EXPECT_EQ(folder.read(outputfilename), "Service Uninstall Ok.\r\n" + manager.removalnotes[0] + "\r\n");
    // removalnotes is still set for the second run, so the notes are missing from that report
    // because the deletion failed.
    manager.deletes = false;
    EXPECT_EQ(uninstallservice(), tuninstall::failed);
    EXPECT_EQ(folder.read(outputfilename), "DeleteService fail\r\n");
}

// Each dot is on disk before the next second's wait begins.
TEST_F(Service, TheStopLineShowsTheWaitWhileItLasts)
{
    manager.running = true;
    // Three sleeps come before three queries. The first snapshot is taken before any dot, and each
    // pending answer has added its dot by the next sleep; a report held back in memory would not
    // show this growth.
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
    // Longer than the marker on purpose of the check: a write that did not cut the file first
    // would leave the end of this text behind.
    folder.write(markerfilename, "a longer text than the marker's one line, which is replaced\r\n");
    writemarker(true);
    EXPECT_EQ(folder.read(markerfilename), marker);
    writemarker(false);
    EXPECT_FALSE(markerexists());
    // Erasing a marker that is not there has to pass quietly, since an uninstall without a service
    // or a marker comes this way.
    writemarker(false);
    EXPECT_FALSE(markerexists());
}

TEST_F(Service, AMarkerThatCannotBeCreatedLeavesNoTrace)
{
    std::filesystem::create_directory(folder.path() / markerfilename);
    // The call returns without an exception and leaves the folder in place; it does not clear the
    // obstacle away to make room for the file.
    writemarker(true);
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() / markerfilename));
}

// One command line and where it leads. ended is the answer of takeroadunlessforeground, and it is
// true for a command that failed or was refused as well, since the program then has nothing more
// to do.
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
    // No service is installed in these cases, so an uninstall ends at openservice and closes the
    // manager's handle alone.
    manager.installed = false;
    // Writing the marker asks nothing of the manager, so calls still starts out empty.
    if (GetParam().markerbefore)
        writemarker(true);
    EXPECT_EQ(takeroadunlessforeground(parsecommandline(GetParam().args)), GetParam().ended);
    EXPECT_EQ(markerpresent(), GetParam().markerafter);
    EXPECT_EQ(manager.calls, GetParam().calls);
}

// The calls of a complete install on demand. autocreated differs from it in the start type, 2
// instead of 3, and dryruncreated in the argument before that number.
const std::vector<std::string> created
    = {"programfilename", "openmanager", "prepareinstall C:\\Program Files\\Valtorin\\valtorin.exe",
        "openservice 11 Valtorin", "createservice 11 Valtorin C:\\Program Files\\Valtorin\\valtorin.exe 3",
        "prepareservice 12", "othertimesetters", "closehandle 12", "closehandle 11"};
const std::vector<std::string> autocreated
    = {"programfilename", "openmanager", "prepareinstall C:\\Program Files\\Valtorin\\valtorin.exe",
        "openservice 11 Valtorin", "createservice 11 Valtorin C:\\Program Files\\Valtorin\\valtorin.exe 2",
        "prepareservice 12", "othertimesetters", "closehandle 12", "closehandle 11"};
const std::vector<std::string> dryruncreated = {"programfilename", "openmanager",
    "prepareinstall C:\\Program Files\\Valtorin\\valtorin.exe", "openservice 11 Valtorin",
    "createservice 11 Valtorin C:\\Program Files\\Valtorin\\valtorin.exe --dry-run=+2.5 3", "prepareservice 12",
    "othertimesetters", "closehandle 12", "closehandle 11"};
// The creation gave 0 here, so nothing is prepared, no other time setters are looked for, and
// handle 11 is the one left to close.
const std::vector<std::string> notcreated = {"programfilename", "openmanager",
    "prepareinstall C:\\Program Files\\Valtorin\\valtorin.exe", "openservice 11 Valtorin",
    "createservice 11 Valtorin C:\\Program Files\\Valtorin\\valtorin.exe 3", "closehandle 11"};
const std::vector<std::string> notinstalled = {"openmanager", "openservice 11 Valtorin", "closehandle 11"};

// The words are compared exactly: "Install" and "AUTO" are usage errors that end the program
// without a call to the manager. Without a marker "--dry-run" goes to the foreground and the
// dispatcher is not tried; with one it is tried first, and as it refuses, ended is false.
// "installtwice" keeps the marker that stood there before the refused creation, while
// "installrefused" has none left.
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

// A service that did not stop, or that the manager would not remove, still
// needs its marker to start.
TEST_F(Service, AFailedUninstallKeepsTheMarker)
{
    writemarker(true);
    manager.running = true;
    // The service still answers running after the stop, so the uninstall gives up before the
    // deletion. The second uninstall fails earlier, at the manager, and must keep the marker too.
    manager.states = {servicerunning};
    EXPECT_TRUE(takeroadunlessforeground(parsecommandline({"uninstall"})));
    EXPECT_EQ(folder.read(outputfilename), "Stopping Service \r\nService Stop Fail\r\n");
    EXPECT_TRUE(markerpresent());
    manager.manageropens = false;
    EXPECT_TRUE(takeroadunlessforeground(parsecommandline({"uninstall"})));
    EXPECT_EQ(folder.read(outputfilename), "OpenSCManager fail\r\n");
    EXPECT_TRUE(markerpresent());
}

TEST_F(Service, TheDispatcherRefusesAProgramStartedByHand)
{
    // False lets the caller go on in the foreground. The fake did not call the entry, so no
    // handler was registered and no status reported.
    EXPECT_FALSE(runasservice(runroad));
    EXPECT_EQ(manager.calls, std::vector<std::string>{"dispatch Valtorin"});
    EXPECT_TRUE(manager.reports.empty());
}

TEST_F(Service, AServiceWhoseHandlerCannotBeRegisteredRunsNothing)
{
    manager.startedbymanager = true;
    // Set beforehand, so that the false answer shows that the failed registration counted and not
    // merely that the flag started out false.
    servicestate.runningasservice = true;
    EXPECT_FALSE(runasservice(runroad));
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"dispatch Valtorin", "registerhandler Valtorin"}));
    EXPECT_TRUE(manager.reports.empty());
}

TEST_F(Service, TheStopReportsAreForAServiceOnly)
{
    // Both run while runningasservice is still false, as in the foreground, where there is no
    // manager to report to.
    reportstoppending();
    reportstopped();
    EXPECT_TRUE(manager.calls.empty());

    servicestate.runningasservice = true;
    servicestate.statushandle = statushandle;
    reportstoppending();
    // The second pending report raises the checkpoint from 1 to 2, the sign for the manager that
    // the stop makes progress. The report of the end puts both the checkpoint and the wait hint
    // back to 0, as nothing is pending any more.
    reportstoppending();
    reportstopped();
    // In these texts 13 is the status handle; the number after it is the state, 3 for stop pending
    // and 1 for stopped.
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"reportstatus 13 3", "reportstatus 13 3", "reportstatus 13 1"}));
    for (const tservicestatus& status : manager.reports) {
        EXPECT_EQ(status.servicetype, servicewin32ownprocess);
        EXPECT_EQ(status.controlsaccepted, 0u) << "a stopping service takes no controls";
        EXPECT_EQ(status.win32exitcode, 0u);
        EXPECT_EQ(status.servicespecificexitcode, 0u);
    }
    EXPECT_EQ(manager.reports[0].checkpoint, 1u);
    EXPECT_EQ(manager.reports[1].checkpoint, 2u);
    EXPECT_EQ(manager.reports[0].waithint, stopwaithint);
    EXPECT_EQ(manager.reports[2].checkpoint, 0u);
    EXPECT_EQ(manager.reports[2].waithint, 0u);
}

TEST_F(Service, AnInterrogationIsAnsweredWithRunningAndOtherControlsAreNot)
{
    servicestate.runningasservice = true;
    servicestate.statushandle = statushandle;
    servicestate.currentstate = servicerunning;
    // This control is answered with the current state, 4 for running. The three after it leave no
    // trace, so calls holds a single report, and that one accepts controls, which a stopping
    // service does not.
    servicehandler(servicecontrolinterrogate);
    servicehandler(2); // pause
    servicehandler(3); // continue
    servicehandler(0xFF);
    EXPECT_EQ(manager.calls, std::vector<std::string>{"reportstatus 13 4"});
    EXPECT_EQ(
        manager.reports.at(0).controlsaccepted, serviceacceptstop | serviceacceptshutdown | serviceacceptpreshutdown);
}

// The handler reports the stop at once, so the manager sees it begin while
// the engine finishes its last message; an interrogation during the stop
// answers with that, not with running.
TEST_F(Service, AStopIsPendingFromTheHandlerOnAndInterrogationsSaySo)
{
    for (uint32_t control : {servicecontrolstop, servicecontrolpreshutdown, servicecontrolshutdown}) {
        SCOPED_TRACE(control);
        // The round before left its checkpoint and possibly shuttingdown in the global state; the
        // checks below expect the first checkpoint to be 1 in every round.
        resetservicestate();
        manager.calls.clear();
        manager.reports.clear();
        // Has to come before servicehandler, which posts the quit message into this event core.
        nexio::initeventcore();
        servicestate.runningasservice = true;
        servicestate.statushandle = statushandle;
        servicestate.currentstate = servicerunning;
        // The control is reported as stop pending with checkpoint 1. The interrogation repeats
        // that report with the same checkpoint, since it is no progress. The second control
        // reports nothing, as the stop is already under way: two reports for three calls.
        servicehandler(control);
        servicehandler(servicecontrolinterrogate);
        servicehandler(control);
        // Returns because the handler has left a quit message in the queue; without one the test
        // would hang here.
        wcore::runeventloop();
        EXPECT_EQ(manager.calls, (std::vector<std::string>{"reportstatus 13 3", "reportstatus 13 3"}));
        EXPECT_EQ(manager.reports.at(0).checkpoint, 1u);
        EXPECT_EQ(manager.reports.at(1).checkpoint, 1u);
        // Only the system's shutdown cuts a running slew short.
        EXPECT_EQ(servicestate.shuttingdown, control != servicecontrolstop);
    }
}

// The service tells a manager that reads notify lines when the engine runs,
// and then how the clock stands each time that changes.
TEST_F(Service, TheEngineStartAndEveryChangeOfTheClocksStateAreNotified)
{
    // In the foreground neither the notification nor the look for other time setters takes place.
    reportenginestarted();
    EXPECT_TRUE(manager.calls.empty());
    servicestate.runningasservice = true;
    servicestate.statushandle = statushandle;
    // Both globals are set back so that the first status text is that of a program before its
    // first synchronisation cycle.
    serverstate = tserverstate{};
    syncoutcome = tsyncoutcome{};
    reportenginestarted();
    // The clock stands as the start message said, so nothing is sent; the same goes for the second
    // of the two calls in a row below. Five calls as a service thus make three notifications.
    reportservicestatus();
    serverstate.unsynchronised = false;
    serverstate.stratum = 2;
    syncoutcome.synchronised = true;
    syncoutcome.measured = true;
    syncoutcome.lastoffset = -1.5L;
    // With the time server on, the text takes its stratum from serverstate, here 2, and names no
    // source. Switched off below, it takes the stratum 3 and the address from
    // syncoutcome.reference. The offset stays the same and is written with six decimals.
    options.Server = true;
    reportservicestatus();
    reportservicestatus();
    // Without the time server, the client's own reference.
    options.Server = false;
    syncoutcome.reference = treference{true, 3, "127.0.0.1", 0.01L, 0.004L};
    reportservicestatus();
    EXPECT_EQ(manager.calls,
        (std::vector<std::string>{"othertimesetters",
            "notify 13 READY=1\nSTATUS=not synchronised: no synchronisation cycle yet",
            "notify 13 STATUS=synchronised, stratum 2, last offset -1.500000 s",
            "notify 13 STATUS=synchronised to 127.0.0.1, stratum 3, last offset -1.500000 s"}));
    // The fixture does not reset these two, and the values set here would reach the tests that
    // follow.
    serverstate = tserverstate{};
    syncoutcome = tsyncoutcome{};
}

// An engine that failed before it had started has no stop of its own to
// report; the service still tells the manager it stopped.
TEST_F(Service, AServiceWhoseEngineFailsAtStartStillReportsStopped)
{
    // Where a folder can be opened like a file, reading from it fails, and that is the error the
    // engine is to meet.
    std::filesystem::create_directory(folder.path() / "valtorin.ini");
    std::ifstream settings("valtorin.ini");
    if (!settings.is_open())
        GTEST_SKIP() << "a folder cannot be opened as a file here, so reading valtorin.ini cannot fail";
    // The clock is declared before the fixture that refers to it, so it is destroyed after it.
    tsimulatedclock clock;
    tclockfixture clockfixture{clock};
    manager.startedbymanager = true;
    manager.registers = true;

    // True says that the program ran as a service, not that its engine did well; the failure shows
    // in the exit codes below.
    EXPECT_TRUE(runasservice(runroad));
    // Between running and stopped there is neither a stop pending nor a READY message: the engine
    // had not started, and nobody asked it to stop.
    EXPECT_EQ(manager.calls,
        (std::vector<std::string>{
            "dispatch Valtorin", "registerhandler Valtorin", "reportstatus 13 4", "reportstatus 13 1"}));
    EXPECT_NE(folder.read("valtorin.log").find(" - unexpected error, stopping: "), std::string::npos);
    // A stop on an error, so that the manager's failure actions apply.
    EXPECT_EQ(manager.reports.back().win32exitcode, errorservicespecificerror);
    // The first code says that this second one holds the service's own error: 1 here, against 3
    // when another instance holds the folder.
    EXPECT_EQ(manager.reports.back().servicespecificexitcode, 1u);
}

// A service started while another instance holds the folder stops at once,
// with the exit code 3 as its own error.
TEST_F(Service, AServiceThatFindsAnotherInstanceStopsWithItsExitCode)
{
    tsimulatedclock clock;
    tclockfixture clockfixture{clock};
    tfilehandle held = nofile;
    // The test plays the other instance itself and keeps the lock for as long as runasservice
    // runs.
    ASSERT_EQ(filelock(lockfilename, true, held), tlockresult::taken);
    manager.startedbymanager = true;
    manager.registers = true;

    EXPECT_TRUE(runasservice(runroad));
    // Closed before the temporary folder goes, since Windows may refuse to delete a file that is
    // still open.
    fileclose(held);
    EXPECT_EQ(manager.calls,
        (std::vector<std::string>{
            "dispatch Valtorin", "registerhandler Valtorin", "reportstatus 13 4", "reportstatus 13 1"}));
    EXPECT_EQ(manager.reports.back().win32exitcode, errorservicespecificerror);
    EXPECT_EQ(manager.reports.back().servicespecificexitcode, 3u);
}

// Windows shuts down, with a preshutdown first or with the shutdown alone:
// the engine stops as for a stop, in order, with the drift saved, and the
// manager sees the stop begin and end.
class ServiceShutdown : public Service, public ::testing::WithParamInterface<uint32_t> { };

TEST_P(ServiceShutdown, AShutdownStopsTheEngineInOrder)
{
    tsimulatedclock clock;
    tclockfixture clockfixture{clock};
    // With this setting the stop writes valtorin_drift.txt, whose presence is checked at the end.
    folder.write("valtorin.ini", "AdjustDrift=1\r\n");
    manager.startedbymanager = true;
    manager.registers = true;
    // The fake sends the control from within the first running report, so the quit message is
    // queued before the engine's message loop begins.
    manager.controlwhenrunning = GetParam();

    EXPECT_TRUE(runasservice(runroad));
    // 4 is the service running and the first 3 the handler's report on the control. The engine
    // still completes its start, hence the look for time setters and the READY message; then its
    // loop meets the waiting quit message and the engine reports its stop with the second 3. The 1
    // for stopped comes last.
    EXPECT_EQ(manager.calls,
        (std::vector<std::string>{"dispatch Valtorin", "registerhandler Valtorin", "reportstatus 13 4",
            "reportstatus 13 3", "othertimesetters",
            "notify 13 READY=1\nSTATUS=not synchronised: no synchronisation cycle yet", "reportstatus 13 3",
            "reportstatus 13 1"}));
    std::string log = folder.read("valtorin.log");
    EXPECT_NE(log.find(" - starting\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" - stopping\r\n"), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "valtorin_drift.txt"));
    // An orderly stop is no failure.
    EXPECT_EQ(manager.reports.back().win32exitcode, 0u);
    EXPECT_EQ(manager.reports.back().servicespecificexitcode, 0u);
}

INSTANTIATE_TEST_SUITE_P(Controls, ServiceShutdown,
    ::testing::Values(servicecontrolpreshutdown, servicecontrolshutdown),
    [](const auto& info) { return std::string(info.param == servicecontrolshutdown ? "Shutdown" : "Preshutdown"); });

// The stop control posts the quit message: the loop, once it runs, ends
// after the messages already queued. A program not running as a service
// reports nothing.
TEST_F(Service, AStopControlEndsTheMessageLoop)
{
    // The event core must be ready before the control posts into it. runningasservice is false
    // after the fixture's reset, so the handler sends no status; if it posted nothing either, the
    // loop would not return.
    nexio::initeventcore();
    servicehandler(servicecontrolstop);
    wcore::runeventloop();
    EXPECT_TRUE(manager.calls.empty());
}

} // namespace
