#include "synctest.h"

#include <sstream>

#include "config/log.h"
#include "config/options.h"
#include "sync/cycle.h"
#include "sync/generalrandom.h"
#include "sync/outcome.h"
#include "sync/selection.h"
#include "sync/servers.h"

void synctest::SetUp()
{
    clockfixture = std::make_unique<tclockfixture>(clock);
    readsettings();
    serverlist = tserverlist{};
    cycle = tcycle{};
    serverstate = tserverstate{};
    syncoutcome = tsyncoutcome{};
    seedgeneralrandom(1);
}

void synctest::restart()
{
    TearDown();
    closelog();
    std::filesystem::remove("valtorin.log");
    SetUp();
}

void synctest::TearDown()
{
    cycle = tcycle{};
    clockfixture.reset();
}

std::vector<std::string> synctest::loglines() const
{
    std::vector<std::string> lines;
    std::istringstream log(folder.read("valtorin.log"));
    std::string line;
    while (std::getline(log, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // seconds, month, day, time and year come before "category - message"
        size_t start = 0;
        for (int field = 0; field < 5; ++field)
            start = line.find(' ', start) + 1;
        lines.push_back(line.substr(start));
    }
    return lines;
}

std::vector<std::string> synctest::logmessages(int category) const
{
    std::vector<std::string> messages;
    const std::string prefix = std::to_string(category) + " - ";
    for (const std::string& line : loglines())
        if (line.compare(0, prefix.size(), prefix) == 0)
            messages.push_back(line.substr(prefix.size()));
    return messages;
}
