// The fixture of the synchronisation tests: each test runs in a fresh folder
// of its own (servers.ini and valtorin.log are opened by bare name) on the
// simulated clock, with the units of the cycle reset to their start state
// and the options at their defaults; the log is read back as
// "category - message" lines.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/logreader.h"
#include "support/simulatedclock.h"
#include "support/tempfolder.h"

class synctest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the test afresh within the same folder, with an empty log.
    void restart();

    ttempfolder folder;
    tsimulatedclock clock;

private:
    std::unique_ptr<tclockfixture> clockfixture;
};
