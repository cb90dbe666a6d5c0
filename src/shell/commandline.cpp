// The command line's roads and the dry-run option.
#include "shell/commandline.h"

#include <cmath>

#include "config/numbertext.h"

namespace {

constexpr const char* dryrunoption = "--dry-run";

void readdryrun(const std::string& arg, tcommandline& commandline)
{
    if (arg == dryrunoption) {
        commandline.dryrun = true;
        return;
    }
    if (!arg.starts_with(std::string(dryrunoption) + "="))
        return;
    commandline.dryrun = true;
    timefloat offset = 0;
    commandline.dryrunvalid = parsefloat(arg.substr(10), offset) && std::fabs(offset) <= maxdryrunoffset;
    if (commandline.dryrunvalid)
        commandline.dryrunoffset = offset;
}

} // namespace

tcommandline parsecommandline(const std::vector<std::string>& args)
{
    tcommandline commandline;
    std::string first = args.empty() ? std::string() : args[0];
    if (first == "install") {
        commandline.road = troad::install;
        commandline.autostart = args.size() > 1 && args[1] == "auto";
        for (size_t index = 1; index < args.size(); ++index) {
            readdryrun(args[index], commandline);
            if (commandline.dryrun && commandline.dryrunvalid && commandline.dryrunargument.empty())
                commandline.dryrunargument = args[index];
        }
    } else if (first == "uninstall") {
        commandline.road = troad::uninstall;
    } else {
        for (const std::string& arg : args)
            readdryrun(arg, commandline);
    }
    return commandline;
}
