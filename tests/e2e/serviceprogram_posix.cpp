// The service roads on systemd. systemd does not run on the machines these
// tests run on, so each test gives the program folders of its own for the
// unit (VALTORIN_UNIT_DIR) and for systemd's runtime folder
// (VALTORIN_SYSTEMD_DIR, whose presence says systemd runs) and a stand-in
// systemctl first on PATH, which records its calls and answers is-active
// from a state file: the machine's own systemd and unit folder are never
// touched. The service road itself runs for real: the test binds the notify
// socket, starts the program as systemd would, and reads what it is told.
#include "e2e/serviceprogram.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <pwd.h>
#include <random>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* analyzeprogram = "/usr/bin/systemd-analyze";

const std::string markertext = "The presence of this file causes Valtorin to attempt to run as NT service.\r\n";
// The marker install writes: the service writes into its data folder.
const std::string installedmarker = markertext + "DataFolder=/var/lib/valtorin\r\nStatusFile=/run/valtorin/status\r\n";

// Answers is-active from the file "state"; a stop turns an active state
// into "deactivating" for as many queries as the file "stopqueries" says;
// is-enabled says "enabled" for the units the file "enabled" lists; each
// call takes as many seconds as the file "slow" says.
const std::string standinsystemctl = R"sh(#!/bin/sh
here=$(dirname "$0")
echo "$*" >>"$here/calls"
[ -f "$here/slow" ] && sleep "$(cat "$here/slow")"
state=$(cat "$here/state" 2>/dev/null || echo inactive)
case "$1" in
is-enabled)
  if grep -qx "$2" "$here/enabled" 2>/dev/null; then echo enabled; else echo disabled; exit 1; fi ;;
is-active)
  if [ "$state" = deactivating ]; then
    left=$(cat "$here/stopqueries")
    if [ "$left" -le 0 ]; then state=inactive; echo inactive >"$here/state"; else echo $((left - 1)) >"$here/stopqueries"; fi
  fi
  echo "$state"
  [ "$state" = active ] ;;
stop)
  [ "$state" = active ] && echo deactivating >"$here/state"
  exit 0 ;;
esac
exit 0
)sh";

// An environment variable set for the fixture's life.
class tenvironment {
public:
    tenvironment(const char* name, const std::string& value)
        : variable(name)
    {
        if (const char* old = std::getenv(name))
            previous = old;
        setenv(name, value.c_str(), 1);
    }
    ~tenvironment()
    {
        if (previous)
            setenv(variable, previous->c_str(), 1);
        else
            unsetenv(variable);
    }
    tenvironment(const tenvironment&) = delete;
    tenvironment& operator=(const tenvironment&) = delete;

private:
    const char* variable;
    std::optional<std::string> previous;
};

// The program in a folder of the given name inside the test's folder, with
// its own unit folder, runtime folder and stand-in systemctl.
class SystemdProgram : public ::testing::Test {
protected:
    explicit SystemdProgram(const std::string& name = "valtorin")
        : home(folder.path() / name)
        , units(folder.path() / "units")
        , runtime(folder.path() / "run-systemd")
        , standins(folder.path() / "bin")
        , unitdir("VALTORIN_UNIT_DIR", units.string())
        , systemddir("VALTORIN_SYSTEMD_DIR", runtime.string())
        , path("PATH", standins.string() + ":" + std::getenv("PATH"))
    {
        fs::create_directories(home);
        fs::create_directories(units);
        fs::create_directories(runtime);
        fs::create_directories(standins);
        fs::copy_file(VALTORIN_BINARY, program());
        std::ofstream(standins / "systemctl") << standinsystemctl;
        fs::permissions(standins / "systemctl", fs::perms::owner_all);
        // The machine's users are never touched: the tools that would make
        // the service user only record their calls.
        for (const char* tool : {"systemd-sysusers", "useradd"}) {
            std::ofstream(standins / tool)
                << "#!/bin/sh\necho \"" << tool << " $*\" >>\"$(dirname \"$0\")/usercalls\"\n";
            fs::permissions(standins / tool, fs::perms::owner_all);
        }
    }

    ~SystemdProgram() override { killchild(child); }

    fs::path program() const { return home / "valtorin"; }

    // Runs the program to its end; its exit code is kept in exitcode.
    bool run(const std::vector<std::string>& args)
    {
        tchild once;
        bool ended = startchild(program().string(), args, once) && waitchild(once, 120);
        exitcode = once.exitcode;
        return ended;
    }

    static std::string read(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string report() const { return read(home / "output.txt"); }
    std::string calls() const { return read(standins / "calls"); }
    std::string unit() const { return read(units / "valtorin.service"); }
    // systemd-analyze verify of the unit written, with the manual page
    // (which only the package installs) left unchecked; -1 when it did not run.
    int verify() const
    {
        tchild check;
        if (!startchild(analyzeprogram, {"verify", "--man=no", (units / "valtorin.service").string()}, check)
            || !waitchild(check, 120))
            return -1;
        return check.exitcode;
    }
    void setstate(const std::string& state, int stopqueries = 0) const
    {
        std::ofstream(standins / "state") << state << "\n";
        std::ofstream(standins / "stopqueries") << stopqueries << "\n";
    }

    ttempfolder folder;
    fs::path home;
    fs::path units;
    fs::path runtime;
    fs::path standins;
    tenvironment unitdir;
    tenvironment systemddir;
    tenvironment path;
    tchild child;
    int32_t exitcode = -1;
};

TEST_F(SystemdProgram, InstallWritesTheUnitReloadsAndReportsOkOnceOnly)
{
    ASSERT_TRUE(run({"install"}));
    EXPECT_EQ(report(), "Install Ok.\r\n");
    EXPECT_EQ(read(home / "valtorin.nt"), installedmarker);
    EXPECT_NE(unit().find("ExecStart=\"" + program().string() + "\"\n"), std::string::npos) << unit();
    EXPECT_NE(unit().find("WorkingDirectory=" + home.string() + "\n"), std::string::npos) << unit();
    EXPECT_EQ(calls(), "daemon-reload\n");

    std::string first = unit();
    ASSERT_TRUE(run({"install", "auto"}));
    EXPECT_EQ(report(), "Unable to install Valtorin, CreateService Fail. (service is already installed)\r\n");
    EXPECT_EQ(unit(), first);
    EXPECT_EQ(calls(), "daemon-reload\n");
}

TEST_F(SystemdProgram, InstallAutoEnablesTheUnitAndDryRunIsItsArgument)
{
    ASSERT_TRUE(run({"install", "auto", "--dry-run=+1.5"}));
    EXPECT_EQ(report(), "Install Ok.\r\n");
    EXPECT_EQ(calls(), "daemon-reload\nenable valtorin.service\n");
    EXPECT_NE(unit().find("ExecStart=\"" + program().string() + "\" \"--dry-run=+1.5\"\n"), std::string::npos)
        << unit();
}

// The settings at install do not matter: a time server switched on later
// may still bind port 123.
TEST_F(SystemdProgram, TheUnitMayAlwaysBindTheTimeServersPort)
{
    std::ofstream(home / "valtorin.ini") << "Server=0\r\n";
    ASSERT_TRUE(run({"install"}));
    EXPECT_NE(unit().find("CapabilityBoundingSet=CAP_SYS_TIME CAP_SYS_NICE CAP_NET_BIND_SERVICE\n"), std::string::npos);
}

// Every unit install writes (on demand, at boot, as a dry run) passes
// systemd's own check, and only the real ones stop the other time services.
TEST_F(SystemdProgram, EveryUnitInstallWritesPassesSystemdsCheck)
{
    if (access(analyzeprogram, X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is missing (Debian package systemd), so the units cannot be checked";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"install"}, {"install", "auto"},
             {"install", "--dry-run"}, {"install", "auto", "--dry-run=+2.5"}}) {
        ASSERT_TRUE(run(args));
        ASSERT_EQ(report(), "Install Ok.\r\n") << args.back();
        EXPECT_EQ(verify(), 0) << args.back() << "\n" << unit();
        EXPECT_EQ(unit().find("Conflicts=") == std::string::npos, args.back().starts_with("--dry-run"))
            << args.back() << "\n"
            << unit();
        ASSERT_TRUE(run({"uninstall"}));
    }
}

// systemd's own rating of the real unit's exposure: below Debian's chrony
// unit (3.7).
TEST_F(SystemdProgram, TheRealUnitIsRatedSaferThanChronys)
{
    if (access(analyzeprogram, X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is missing (Debian package systemd), so the unit cannot be rated";
    ASSERT_TRUE(run({"install"}));
    tchild rate;
    fs::path out = folder.path() / "security.txt";
    ASSERT_TRUE(startchild(analyzeprogram, {"security", "--offline=yes", (units / "valtorin.service").string()}, rate,
        out.string(), (folder.path() / "security.err").string()));
    ASSERT_TRUE(waitchild(rate, 120));
    std::smatch level;
    std::string text = read(out);
    ASSERT_TRUE(std::regex_search(text, level, std::regex("Overall exposure level for valtorin.service: ([0-9.]+)")))
        << text << read(folder.path() / "security.err");
    EXPECT_LT(std::stod(level[1]), 3.7) << text;
}

TEST_F(SystemdProgram, WithoutSystemdNothingIsInstalledAndTheMarkerIsKept)
{
    fs::remove(runtime);
    ASSERT_TRUE(run({"install"}));
    EXPECT_EQ(report(), "Unable to install Valtorin, OpenSCManager Fail.\r\n");
    EXPECT_FALSE(fs::exists(units / "valtorin.service"));
    EXPECT_FALSE(fs::exists(home / "valtorin.nt"));
    std::ofstream(home / "valtorin.nt") << "present\r\n";
    ASSERT_TRUE(run({"uninstall"}));
    EXPECT_EQ(report(), "OpenSCManager fail\r\n");
    EXPECT_TRUE(fs::exists(home / "valtorin.nt"));
    EXPECT_EQ(calls(), "");
}

// One dot per further second of the stop, then the unit is disabled,
// removed and systemd reloaded.
TEST_F(SystemdProgram, UninstallStopsTheRunningServiceDisablesAndRemovesIt)
{
    ASSERT_TRUE(run({"install"}));
    setstate("active", 2);
    ASSERT_TRUE(run({"uninstall"}));
    EXPECT_EQ(report(), "Stopping Service ..\r\nService Stop Now\r\nService Uninstall Ok.\r\n");
    EXPECT_EQ(calls(),
        "daemon-reload\nis-active valtorin.service\nstop --no-block valtorin.service\nis-active valtorin.service\n"
        "is-active valtorin.service\nis-active valtorin.service\nis-enabled chrony.service\n"
        "is-enabled systemd-timesyncd.service\nis-enabled ntpsec.service\nis-enabled ntp.service\n"
        "is-enabled openntpd.service\ndisable valtorin.service\ndaemon-reload\n");
    EXPECT_FALSE(fs::exists(units / "valtorin.service"));
    EXPECT_FALSE(fs::exists(home / "valtorin.nt"));
}

TEST_F(SystemdProgram, UninstallOfAStoppedOrMissingService)
{
    ASSERT_TRUE(run({"install"}));
    ASSERT_TRUE(run({"uninstall"}));
    EXPECT_EQ(report(), "Service Uninstall Ok.\r\n");
    EXPECT_FALSE(fs::exists(units / "valtorin.service"));
    std::ofstream(home / "valtorin.nt") << "present\r\n";
    ASSERT_TRUE(run({"uninstall"}));
    EXPECT_EQ(report(), "OpenService fail (service is not installed)\r\n");
    EXPECT_FALSE(fs::exists(home / "valtorin.nt"));
}

// A folder with blanks, a percent sign, a dollar and letters outside ASCII:
// systemd itself reads the unit back.
class AwkwardFolder : public SystemdProgram {
protected:
    AwkwardFolder()
        : SystemdProgram("Val torin 100% $HOME Zeitgeber \xc3\xa4")
    {
    }
};

TEST_F(AwkwardFolder, TheUnitPassesSystemdsOwnCheck)
{
    if (access(analyzeprogram, X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze is missing (Debian package systemd), so the unit cannot be checked";
    ASSERT_TRUE(run({"install", "--dry-run"}));
    ASSERT_EQ(report(), "Install Ok.\r\n");
    EXPECT_NE(unit().find("WorkingDirectory=" + folder.path().string() + "/Val torin 100%% $HOME Zeitgeber \xc3\xa4\n"),
        std::string::npos)
        << unit();
    EXPECT_EQ(verify(), 0) << unit();
}

TEST_F(SystemdProgram, AProgramSystemdCannotStartIsNotInstalled)
{
    fs::path quoted = folder.path() / "say \"hi\"";
    fs::create_directories(quoted);
    fs::copy_file(program(), quoted / "valtorin");
    tchild once;
    ASSERT_TRUE(startchild((quoted / "valtorin").string(), {"install"}, once) && waitchild(once, 120));
    EXPECT_EQ(read(quoted / "output.txt"),
        "Unable to install Valtorin, the service manager cannot start the program from this folder.\r\n");
    EXPECT_FALSE(fs::exists(units / "valtorin.service"));
    EXPECT_FALSE(fs::exists(quoted / "valtorin.nt"));
}

// A folder, program or settings file that others may change, or a folder
// owned by another user, would let them choose what the service runs with
// its capabilities, and how.
TEST_F(SystemdProgram, InstallRefusesAProgramOthersMayChange)
{
    const struct {
        const char* what;
        fs::path path;
        fs::perms mode;
    } cases[]
        = {{"a world-writable folder", home, fs::perms::all}, {"a world-writable program", program(), fs::perms::all},
            {"world-writable settings", home / "valtorin.ini", fs::perms::all},
            {"a world-writable server list", home / "servers.ini", fs::perms::all}};
    std::ofstream(home / "valtorin.ini") << "LogFlags=-1\r\n";
    std::ofstream(home / "servers.ini") << "127.0.0.1\r\n";
    for (const auto& testcase : cases) {
        fs::permissions(testcase.path, testcase.mode);
        ASSERT_TRUE(run({"install"}));
        EXPECT_EQ(exitcode, 1) << testcase.what;
        EXPECT_EQ(report(),
            "Unable to install Valtorin, " + testcase.path.string()
                + " may be changed by others than root, and the service would run what they put there; make it "
                  "root's alone (chown root: and chmod go-w).\r\n")
            << testcase.what;
        EXPECT_FALSE(fs::exists(units / "valtorin.service")) << testcase.what;
        EXPECT_FALSE(fs::exists(home / "valtorin.nt")) << testcase.what;
        fs::permissions(testcase.path,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                | fs::perms::others_exec);
    }
    if (geteuid() != 0)
        GTEST_SKIP() << "a folder of another user or group needs root to make";
    // A folder writable by a group other than root's, and one owned by another user.
    ASSERT_EQ(chown(home.c_str(), 0, 65534), 0);
    fs::permissions(home, fs::perms::group_write, fs::perm_options::add);
    ASSERT_TRUE(run({"install"}));
    EXPECT_EQ(exitcode, 1);
    EXPECT_TRUE(report().starts_with("Unable to install Valtorin, " + home.string() + " may be changed by others"))
        << report();
    fs::permissions(home, fs::perms::group_write, fs::perm_options::remove);
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(run({"install"}));
    EXPECT_EQ(exitcode, 1);
    EXPECT_TRUE(report().starts_with("Unable to install Valtorin, " + home.string() + " may be changed by others"))
        << report();
    EXPECT_FALSE(fs::exists(units / "valtorin.service"));
}

// systemd would refuse to load the unit ("String is not UTF-8 clean").
TEST_F(SystemdProgram, InstallRefusesAFolderNameThatIsNotUtf8)
{
    fs::path latin1 = folder.path() / "Zeitgeber \xe4";
    fs::create_directories(latin1);
    fs::copy_file(program(), latin1 / "valtorin");
    tchild once;
    ASSERT_TRUE(startchild((latin1 / "valtorin").string(), {"install"}, once) && waitchild(once, 120));
    EXPECT_EQ(once.exitcode, 1);
    EXPECT_EQ(read(latin1 / "output.txt"),
        "Unable to install Valtorin, the folder's name is not valid UTF-8, which systemd cannot load; rename it.\r\n");
    EXPECT_FALSE(fs::exists(units / "valtorin.service"));
    EXPECT_FALSE(fs::exists(latin1 / "valtorin.nt"));
}

// The unit runs as _valtorin: install makes the user where there is none.
TEST_F(SystemdProgram, InstallMakesTheServiceUserWhereThereIsNone)
{
    if (getpwnam("_valtorin") != nullptr)
        GTEST_SKIP() << "this machine has the user _valtorin already";
    ASSERT_TRUE(run({"install"}));
    EXPECT_EQ(report(), "Install Ok.\r\n");
    EXPECT_EQ(read(standins / "usercalls"),
        "systemd-sysusers --inline u _valtorin - \"Valtorin time service\" /var/lib/valtorin\n");
    EXPECT_NE(unit().find("\nUser=_valtorin\n"), std::string::npos);
}

// A real unit had stopped the time services it conflicts with; uninstall
// names the ones set to start with the system, which no longer run.
TEST_F(SystemdProgram, UninstallNamesTheTimeServiceTheUnitHadStopped)
{
    std::ofstream(standins / "enabled") << "chrony.service\n";
    ASSERT_TRUE(run({"install"}));
    ASSERT_TRUE(run({"uninstall"}));
    EXPECT_EQ(report(),
        "Service Uninstall Ok.\r\nThe unit had stopped the time service chrony.service; start it again: "
        "systemctl start chrony.service\r\n");
    ASSERT_TRUE(run({"install", "--dry-run"}));
    ASSERT_TRUE(run({"uninstall"}));
    EXPECT_EQ(report(), "Service Uninstall Ok.\r\n");
}

// The unit without its marker, as an install cut short left it before the
// marker came first: the next install completes it.
TEST_F(SystemdProgram, AUnitWithoutItsMarkerIsCompletedByTheNextInstall)
{
    ASSERT_TRUE(run({"install"}));
    fs::remove(home / "valtorin.nt");
    ASSERT_TRUE(run({"install"}));
    EXPECT_EQ(report(), "Install Ok.\r\n");
    EXPECT_EQ(read(home / "valtorin.nt"), installedmarker);
}

// Install runs ended by a signal at random moments, with each systemctl call
// taking 50 ms: a stop signal waits until the install is whole, so each
// leaves nothing or the whole installation (the unit, the marker, and for
// "auto" the unit enabled); then the next install or uninstall ends clean.
TEST_F(SystemdProgram, AnInstallEndedByASignalLeavesNothingOrAWholeInstallation)
{
    std::ofstream(standins / "slow") << "0.05\n";
    std::mt19937 random(12345);
    int whole = 0;
    int nothing = 0;
    for (int round = 0; round < 50; ++round) {
        fs::remove(standins / "calls");
        tchild install;
        ASSERT_TRUE(startchild(program().string(), {"install", "auto"}, install));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
        kill(static_cast<pid_t>(install.id), SIGTERM);
        ASSERT_TRUE(waitchild(install, 60));
        bool unit = fs::exists(units / "valtorin.service");
        bool marker = fs::exists(home / "valtorin.nt");
        bool enabled = calls().find("enable valtorin.service\n") != std::string::npos;
        if (unit || marker) {
            EXPECT_TRUE(unit && marker && enabled)
                << "round " << round << ": unit " << unit << ", marker " << marker << ", enabled " << enabled;
            EXPECT_EQ(read(home / "valtorin.nt"), installedmarker) << "round " << round;
            ++whole;
        } else {
            ++nothing;
        }
        EXPECT_FALSE(fs::exists(units / "valtorin.service.new")) << "round " << round;
        if (round % 2 == 0) {
            ASSERT_TRUE(run({"install", "auto"}));
            EXPECT_TRUE(fs::exists(units / "valtorin.service") && read(home / "valtorin.nt") == installedmarker)
                << "round " << round << ": " << report();
        }
        ASSERT_TRUE(run({"uninstall"}));
        EXPECT_FALSE(fs::exists(units / "valtorin.service")) << "round " << round << ": " << report();
        EXPECT_FALSE(fs::exists(home / "valtorin.nt")) << "round " << round << ": " << report();
    }
    std::cout << "of 50 installs ended by SIGTERM, " << whole << " left the whole installation and " << nothing
              << " nothing\n";
}

// SIGKILL cannot be held back: the order (marker, then the unit, renamed
// into place whole) leaves at most a marker without a unit, which the next
// install or uninstall puts right.
TEST_F(SystemdProgram, AnInstallKilledAtAnyMomentIsPutRightByTheNextRun)
{
    std::ofstream(standins / "slow") << "0.05\n";
    std::mt19937 random(54321);
    for (int round = 0; round < 20; ++round) {
        tchild install;
        ASSERT_TRUE(startchild(program().string(), {"install"}, install));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100));
        kill(static_cast<pid_t>(install.id), SIGKILL);
        ASSERT_TRUE(waitchild(install, 60));
        EXPECT_FALSE(fs::exists(units / "valtorin.service") && !fs::exists(home / "valtorin.nt"))
            << "round " << round << ": a unit without its marker";
        if (round % 2 == 0) {
            ASSERT_TRUE(run({"install"}));
            EXPECT_TRUE(fs::exists(units / "valtorin.service") && read(home / "valtorin.nt") == installedmarker)
                << "round " << round << ": " << report();
        }
        ASSERT_TRUE(run({"uninstall"}));
        EXPECT_FALSE(fs::exists(units / "valtorin.service") || fs::exists(home / "valtorin.nt"))
            << "round " << round << ": " << report();
    }
}

// The notify socket the test binds in place of systemd's.
class tnotifysocket {
public:
    explicit tnotifysocket(const fs::path& name)
        : path(name)
    {
        handle = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        bound = bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval wait{1, 0};
        setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~tnotifysocket() { close(handle); }
    tnotifysocket(const tnotifysocket&) = delete;
    tnotifysocket& operator=(const tnotifysocket&) = delete;

    // Waits at most seconds (one per empty read) for a datagram with a line
    // that begins with prefix; every datagram received on the way is kept in
    // received.
    bool waitfor(const std::string& prefix, int seconds)
    {
        for (int emptyreads = 0; emptyreads < seconds;) {
            char buffer[4096];
            ssize_t length = recv(handle, buffer, sizeof buffer, 0);
            if (length <= 0) {
                ++emptyreads;
                continue;
            }
            std::string message(buffer, static_cast<size_t>(length));
            received += message + "\n";
            if (message.starts_with(prefix) || message.find("\n" + prefix) != std::string::npos)
                return true;
        }
        return false;
    }

    fs::path path;
    int handle = -1;
    bool bound = false;
    std::string received;
};

TEST_F(AwkwardFolder, TheServiceRoadTellsSystemdItIsReadyHowItStandsAndThatItStops)
{
    tnotifysocket notify(folder.path() / "notify");
    ASSERT_TRUE(notify.bound);
    std::ofstream(home / "valtorin.nt") << markertext;
    tenvironment socketname("NOTIFY_SOCKET", notify.path.string());
    ASSERT_TRUE(startchild(program().string(), {"--dry-run"}, child));
    EXPECT_TRUE(notify.waitfor("READY=1", 60)) << notify.received;
    EXPECT_NE(notify.received.find("STATUS=not synchronised: "), std::string::npos) << notify.received;
    kill(static_cast<pid_t>(child.id), SIGTERM);
    EXPECT_TRUE(notify.waitfor("STOPPING=1", 60)) << notify.received;
    ASSERT_TRUE(waitchild(child, 60));
    EXPECT_EQ(child.exitcode, 0);
    std::string log = read(home / "valtorin.log");
    EXPECT_NE(log.find(" - starting\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" - stopping\r\n"), std::string::npos) << log;
}

// An abstract socket name begins with "@".
TEST_F(SystemdProgram, TheNotifySocketMayHaveAnAbstractName)
{
    std::string name = "valtorin-test-" + std::to_string(getpid());
    int handle = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    name.copy(address.sun_path + 1, sizeof address.sun_path - 2);
    ASSERT_EQ(bind(handle, reinterpret_cast<sockaddr*>(&address),
                  static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
        0);
    timeval wait{60, 0};
    setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::ofstream(home / "valtorin.nt") << markertext;
    tenvironment socketname("NOTIFY_SOCKET", "@" + name);
    ASSERT_TRUE(startchild(program().string(), {"--dry-run"}, child));
    char buffer[4096];
    ssize_t length = recv(handle, buffer, sizeof buffer, 0);
    close(handle);
    ASSERT_GT(length, 0);
    EXPECT_TRUE(std::string(buffer, static_cast<size_t>(length)).starts_with("READY=1\n"));
    kill(static_cast<pid_t>(child.id), SIGTERM);
    EXPECT_TRUE(waitchild(child, 60));
}

// The program without systemd in reach: both runs say the manager cannot be
// opened.
class NoManager : public SystemdProgram {
protected:
    NoManager() { fs::remove(runtime); }
};

TEST_F(NoManager, InstallReportsThatThereIsNoServiceManager)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"install"}, {"install", "auto"}}) {
        std::ofstream(home / "output.txt") << "an earlier report\r\n";
        ASSERT_TRUE(run(args));
        EXPECT_EQ(report(), "Unable to install Valtorin, OpenSCManager Fail.\r\n");
        EXPECT_FALSE(fs::exists(home / "valtorin.nt"));
    }
}

} // namespace
