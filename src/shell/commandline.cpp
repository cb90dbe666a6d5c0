// The command line's words, the dry-run argument and the usage text.
#include "shell/commandline.h"

#include <cmath>

#include "base/numbertext.h"

namespace {

// Turns the argument words into one tcommandline value, whose road tells the caller what to run.
// parsecommandline picks the road from the first word, sets the fields that word decides and
// passes the value, with the index of the next unread word, to a reader for the rest. A reader
// returns the value filled in, or a usage value in its place at the first word it cannot take.
// Nothing is printed or started here: the wording of a refusal travels in the error field.
constexpr std::string_view dryrunoption = "--dry-run";

// An argument as a reason shows it: printable characters only, and not too long.
std::string shown(const std::string& arg)
{
    // The limit counts bytes, not letters: an argument of 41 bytes shows its first 40 and then
    // "...", one of exactly 40 is shown whole.
    constexpr size_t longest = 40;
    std::string text;
    for (char c : arg.substr(0, longest))
        text += static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 126 ? c : '?';
    return "\"" + text + (arg.size() > longest ? "...\"" : "\"");
}

tcommandline usage(const std::string& reason)
{
    // Starts from a fresh value, so fields already read before the error (autostart, dryrun,
    // servers) do not reach the caller.
    tcommandline commandline;
    commandline.road = troad::usage;
    commandline.error = reason;
    return commandline;
}

bool isdryrun(const std::string& arg)
{
    // The "=" belongs to the test: "--dry-run2" is no dry-run argument and ends as an unknown or
    // unexpected one, while "--dry-run=" is one and is left to readdryrun to judge.
    return arg == dryrunoption || arg.starts_with(std::string(dryrunoption) + "=");
}

// "--dry-run" or "--dry-run=OFFSET" with OFFSET a decimal number of seconds
// within maxdryrunoffset.
bool readdryrun(const std::string& arg, tcommandline& commandline)
{
    // Stays 0 for the bare option, which starts the simulated clock at the real time.
    timefloat offset = 0;
    // Relies on isdryrun having accepted arg: if it is not the bare option, a "=" follows the 9
    // characters of the name, so substr(10) is in range, if only as an empty text.
    // "--dry-run=+2.5" hands "+2.5" to parsefloat. The bound is tested as a negated "<=", which a
    // NaN would fail as well.
    if (arg != dryrunoption
        && !(parsefloat(std::string_view(arg).substr(dryrunoption.size() + 1), offset)
            && std::fabs(offset) <= maxdryrunoffset))
        return false;
    // Written only after the checks, so a false return leaves commandline as it was.
    commandline.dryrun = true;
    commandline.dryrunoffset = offset;
    commandline.dryrunargument = arg;
    return true;
}

// What may follow a road word, after its optional "auto": at most one
// dry-run argument, where the road allows one.
tcommandline readrest(tcommandline commandline, const std::vector<std::string>& args, size_t at, bool allowsdryrun)
{
    // Where the road allows no dry run, the argument is not consumed here and the check below
    // reports it as unexpected.
    if (at < args.size() && allowsdryrun && isdryrun(args[at])) {
        if (!readdryrun(args[at], commandline))
            return usage("the dry-run offset " + shown(args[at]) + " is not a number of seconds within +-1e9");
        ++at;
    }
    // Also catches a second dry-run argument, since at has moved by one only.
    if (at < args.size())
        return usage("unexpected argument " + shown(args[at]));
    return commandline;
}

// What follows "install" and its optional "auto": each of a dry-run
// argument, "--servers=LIST" and "--no-firewall" at most once, in any order.
tcommandline readinstall(tcommandline commandline, const std::vector<std::string>& args, size_t at)
{
    constexpr std::string_view serversoption = "--servers=";
    // These flags mark options already seen; a repeat fails its branch and falls through to the
    // usage error. servers needs its own flag because "--servers=" leaves an empty list, which
    // looks like none given. "--no-firewall" needs none: firewall is already false the second
    // time.
    bool dryrun = false;
    bool servers = false;
    for (; at < args.size(); ++at) {
        const std::string& arg = args[at];
        if (isdryrun(arg) && !dryrun) {
            if (!readdryrun(arg, commandline))
                return usage("the dry-run offset " + shown(arg) + " is not a number of seconds within +-1e9");
            dryrun = true;
        } else if (arg.starts_with(serversoption) && !servers) {
            commandline.servers = arg.substr(serversoption.size());
            servers = true;
        } else if (arg == "--no-firewall" && commandline.firewall)
            commandline.firewall = false;
        else
            return usage("unexpected argument " + shown(arg));
    }
    return commandline;
}

// "wait [SECONDS] [--verbose]", in either order.
tcommandline readwait(tcommandline commandline, const std::vector<std::string>& args)
{
    // The default of waitseconds is itself a valid number, so only this flag can tell that SECONDS
    // was given; "wait 60 60" is refused at the second 60.
    bool seconds = false;
    for (size_t at = 1; at < args.size(); ++at) {
        int32_t value = 0;
        if (args[at] == "--verbose" && !commandline.verbose)
            commandline.verbose = true;
        else if (!seconds && parseint32(args[at], value) && value >= 0 && value <= maxwaitseconds) {
            commandline.waitseconds = value;
            seconds = true;
        } else
            return usage("unexpected argument " + shown(args[at]) + " (wait takes SECONDS from 0 to "
                + std::to_string(maxwaitseconds) + " and --verbose)");
    }
    return commandline;
}

// "status --history [N]".
tcommandline readhistory(tcommandline commandline, const std::vector<std::string>& args)
{
    // Holds for a bare "--history"; a valid N replaces it.
    commandline.history = defaulthistorylines;
    int32_t lines = 0;
    // N starts at 1 because a history of 0 means the plain status.
    if (args.size() > 2 && parseint32(args[2], lines) && lines >= 1 && lines <= maxhistorylines)
        commandline.history = lines;
    else if (args.size() > 2)
        return usage("unexpected argument " + shown(args[2]) + " (--history takes N from 1 to "
            + std::to_string(maxhistorylines) + ")");
    // Any args[2] that gets here was a valid N, so reading goes on at 3: "status --history 20 x"
    // reports "x".
    return readrest(commandline, args, args.size() > 2 ? 3 : 2, false);
}

} // namespace

tcommandline parsecommandline(const std::vector<std::string>& args)
{
    tcommandline commandline;
    // No words at all means the default road, run; the return also protects args[0] below.
    if (args.empty())
        return commandline;
    const std::string& first = args[0];
    if (first == "install") {
        commandline.road = troad::install;
        // "auto" counts only directly after "install"; in "install --no-firewall auto" it is an
        // unexpected argument.
        commandline.autostart = args.size() > 1 && args[1] == "auto";
        return readinstall(commandline, args, commandline.autostart ? 2 : 1);
    }
    if (first == "status") {
        commandline.road = troad::status;
        commandline.json = args.size() > 1 && args[1] == "--json";
        if (args.size() > 1 && args[1] == "--history")
            return readhistory(commandline, args);
        // "--json" and "--history" exclude each other: after "--json" reading goes on at index 2,
        // where a "--history" is refused.
        return readrest(commandline, args, commandline.json ? 2 : 1, false);
    }
    if (first == "wait") {
        commandline.road = troad::wait;
        return readwait(commandline, args);
    }
    if (first == "uninstall" || first == "resync" || first == "stop" || first == "--help" || first == "-h"
        || first == "/?" || first == "--version") {
        // Help is the fallback of this chain, so a word added to the condition above needs its own
        // branch here or it shows the help.
        commandline.road = first == "uninstall" ? troad::uninstall
            : first == "resync"                 ? troad::resync
            : first == "stop"                   ? troad::stop
            : first == "--version"              ? troad::version
                                                : troad::help;
        return readrest(commandline, args, 1, false);
    }
    // Starts at index 0, since the first word is itself the argument to read; road keeps its
    // default, run.
    if (isdryrun(first))
        return readrest(commandline, args, 0, true);
    return usage("unknown argument " + shown(first));
}

std::string usagetext()
{
    // The numbers are typed into the text: the defaults 10 and 60 repeat defaulthistorylines and
    // waitseconds, and the resync bound repeats the sum in resyncbound, (TimeOut + 5) + (TimeOut +
    // 1) per line plus resyncmargin. A change there must be made here too.
    return "Usage: valtorin [--dry-run[=OFFSET]]\n"
           "       valtorin install [auto] [--dry-run[=OFFSET]] [--servers=LIST] [--no-firewall]\n"
           "       valtorin uninstall\n"
           "       valtorin status [--json | --history [N]]\n"
           "       valtorin resync\n"
           "       valtorin wait [SECONDS] [--verbose]\n"
           "       valtorin stop\n"
           "       valtorin --help | -h | /?\n"
           "       valtorin --version\n"
           "\n"
           "  (nothing)           run: keep the system clock in step with the servers of servers.ini\n"
           "  --dry-run[=OFFSET]  run against a simulated system clock that starts OFFSET seconds\n"
           "                      (for example +2.5) from the real one; the real clock is never set\n"
           "  install [auto]      register the service \"Valtorin\" (an NT service on Windows, a systemd\n"
           "                      unit on Linux), started on demand (auto: at system start); with\n"
           "                      --dry-run the service runs as a dry run; missing settings files are\n"
           "                      made from their examples, servers.ini with the comma-separated\n"
           "                      servers of --servers; --no-firewall: no firewall rule for Server=1\n"
           "  uninstall           stop and remove the service\n"
           "  status [--json]     show the state of the instance running in this folder (--json: as\n"
           "                      one JSON object)\n"
           "  status --history [N]  show the last N (default 10) lines of the clock's history\n"
           "                      (TrackingLog=1)\n"
           "  resync              make the instance synchronise now and wait for the end of the cycle\n"
           "                      that serves it, at most the lines of servers.ini times\n"
           "                      (2 x TimeOut + 6) plus 20 s from its beginning; print the step,\n"
           "                      \"already within 1 ms\" or why it failed\n"
           "  wait [SECONDS]      wait until the instance is synchronised, at most SECONDS (default\n"
           "                      60); --verbose also says so on success\n"
           "  stop                stop the instance in order (log, drift file, status) and wait for it\n"
           "  --help, -h, /?      show this text\n"
           "  --version           show the version and the platform\n"
           "\n"
           "Exit codes:\n"
           "  0  the run stopped in order; install or uninstall succeeded; status, resync, wait: running and\n"
           "     synchronised; stop: the instance stopped\n"
           "  1  a run with UpdateOnce=1 ended without a successful adjustment, or a file of the folder could\n"
           "     not be written; install or uninstall failed; the engine stopped on an unexpected error;\n"
           "     status: running but not synchronised; resync, wait: not synchronised (in time), or no\n"
           "     instance running; resync, stop: refused, or no instance running\n"
           "  2  usage error: the command line was not understood, and nothing was done\n"
           "  3  a run: another instance is running in this folder; status: no instance runs here\n"
           "  4  status: the status file cannot be read (permission denied, or not a regular file)\n";
}
