// A simulated machine for the tests of the system clock and the drift: a
// simulated clock started as the program starts it, every log category on,
// and a temporary folder for valtorin.log and the drift file.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/options.h"
#include "support/logreader.h"
#include "support/simulatedclock.h"
#include "support/tempfolder.h"

class ClockTest : public ::testing::Test {
protected:
    ClockTest()
    {
        options.LogFlags = -1;
        startsmoothclock();
    }
    ~ClockTest() override { options = {}; }

    // How many messages of any category begin with prefix.
    int countlogged(const std::string& prefix) const
    {
        int count = 0;
        for (int category = 0; category < 12; ++category)
            for (const std::string& message : logmessages(folder, category))
                count += message.rfind(prefix, 0) == 0;
        return count;
    }

    ttempfolder folder;
    tsimulatedclock clock;
    tclockfixture fixture{clock};
};
