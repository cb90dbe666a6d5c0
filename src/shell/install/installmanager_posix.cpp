// systemd behind tinstallmanager. The manager is open when systemd runs
// (its runtime folder /run/systemd/system exists); the service is the unit
// valtorin.service in the system unit folder (/etc/systemd/system), which
// install writes and uninstall removes; systemctl reloads, enables, stops and
// queries it, run by an argument vector and never through a shell. install
// first checks and readies what systemdinstall.h names. VALTORIN_UNIT_DIR
// and VALTORIN_SYSTEMD_DIR may name other folders for the two.
#include "shell/install/installmanager.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "shell/install/servicecommand.h"
#include "shell/install/systemdinstall.h"
#include "shell/process/programdir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* unitname = "valtorin.service";
constexpr tservicehandle managerhandle = 1;
constexpr tservicehandle unithandle = 2;

fs::path folderfrom(const char* variable, const char* standard)
{
    const char* named = std::getenv(variable);
    return named != nullptr && *named != '\0' ? fs::path(named) : fs::path(standard);
}

fs::path unitfile()
{
    return folderfrom("VALTORIN_UNIT_DIR", "/etc/systemd/system") / unitname;
}

// Runs systemctl with arguments, its standard output into output (when
// given); true when it ran and succeeded.
bool systemctl(const std::vector<std::string>& arguments, std::string* output = nullptr)
{
    return runtool("systemctl", arguments, output);
}

std::string readunit()
{
    std::ifstream unit(unitfile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(unit), {});
}

// The unit's state as systemctl is-active names it.
std::string activestate()
{
    std::string state;
    systemctl({"is-active", unitname}, &state);
    while (!state.empty() && (state.back() == '\n' || state.back() == '\r'))
        state.pop_back();
    return state;
}

class tsystemdmanager final : public tinstallmanager {
public:
    bool programfilename(std::string& filename) override { return ::programfilename(filename); }

    tservicehandle openmanager() override
    {
        std::error_code error;
        return fs::is_directory(folderfrom("VALTORIN_SYSTEMD_DIR", "/run/systemd/system"), error) ? managerhandle : 0;
    }

    bool canstart(const std::string& program) override { return systemdcanstart(program); }

    // The unit is written only where none is, under another name first and
    // then renamed, so that it is there whole or not at all.
    tservicehandle createservice(tservicehandle, const char*, const std::string& program,
        const std::vector<std::string>& arguments, uint32_t starttype) override
    {
        std::error_code error;
        if (fs::exists(unitfile(), error) || error)
            return 0;
        fs::path written = unitfile().string() + ".new";
        std::ofstream unit(written, std::ios::binary | std::ios::trunc);
        unit << unitfiletext(program, arguments);
        unit.close();
        if (!unit.fail())
            fs::rename(written, unitfile(), error);
        if (unit.fail() || error) {
            fs::remove(written, error);
            return 0;
        }
        systemctl({"daemon-reload"});
        if (starttype == serviceautostart)
            systemctl({"enable", unitname});
        return unithandle;
    }

    // The unit conflicts with the other time services, and systemd keeps
    // the rest.
    bool prepareservice(tservicehandle, const std::string&, bool, std::vector<std::string>&) override { return true; }

    void unprepareservice(std::vector<std::string>&) override { }

    std::string prepareinstall(const std::string& program) override { return systemdinstallrefusal(program); }

    std::string servicedatafolder() override { return ::servicedatafolder; }

    std::string servicestatusfile() override { return ::servicestatusfile; }

    bool runsprogram(tservicehandle, const std::string& program) override
    {
        std::string execstart = "\nExecStart=" + systemdword(program, false);
        std::string unit = readunit();
        size_t at = unit.find(execstart);
        return at != std::string::npos && at + execstart.size() < unit.size()
            && (unit[at + execstart.size()] == ' ' || unit[at + execstart.size()] == '\n');
    }

    std::vector<std::string> uninstallnotes(tservicehandle) override { return stoppedtimeservicelines(readunit()); }

    tservicehandle openservice(tservicehandle, const char*) override
    {
        std::error_code error;
        return fs::exists(unitfile(), error) ? unithandle : 0;
    }

    bool stopservice(tservicehandle) override
    {
        std::string state = activestate();
        if (state != "active" && state != "activating" && state != "reloading")
            return false;
        return systemctl({"stop", "--no-block", unitname});
    }

    bool querystate(tservicehandle, uint32_t& state) override
    {
        std::string active = activestate();
        if (active.empty())
            return false;
        state = active == "inactive" || active == "failed" ? servicestopped
            : active == "deactivating"                     ? servicestoppending
                                                           : servicerunning;
        return true;
    }

    // systemd removes a unit with its file.
    bool markedfordeletion(tservicehandle) override { return false; }

    bool deleteservice(tservicehandle) override
    {
        systemctl({"disable", unitname});
        std::error_code error;
        bool removed = fs::remove(unitfile(), error);
        systemctl({"daemon-reload"});
        return removed;
    }

    void closehandle(tservicehandle) override { }

    void sleep(uint32_t milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
};

tsystemdmanager systemdmanager;

} // namespace

tinstallmanager& realinstallmanager()
{
    return systemdmanager;
}
