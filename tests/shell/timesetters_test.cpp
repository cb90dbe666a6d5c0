// Which states of the Windows Time service and of a virtual machine's time
// synchronisation make a warning: w32time started with the system, by a
// trigger or running; vmictimesync, VMware Tools or VBoxService running.
#include <gtest/gtest.h>

#include "shell/service/timesetters_win32.h"

namespace {

// Runs timesetterwarnings over a table of service states and checks how many warnings come back,
// in which order and with which command. These start types fill the second field of a service's
// view; the cases combine them with the trigger and running flags that follow. For w32time an
// automatic start, a trigger or a running service is enough, unless it is disabled, where triggers
// do not count; the other three warn only when running.
constexpr uint32_t automatic = 2;
constexpr uint32_t demand = 3;
constexpr uint32_t disabled = 4;

struct tcase {
    const char* name;
    tserviceview w32time;
    tserviceview vmictimesync;
    tserviceview vmtools;
    tserviceview vboxservice;
    std::vector<std::string> words; // a word of each warning, in order
};

TEST(TimeSetters, EachTimeSetterIsOneWarningNamingItsCommand)
{
    const tserviceview none;
    // Started on demand and without a trigger, so that only the running flag can cause the
    // warning.
    const tserviceview running{true, demand, false, true};
    // Cases come in pairs that differ in little: w32time on demand is silent, the same with a
    // trigger warns.
    const tcase cases[] = {
        {"nothing", none, none, none, none, {}},
        {"w32time disabled with triggers", {true, disabled, true, false}, none, none, none, {}},
        {"w32time on demand", {true, demand, false, false}, none, none, none, {}},
        {"w32time automatic", {true, automatic, false, false}, none, none, none, {"sc config w32time start= disabled"}},
        {"w32time by trigger", {true, demand, true, false}, none, none, none, {"sc config w32time start= disabled"}},
        {"w32time running", running, none, none, none, {"sc config w32time start= disabled"}},
        {"Hyper-V", none, running, none, none, {"sc config vmictimesync start= disabled"}},
        {"Hyper-V stopped", none, {true, automatic, false, false}, none, none, {}},
        {"VMware", none, none, running, none, {"VMwareToolboxCmd.exe\" timesync disable"}},
        {"VirtualBox", none, none, none, running, {"GetHostTimeDisabled\" 1"}},
        {"VirtualBox stopped", none, none, none, {true, automatic, false, false}, {}},
        {"all four", running, running, running, running,
            {"sc config w32time start= disabled", "sc config vmictimesync start= disabled", "timesync disable",
                "VBoxManage setextradata"}},
    };
    for (const tcase& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> warnings
            = timesetterwarnings(test.w32time, test.vmictimesync, test.vmtools, test.vboxservice);
        // Ends the test on a different count, so the loop below cannot index past the expected
        // words.
        ASSERT_EQ(warnings.size(), test.words.size());
        for (size_t index = 0; index < warnings.size(); ++index) {
            EXPECT_TRUE(warnings[index].starts_with("Warning: another time setter: ")) << warnings[index];
            // Words are matched by position, so the warnings must keep the order of the arguments,
            // as "all four" shows.
            EXPECT_NE(warnings[index].find(test.words[index]), std::string::npos) << warnings[index];
        }
    }
}

} // namespace
