// The journal's copy of the log: the priority of each category, the
// prefixed line, whether there is a journal to send it to, and the count of
// the lines a stalled journal did not take.
#include "config/journal.h"

#include <string>

#include "config/logcategory.h"
#include "config/options.h"

tjournalstate journalstate;
tjournalwriter journalwriter = systemjournalwrite;

namespace {

// Sends text whole or not at all, as far as the journal lets: false when
// the rest of an earlier line is still waiting or the journal took none of
// it; a part it took is finished before the next line.
bool sendwhole(std::string_view text)
{
    tjournalstate& s = journalstate;
    if (!s.pending.empty()) {
        s.pending.erase(0, journalwriter(s.pending));
        if (!s.pending.empty())
            return false;
    }
    const size_t taken = journalwriter(text);
    if (taken == 0)
        return false;
    s.pending.assign(text.substr(taken));
    return true;
}

} // namespace

int journalpriority(int32_t category)
{
    switch (category) {
    case logcat::failure:
        return 3;
    case logcat::anomaly:
        return 4;
    case logcat::detail:
    case logcat::resolve:
    case logcat::reply:
    case logcat::header:
    case logcat::incoming:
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

std::string journallosttext(int64_t lost)
{
    return "<4>valtorin: " + std::to_string(lost)
        + " log lines were not copied to the journal while it was not reading; valtorin.log holds them\n";
}

bool journalenabled(int32_t category)
{
    return (static_cast<uint32_t>(options.JournalFlags) >> (static_cast<uint32_t>(category) & 31)) & 1;
}

void journalline(int32_t category, std::string_view line)
{
    tjournalstate& s = journalstate;
    // Standard error stays what it was when the program started.
    if (!s.checked) {
        s.journal = stderrisjournal();
        s.checked = true;
    }
    if (!s.journal || !journalenabled(category))
        return;
    if (s.lost > 0) {
        if (!sendwhole(journallosttext(s.lost))) {
            ++s.lost;
            return;
        }
        s.lost = 0;
    }
    if (!sendwhole(journaltext(category, line)))
        ++s.lost;
}
