// The journal's copy of the log: the priority of each category, the prefixed
// line, and whether there is a journal to send it to.
#include "config/journal.h"

#include <string>

#include "config/console.h"
#include "config/options.h"

int journalpriority(int32_t category)
{
    switch (category) {
    case 6:
        return 3;
    case 11:
        return 4;
    case 0:
    case 7:
    case 8:
    case 9:
    case 10:
        return 7;
    default:
        return 6;
    }
}

std::string journaltext(int32_t category, std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    std::string text = "<";
    text += static_cast<char>('0' + journalpriority(category));
    text += '>';
    text += line;
    text += '\n';
    return text;
}

bool journalenabled(int32_t category)
{
    return (static_cast<uint32_t>(options.JournalFlags) >> (static_cast<uint32_t>(category) & 31)) & 1;
}

void journalline(int32_t category, std::string_view line)
{
    // Standard error stays what it was when the program started.
    static const bool journal = stderrisjournal();
    if (journal && journalenabled(category))
        consoleerr(journaltext(category, line));
}
