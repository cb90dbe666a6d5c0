// Fuzzes the instance's files as the commands read them, each from arbitrary
// bytes chosen by the first byte: the marker valtorin.nt (its DataFolder and
// StatusFile lines, beside a DataFolder option), the lock file's process id,
// the status file that `valtorin status`, `wait` and `resync` read (its
// values, the summary and the JSON), and the table of /proc/locks. Whatever
// they hold, a chosen folder or status file is an absolute path, a warning
// and everything shown is printable, a lock file that begins with a process
// id names it, and a lock line made of the input's own numbers is found
// among the holders however the table around it reads.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/filecall.h"
#include "fuzzfolder.h"
#include "fuzzinput.h"
#include "shell/instance/instance.h"
#include "shell/instance/locktable.h"
#include "shell/run/datafolderchoice.h"
#include "shell/run/status.h"
#include "shell/run/statusjson.h"
#include "shell/run/statussummary.h"
#include "shell/run/statusvalue.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enterfuzzfolder();
    return 0;
}

namespace {

// Every byte printable ASCII, or (lines) a line end.
bool printable(std::string_view text, bool lines)
{
    return std::all_of(text.begin(), text.end(), [lines](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte >= 32 && byte < 127) || (lines && c == '\n');
    });
}

template <typename tnumber>
tnumber numberof(tfuzzinput& input)
{
    tnumber value = 0;
    for (size_t index = 0; index < sizeof value; ++index)
        value = static_cast<tnumber>(value << 8 | input.byte());
    return value;
}

template <typename tnumber>
std::string written(tnumber value, int base)
{
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value, base);
    return std::string(text, result.ptr);
}

void marker(tfuzzinput& input)
{
    const std::string option = input.text(40);
    const tdatafolderchoice choice = choosedatafolder(option, std::string(input.rest()));
    fuzzcheck(choice.folder.empty() || isabsolutepath(choice.folder), "the data folder is an absolute path");
    fuzzcheck(choice.statusfile.empty() || isabsolutepath(choice.statusfile), "the status file is an absolute path");
    fuzzcheck(printable(choice.warning, false), "the warning is printable");
}

void lockfile(tfuzzinput& input)
{
    const bool named = input.byte() & 1;
    const uint32_t pid = 1 + numberof<uint32_t>(input) % INT32_MAX;
    writefuzzfile(lockfilename, (named ? written(pid, 10) + "\n" : std::string()) + std::string(input.rest()));
    uint32_t read = 0;
    const bool found = lockfileprocess(read);
    fuzzcheck(!found || (read > 0 && read <= INT32_MAX), "the lock file names a process");
    fuzzcheck(!named || (found && read == pid), "the lock file names the process written first");
}

// As `valtorin status` reads the file (whole lines only), then as `wait`
// and `resync` do (a whole status only).
void statusfile(tfuzzinput& input)
{
    const bool running = input.byte() & 1;
    const long long age = static_cast<int8_t>(input.byte());
    writefuzzfile(statusfilename, input.rest());
    std::string text, path;
    if (readstatus(text, path) == tpublicread::read) {
        text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
        fuzzcheck(printable(statussummary(running, age, text), true), "the summary is printable");
        fuzzcheck(printable(escapedtext(text), true), "the escaped lines are printable");
        const std::string json = statusjson(running ? "running" : "not running", age, text);
        fuzzcheck(json.ends_with("}\n") && printable(json.substr(0, json.size() - 1), false),
            "the JSON is one line of printable ASCII");
    }
    if (readstatusfile(text))
        for (const char* key : {"pid", "state", "synchronised", "reason", "cycles", "resync_requests"})
            fuzzcheck(valueof(text, key).find('\n') == std::string::npos, "a value is one line");
}

void locks(tfuzzinput& input)
{
    const uint32_t pid = numberof<uint32_t>(input), major = numberof<uint32_t>(input),
                   minor = numberof<uint32_t>(input);
    const uint64_t inode = numberof<uint64_t>(input);
    const bool anyfile = input.byte() & 1;
    const std::string table = std::string(input.rest()) + "\n1: FLOCK  ADVISORY  WRITE " + written(pid, 10) + " "
        + written(major, 16) + ":" + written(minor, 16) + ":" + written(inode, 10) + " 0 EOF\n";
    const std::vector<uint32_t> holders = lockholders(table, major, minor, anyfile ? anyinode : inode);
    fuzzcheck(std::find(holders.begin(), holders.end(), pid) != holders.end(), "the lock's holder is found");
    fuzzcheck(holders.size() <= static_cast<size_t>(std::count(table.begin(), table.end(), '\n')),
        "at most one holder a line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tfuzzinput input(data, size);
    switch (input.byte() % 4) {
    case 0:
        marker(input);
        break;
    case 1:
        lockfile(input);
        break;
    case 2:
        statusfile(input);
        break;
    default:
        locks(input);
        break;
    }
    clearfuzzlog();
    return 0;
}
