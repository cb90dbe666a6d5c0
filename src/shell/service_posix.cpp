// systemd behind tservicemanager. The manager is open when systemd runs
// (its runtime folder /run/systemd/system exists); the service is the unit
// valtorin.service in the system unit folder (/etc/systemd/system), which
// install writes and uninstall removes; systemctl reloads, enables, stops and
// queries it, run by an argument vector and never through a shell. A service
// is a process that systemd started (NOTIFY_SOCKET or INVOCATION_ID set): it
// runs the engine on the main thread, SIGTERM is its stop control, and it
// tells systemd how it stands through the notify socket. VALTORIN_UNIT_DIR
// and VALTORIN_SYSTEMD_DIR may name other folders for the two.
#include "shell/service.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "config/options.h"
#include "shell/programdir.h"
#include "shell/servicecommand.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* unitname = "valtorin.service";
constexpr tservicehandle managerhandle = 1;
constexpr tservicehandle unithandle = 2;
constexpr tservicehandle notifyhandle = 3;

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
// given) and its errors to ours; true when it ran and succeeded.
bool systemctl(std::vector<std::string> arguments, std::string* output = nullptr)
{
    arguments.insert(arguments.begin(), "systemctl");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int pipeends[2];
    if (pipe(pipeends) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeends[0]);
    posix_spawn_file_actions_addclose(&actions, pipeends[1]);
    pid_t child = 0;
    int spawned = posix_spawnp(&child, "systemctl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeends[1]);
    char buffer[256];
    ssize_t length = 0;
    while (spawned == 0 && (length = read(pipeends[0], buffer, sizeof buffer)) != 0) {
        if (length > 0 && output != nullptr)
            output->append(buffer, static_cast<size_t>(length));
        else if (length < 0 && errno != EINTR)
            break;
    }
    close(pipeends[0]);
    int status = 0;
    if (spawned != 0)
        return false;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

// With Server on and a ServerPort below 1024, the service needs the
// capability to bind it; the settings beside the program tell.
bool bindsprivilegedport()
{
    readsettings();
    int port = std::atoi(options.ServerPort.c_str());
    return options.Server && port > 0 && port < 1024;
}

bool startedbysystemd()
{
    return std::getenv("NOTIFY_SOCKET") != nullptr || std::getenv("INVOCATION_ID") != nullptr;
}

// One datagram to the socket NOTIFY_SOCKET names: a path, or an abstract
// name when it begins with "@".
void sendnotify(const std::string& message)
{
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr || (name[0] != '/' && name[0] != '@'))
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    size_t length = std::strlen(name);
    if (length >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, name, length);
    if (name[0] == '@')
        address.sun_path[0] = '\0';
    int notifysocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (notifysocket < 0)
        return;
    (void)sendto(notifysocket, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
    close(notifysocket);
}

class tsystemdmanager final : public tservicemanager {
public:
    bool programfilename(std::string& filename) override { return ::programfilename(filename); }

    tservicehandle openmanager() override
    {
        std::error_code error;
        return fs::is_directory(folderfrom("VALTORIN_SYSTEMD_DIR", "/run/systemd/system"), error) ? managerhandle : 0;
    }

    bool canstart(const std::string& program) override { return systemdcanstart(program); }

    // The unit is written only where none is.
    tservicehandle createservice(tservicehandle, const char*, const std::string& program,
        const std::vector<std::string>& arguments, uint32_t starttype) override
    {
        std::error_code error;
        if (fs::exists(unitfile(), error) || error)
            return 0;
        std::ofstream unit(unitfile(), std::ios::binary | std::ios::trunc);
        unit << unitfiletext(program, arguments, bindsprivilegedport());
        unit.close();
        if (unit.fail()) {
            fs::remove(unitfile(), error);
            return 0;
        }
        systemctl({"daemon-reload"});
        if (starttype == serviceautostart)
            systemctl({"enable", unitname});
        return unithandle;
    }

    // The unit conflicts with the other time services, and systemd keeps
    // the rest.
    std::string folderrefusal(const std::string&) override { return ""; }

    bool prepareservice(tservicehandle, const std::string&, std::vector<std::string>&, std::string&) override
    {
        return true;
    }

    void unprepareservice(std::vector<std::string>&) override { }

    std::vector<std::string> othertimesetters() override { return {}; }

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

    // systemd starts the service as a process of its own: the service runs
    // on the calling thread.
    void dispatch(const char*, tserviceentry entry) override
    {
        if (startedbysystemd())
            entry();
    }

    // SIGTERM is the stop control (signals_posix.cpp): systemd sends no other.
    tservicehandle registerhandler(const char*, tcontrolhandler) override { return notifyhandle; }

    // Only the stop has a word of its own in the notify protocol; readiness
    // waits for the engine (reportenginestarted).
    void reportstatus(tservicehandle, const tservicestatus& status) override
    {
        if (status.currentstate == servicestoppending && status.checkpoint == 1)
            sendnotify("STOPPING=1");
    }

    void notify(tservicehandle, const std::string& message) override { sendnotify(message); }
};

tsystemdmanager systemdmanager;

} // namespace

tservicemanager& realservicemanager()
{
    return systemdmanager;
}
