// The fuzz targets' working folder and clock, kept for the process's
// lifetime: libFuzzer ends a run by exit(), and the folder goes with it.
#include "fuzzfolder.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "config/log.h"
#include "config/options.h"
#include "support/simulatedclock.h"
#include "support/tempfolder.h"

namespace {

struct tfuzzworld {
    ttempfolder folder;
    tsimulatedclock clock;
    tclockfixture fixture{clock};
};

std::unique_ptr<tfuzzworld> world;

void leavefuzzfolder()
{
    world.reset();
}

} // namespace

void enterfuzzfolder()
{
    world = std::make_unique<tfuzzworld>();
    std::atexit(leavefuzzfolder);
    readsettings();
}

void writefuzzfile(const char* name, std::string_view content)
{
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr)
        return;
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

void clearfuzzlog()
{
    closelog();
    std::remove(logfilename);
}
