// The fixture of the synchronisation tests: each test runs in a fresh folder
// of its own (servers.ini and valtorin.log are opened by bare name) on the
// simulated clock, with the units of the cycle reset to their start state
// and the options at their defaults; the log is read back as
// "category - message" lines. The answer of a good server is built here
// too, for every test that plays the server.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ntp/ntppacket.h"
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

// The 48 bytes a good server answers the request whose transmit timestamp
// is originate with: no leap, version 3, server mode, the stratum and
// reference id given (up to 4 characters), precision 2^-20 s, the
// originate timestamp echoed, and receive and transmit times read from the
// smooth clock now.
std::array<uint8_t, 48> serveranswer(ntptimestamp originate, uint8_t stratum = 2, const char* refid = "");

// Writes a timestamp's eight bytes to field, big-endian, as a packet holds them.
void putwire(uint8_t* field, ntptimestamp ts);
