// The drift file under SIGKILL: a child process saves the drift file over
// and over with changing values and is killed at a random moment; each time
// the file must load whole, as one of the values the child wrote, never
// empty, cut or unreadable. POSIX only: it forks and kills.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "clock/drift.h"
#include "clocktest.h"

namespace {

using DriftKillTest = ClockTest;

[[noreturn]] void saveforever()
{
    for (int32_t weight = 1;; ++weight) {
        driftstate.driftweight = weight;
        driftstate.drift = weight * 1e-9L;
        savedrift();
    }
}

TEST_F(DriftKillTest, AKillDuringASaveLeavesTheFileWhole)
{
    options.AdjustDrift = true;
    options.MaxDriftWeight = 1 << 30;
    savedrift();
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay(0, 3000);
    for (int attempt = 0; attempt < 300; ++attempt) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            saveforever();
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        driftstate = tdriftstate{};
        loaddrift();
        ASSERT_TRUE(logmessages(folder, 5).empty()) << attempt << ": " << folder.read(driftfilename);
        EXPECT_NEAR(static_cast<double>(driftstate.drift), driftstate.driftweight * 1e-9, 1e-20) << attempt;
    }
}

} // namespace
