// A system without a service control manager: the program's file is known,
// but the manager can never be opened, so every install and uninstall run
// reports that in output.txt, and the dispatcher refuses at once, so the
// program always runs in the foreground.
#include "shell/service.h"

#include <chrono>
#include <climits>
#include <thread>
#include <unistd.h>

namespace {

class tposixservicemanager final : public tservicemanager {
public:
    bool programfilename(std::string& filename) override
    {
        char buffer[PATH_MAX];
        ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer)
            return false;
        filename.assign(buffer, static_cast<size_t>(length));
        return true;
    }

    tservicehandle openmanager() override { return 0; }

    tservicehandle createservice(tservicehandle, const char*, const std::string&, uint32_t) override { return 0; }

    tservicehandle openservice(tservicehandle, const char*) override { return 0; }

    bool stopservice(tservicehandle) override { return false; }

    bool querystate(tservicehandle, uint32_t&) override { return false; }

    bool deleteservice(tservicehandle) override { return false; }

    void closehandle(tservicehandle) override { }

    void sleep(uint32_t milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

    void dispatch(const char*) override { }

    tservicehandle registerhandler(const char*) override { return 0; }

    void reportstatus(tservicehandle, const tservicestatus&) override { }
};

tposixservicemanager posixservicemanager;

} // namespace

tservicemanager& realservicemanager()
{
    return posixservicemanager;
}
