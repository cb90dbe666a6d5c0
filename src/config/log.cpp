// The log's line: whole Unix seconds from the smooth clock, the local time as
// the operating system reports it, the category, " - " and the message; and
// the open file behind it, its check once a second and its rotation.
#include "config/log.h"

#include <charconv>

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

void openlog()
{
    logstate.file = fileopenappend(datapath(logfilename).c_str());
    logstate.size = logstate.file == nofile ? 0 : filesize(logstate.file);
}

// A file moved away or removed by another program is left to it; the
// check costs a name lookup, so it is made only when the second changed.
void checkname(int64_t second)
{
    if (logstate.file == nofile || second == logstate.checkedsecond)
        return;
    logstate.checkedsecond = second;
    if (!fileisnamed(logstate.file, datapath(logfilename).c_str()))
        closelog();
}

// A file that cannot be moved keeps growing rather than lose lines; the
// move is tried again at the next line.
void rotate(size_t linesize)
{
    const int64_t bound = options.LogMaxSize;
    if (bound <= 0 || logstate.size == 0 || logstate.size + static_cast<int64_t>(linesize) <= bound)
        return;
    closelog();
    filereplace(datapath(logfilename).c_str(), datapath(oldlogfilename).c_str());
    openlog();
}

void reportfailure()
{
    if (!logstate.failed)
        consoleerr("valtorin: valtorin.log cannot be written in this folder; log lines are lost\n");
    logstate.failed = true;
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
    journalline(category, line);
    checkname(second);
    if (logstate.file == nofile) {
        openlog();
        logstate.checkedsecond = second;
    }
    if (logstate.file != nofile)
        rotate(line.size());
    if (logstate.file == nofile || !filewrite(logstate.file, line.data(), line.size())) {
        reportfailure();
        return;
    }
    logstate.size += static_cast<int64_t>(line.size());
}

void closelog()
{
    if (logstate.file != nofile)
        fileclose(logstate.file);
    logstate.file = nofile;
    logstate.size = 0;
}

std::string printabletext(std::string_view text)
{
    std::string result;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 33 && static_cast<unsigned char>(c) <= 126)
            result += c;
    return result;
}
