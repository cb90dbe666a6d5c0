// The log's line: whole Unix seconds from the smooth clock, the local time as
// the operating system reports it, the category, " - " and the message.
#include "config/log.h"

#include <cstdio>

#include "clock/platformclock.h"
#include "clock/timesources.h"
#include "config/options.h"

namespace {

constexpr const char* monthnames[12]
    = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string twodigits(int value)
{
    return std::string(1, static_cast<char>('0' + value / 10 % 10)) + static_cast<char>('0' + value % 10);
}

bool enabled(int32_t category)
{
    return (static_cast<uint32_t>(options.LogFlags) >> (static_cast<uint32_t>(category) & 31)) & 1;
}

} // namespace

std::string formatlogtime()
{
    tclockfields t = platformclock().localtime();
    std::string month = t.month >= 1 && t.month <= 12 ? monthnames[t.month - 1] : "???";
    return month + " " + std::to_string(t.day) + " " + twodigits(t.hour) + ":" + twodigits(t.minute) + ":"
        + twodigits(t.second) + " " + std::to_string(t.year);
}

// Appending fails when the file does not exist yet: it is then created.
void writelog(int32_t category, std::string_view message)
{
    if (!enabled(category))
        return;
    std::FILE* file = std::fopen(logfilename, "ab");
    if (!file)
        file = std::fopen(logfilename, "wb");
    if (!file)
        return;
    std::string line = std::to_string(precisetimeint());
    line += ' ';
    line += formatlogtime();
    line += ' ';
    line += std::to_string(category);
    line += " - ";
    line += message;
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
}
