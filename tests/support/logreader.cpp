// A line is the stamp (seconds, month, day, time and year), the category,
// " - " and the message; a line of another shape is passed over.
#include "support/logreader.h"

#include <fstream>
#include <sstream>

#include "base/numbertext.h"

namespace {

// Fills out only after every check has passed, so a false return leaves it untouched. For example,
// "12.9 Jan 5 10:00:00 2024 6 - a - b" gives seconds 12, category 6 and message "a - b".
bool parseline(const std::string& line, tlogline& out)
{
    // The first separator counts, so a message may contain " - " itself.
    size_t dash = line.find(" - ");
    if (dash == std::string::npos)
        return false;
    std::istringstream header(line.substr(0, dash));
    std::string seconds, month, day, time, year, category;
    if (!(header >> seconds >> month >> day >> time >> year >> category))
        return false;
    timefloat s = 0, c = 0;
    if (!parsefloat(seconds, s) || !parsefloat(category, c))
        return false;
    // The cast drops the fraction of a second.
    out.seconds = static_cast<int64_t>(s);
    out.category = static_cast<int32_t>(c);
    out.message = line.substr(dash + 3);
    return true;
}

} // namespace

std::vector<tlogline> readlog(const std::filesystem::path& path)
{
    std::vector<tlogline> lines;
    std::ifstream file(path, std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        // Binary mode keeps the '\r' of a CRLF line end; left in place, it would end the message
        // and break exact comparisons.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        tlogline parsed;
        if (parseline(line, parsed))
            lines.push_back(parsed);
    }
    return lines;
}

std::vector<std::string> loglines(const ttempfolder& folder)
{
    std::vector<std::string> lines;
    // A missing log gives no lines here, since getline fails at once on an unopened stream.
    for (const tlogline& line : readlog(folder.path() / "valtorin.log"))
        lines.push_back(std::to_string(line.category) + " - " + line.message);
    return lines;
}

std::vector<std::string> logmessages(const ttempfolder& folder, int category)
{
    std::vector<std::string> messages;
    for (const tlogline& line : readlog(folder.path() / "valtorin.log"))
        if (line.category == category)
            messages.push_back(line.message);
    return messages;
}
