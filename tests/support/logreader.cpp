// The stamp (seconds, month, day, time and year) ends at the space before the
// category, which is the word before the first " - " of a line.
#include "support/logreader.h"

#include <sstream>

std::vector<std::string> loglines(const ttempfolder& folder)
{
    std::vector<std::string> lines;
    std::istringstream log(folder.read("valtorin.log"));
    std::string line;
    while (std::getline(log, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t dash = line.find(" - ");
        const size_t category = dash == std::string::npos || dash == 0 ? std::string::npos : line.rfind(' ', dash - 1);
        lines.push_back(category == std::string::npos ? line : line.substr(category + 1));
    }
    return lines;
}

std::vector<std::string> logmessages(const ttempfolder& folder, int category)
{
    std::vector<std::string> messages;
    const std::string prefix = std::to_string(category) + " - ";
    for (const std::string& line : loglines(folder))
        if (line.compare(0, prefix.size(), prefix) == 0)
            messages.push_back(line.substr(prefix.size()));
    return messages;
}
