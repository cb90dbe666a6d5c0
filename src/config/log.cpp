// The log's line: whole Unix seconds from the smooth clock, the local time as
// the operating system reports it, the category, " - " and the message; and
// the open file behind it, the lines held for one write, its check once a
// second and its rotation, whose slow part runs on a thread of its own.
#include "config/log.h"

#include <charconv>
#include <thread>

#include "base/systemerror.h"
#include "clock/platformclock.h"
#include "clock/timesources.h"
#include "config/console.h"
#include "config/datafolder.h"
#include "config/journal.h"
#include "config/options.h"

tlogstate logstate;

namespace {

tlinesink linesink = nullptr;

constexpr const char* monthnames[12]
    = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The lines are built by appending into one kept buffer, without a
// temporary string per field.
void appendnumber(std::string& text, int64_t value)
{
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, end.ptr);
}

void appendtwodigits(std::string& text, int value)
{
    text += static_cast<char>('0' + value / 10 % 10);
    text += static_cast<char>('0' + value % 10);
}

void appendlogtime(std::string& text)
{
    tclockfields t = platformclock().localtime();
    text += t.month >= 1 && t.month <= 12 ? monthnames[t.month - 1] : "???";
    text += ' ';
    appendnumber(text, t.day);
    text += ' ';
    appendtwodigits(text, t.hour);
    text += ':';
    appendtwodigits(text, t.minute);
    text += ':';
    appendtwodigits(text, t.second);
    text += ' ';
    appendnumber(text, t.year);
}

// The removal of an older valtorin.log.1, which for a large file takes
// the system long enough to hold up every reply of a busy server; a
// removal still running when the program ends is waited for.
struct tremover {
    std::thread thread;
    tremover() = default;
    tremover(const tremover&) = delete;
    tremover& operator=(const tremover&) = delete;
    ~tremover()
    {
        if (thread.joinable())
            thread.join();
    }
};

tremover remover;

void awaitremoval()
{
    if (remover.thread.joinable())
        remover.thread.join();
}

// Lines held beyond this are written at once, whoever holds them.
constexpr size_t heldmax = 1 << 20;

void reportfailure(int32_t error)
{
    logstate.failed = true;
    if (!logstate.reported)
        consoleerr("valtorin: valtorin.log cannot be written: " + systemerrortext(error) + "; log lines are lost\n");
    logstate.reported = true;
}

void openlog()
{
    logstate.file = fileopenappend(datapath(logfilename).c_str());
    logstate.size = logstate.file == nofile ? 0 : filesize(logstate.file);
    if (logstate.file == nofile)
        reportfailure(filelasterror());
    // A cut line matters only in the file that holds it.
    logstate.partial = logstate.partial && logstate.size > 0;
}

// A file moved away or removed by another program is left to it; the
// check costs a name lookup, so it is made only when the second changed.
// Only the file is closed: the text being written, held lines among them,
// goes into the new file, and holding goes on for its holder.
void checkname(int64_t second)
{
    if (logstate.file == nofile || second == logstate.checkedsecond)
        return;
    logstate.checkedsecond = second;
    if (fileisnamed(logstate.file, datapath(logfilename).c_str()))
        return;
    fileclose(logstate.file);
    logstate.file = nofile;
    logstate.size = 0;
}

// Told once, until a rotation succeeds again.
void refuserotation(const char* name)
{
    logstate.rotationdue = static_cast<double>(monotimefloat()) + rotationretryinterval;
    if (logstate.rotationrefused)
        return;
    logstate.rotationrefused = true;
    logstate.rotationfailure = std::string("log not rotated: ") + name + " cannot be moved ("
        + systemerrortext(filelasterror()) + "); lines go on into valtorin.log";
}

// The open file moves to valtorin.log.1 by name, so it keeps its lines to
// the last; the older valtorin.log.1 is first moved aside, which is quick,
// and removed by the remover. A file the system will not move (another
// program holds it on Windows) keeps growing rather than lose lines, and
// the move is tried again a minute later.
void rotate(size_t size)
{
    const int64_t bound = options.LogMaxSize;
    if (bound <= 0 || logstate.size == 0 || logstate.size + static_cast<int64_t>(size) <= bound)
        return;
    if (logstate.rotationdue != 0 && static_cast<double>(monotimefloat()) < logstate.rotationdue)
        return;
    logstate.rotationdue = 0;
    awaitremoval();
    const std::string current = datapath(logfilename);
    const std::string old = datapath(oldlogfilename);
    std::string removed = datapath(removedlogfilename);
    const tfilemove aside = filemove(old.c_str(), removed.c_str());
    if (aside == tfilemove::refused) {
        refuserotation(oldlogfilename);
        return;
    }
    if (filemove(current.c_str(), old.c_str()) != tfilemove::moved) {
        refuserotation(logfilename);
        if (aside == tfilemove::moved)
            filemove(removed.c_str(), old.c_str());
        return;
    }
    logstate.rotationrefused = false;
    fileclose(logstate.file);
    logstate.file = nofile;
    openlog();
    if (aside == tfilemove::moved)
        remover.thread = std::thread([removed = std::move(removed)] { fileremove(removed.c_str()); });
}

// Writes text (whole lines) into the file, rotating it first when the text
// would take it past LogMaxSize. After a write that failed part-way the
// next text begins with a line end, so no two lines ever share one.
void writetofile(const std::string& text)
{
    checkname(logstate.second);
    if (logstate.file == nofile) {
        openlog();
        logstate.checkedsecond = logstate.second;
    }
    if (logstate.file == nofile)
        return;
    rotate(text.size());
    if (logstate.partial) {
        if (filewrite(logstate.file, "\r\n", 2) != 2) {
            reportfailure(filelasterror());
            return;
        }
        logstate.size += 2;
        logstate.partial = false;
    }
    const size_t written = filewrite(logstate.file, text.data(), text.size());
    logstate.size += static_cast<int64_t>(written);
    if (written != text.size()) {
        // A disk that filled may free again: the next line then ends the
        // cut one first.
        logstate.partial = written > 0;
        reportfailure(filelasterror());
        return;
    }
    logstate.reported = false;
}

// The one place where every finished line passes, whole, with its category.
void handon(int32_t, const std::string& line)
{
    if (!logstate.holding) {
        writetofile(line);
        return;
    }
    logstate.held += line;
    if (logstate.held.size() > heldmax) {
        writetofile(logstate.held);
        logstate.held.clear();
    }
}

// A refused rotation is told after the lines that met it.
void tellrotationfailure()
{
    if (logstate.rotationfailure.empty())
        return;
    const std::string failure = std::move(logstate.rotationfailure);
    logstate.rotationfailure.clear();
    writelog(logcat::failure, failure);
}

} // namespace

bool logenabled(int32_t category)
{
    return (static_cast<uint32_t>(options.LogFlags) >> (static_cast<uint32_t>(category) & 31)) & 1;
}

std::string formatlogtime()
{
    std::string text;
    appendlogtime(text);
    return text;
}

void setlinesink(tlinesink sink)
{
    linesink = sink;
}

void writelog(int32_t category, std::string_view message)
{
    if (linesink != nullptr)
        linesink(category, message);
    if (!logenabled(category))
        return;
    const int64_t second = precisetimeint();
    std::string& line = logstate.line;
    line.clear();
    appendnumber(line, second);
    line += ' ';
    appendlogtime(line);
    line += ' ';
    appendnumber(line, category);
    line += " - ";
    line += message;
    line += "\r\n";
    logstate.second = second;
    journalline(category, line);
    handon(category, line);
    if (!logstate.holding)
        tellrotationfailure();
}

void holdlog()
{
    logstate.holding = true;
}

void flushlog()
{
    logstate.holding = false;
    if (logstate.held.empty())
        return;
    writetofile(logstate.held);
    logstate.held.clear();
    tellrotationfailure();
}

void closelog()
{
    if (logstate.holding)
        flushlog();
    if (logstate.file != nofile)
        fileclose(logstate.file);
    logstate.file = nofile;
    logstate.size = 0;
    awaitremoval();
}

std::string printabletext(std::string_view text)
{
    std::string result;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 33 && static_cast<unsigned char>(c) <= 126)
            result += c;
    return result;
}
