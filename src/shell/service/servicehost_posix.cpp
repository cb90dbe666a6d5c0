// systemd behind tservicehost. A service is a process that systemd started
// (NOTIFY_SOCKET or INVOCATION_ID set): it runs the engine on the main
// thread, SIGTERM is its stop control, and it tells systemd how it stands
// through the notify socket. The commands reach it as they reach any
// instance, by a signal to the process its lock file names, so systemd is
// sent no control and asked for no process here.
#include "shell/service/servicehost.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr tservicehandle notifyhandle = 3;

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

class tsystemdhost final : public tservicehost {
public:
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

    // The instance's signal (instancecontrol_posix.cpp) reaches a service too.
    tcontrolsent sendcontrol(const char*, uint32_t, uint32_t&) override { return tcontrolsent::noservice; }

    // The lock file names a service's process as any instance's.
    bool serviceprocess(const char*, uint32_t&) override { return false; }

    // The unit conflicts with the other time services.
    std::vector<std::string> othertimesetters() override { return {}; }
};

tsystemdhost systemdhost;

} // namespace

tservicehost& realservicehost()
{
    return systemdhost;
}
