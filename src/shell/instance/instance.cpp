// The instance lock of the data folder and the process id it names.
#include "shell/instance/instance.h"

#include <chrono>
#include <string>
#include <thread>

#include "base/numbertext.h"
#include "config/console.h"
#include "config/datafolder.h"
#include "shell/instance/instancelock.h"
#include "shell/process/processinfo.h"

tinstancestate instancestate;

namespace {

// The lock file's whole text: this process's id.
bool writeprocessid(tfilehandle file)
{
    return filerewrite(file, std::to_string(processid()) + "\n");
}

// A lock that is busy is tried for a moment longer, since `valtorin status`
// takes it briefly to look.
template <typename ttake>
tlockresult withretries(ttake take)
{
    constexpr int attempts = 10;
    for (int attempt = 1;; ++attempt) {
        tlockresult result = take();
        if (result != tlockresult::busy || attempt == attempts)
            return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

tinstance takeinstancelock()
{
    const std::string path = datapath(lockfilename);
    switch (withretries([&] { return lockinstancefile(path, instancestate.lock); })) {
    case tlockresult::taken:
        writeprocessid(instancestate.lock);
        return tinstance::alone;
    case tlockresult::busy:
        return tinstance::another;
    case tlockresult::failed:
        break;
    }
    instancestate.failed = true;
    consoleerr(
        "valtorin: valtorin.lock cannot be made in " + datafoldername() + "; a second instance would not be noticed\n");
    return tinstance::unguarded;
}

void keepinstancelock()
{
    if (instancestate.lock == nofile)
        return;
    const std::string path = datapath(lockfilename);
    if (fileisnamed(instancestate.lock, path.c_str()))
        return;
    tfilehandle renewed = nofile;
    if (lockinstancefile(path, renewed) != tlockresult::taken)
        return;
    fileclose(instancestate.lock);
    instancestate.lock = renewed;
    writeprocessid(renewed);
}

bool instancerunning()
{
    return instancefilebusy(datapath(lockfilename));
}

namespace {

// The process id the lock file names; false when it cannot be read.
bool lockfileprocess(uint32_t& pid)
{
    std::string text;
    if (!readwholefile(datapath(lockfilename).c_str(), text, 64))
        return false;
    int32_t number = 0;
    size_t end = text.find('\n');
    if (end == std::string::npos || !parseint32(std::string_view(text).substr(0, end), number) || number <= 0)
        return false;
    pid = static_cast<uint32_t>(number);
    return true;
}

} // namespace

bool instanceprocess(uint32_t& pid)
{
    if (!instancerunning() || !lockfileprocess(pid))
        return false;
    return pid != processid() && holdsinstancefile(pid, datapath(lockfilename));
}

bool instanceis(uint32_t pid)
{
    if (pid == 0 || pid == processid() || !holdsinstancefile(pid, datapath(lockfilename)))
        return false;
    uint32_t named = 0;
    // A reader outside the service's group cannot open the lock file; the
    // system's own record of the lock's holder then decides alone.
    if (lockfileprocess(named))
        return named == pid && instancerunning();
    return systemconfirmsholder(pid);
}
