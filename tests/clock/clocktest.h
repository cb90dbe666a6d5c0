// A simulated machine for the tests of the system clock and the drift: a
// simulated clock started as the program starts it, every log category on,
// and a temporary folder for valtorin.log and the drift file.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/options.h"
#include "support/simulatedclock.h"
#include "support/tempfolder.h"

class clocktest : public ::testing::Test {
protected:
    clocktest()
    {
        options.LogFlags = -1;
        startsmoothclock();
    }
    ~clocktest() override { options = {}; }

    // The messages of the log (the text after " - ") under category, in order.
    std::vector<std::string> logged(int category) const
    {
        std::vector<std::string> messages;
        std::string log = folder.read("valtorin.log");
        std::string marker(1, ' ');
        marker += std::to_string(category) + " - ";
        for (size_t start = 0, end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2) {
            std::string line = log.substr(start, end - start);
            size_t at = line.find(marker);
            if (at != std::string::npos)
                messages.push_back(line.substr(at + marker.size()));
        }
        return messages;
    }

    // How many messages of any category begin with prefix.
    int countlogged(const std::string& prefix) const
    {
        int count = 0;
        for (int category = 0; category < 12; ++category)
            for (const std::string& message : logged(category))
                count += message.rfind(prefix, 0) == 0;
        return count;
    }

    ttempfolder folder;
    tsimulatedclock clock;
    tclockfixture fixture{clock};
};
