// The roads of the command line and the dry-run option.
#include <gtest/gtest.h>

#include "shell/commandline.h"

namespace {

struct troadcase {
    std::vector<std::string> args;
    troad road;
    bool autostart;
};

class Roads : public ::testing::TestWithParam<troadcase> { };

TEST_P(Roads, TheFirstArgumentChoosesTheRoadExactly)
{
    tcommandline commandline = parsecommandline(GetParam().args);
    EXPECT_EQ(commandline.road, GetParam().road);
    EXPECT_EQ(commandline.autostart, GetParam().autostart);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Roads,
    ::testing::Values(troadcase{{}, troad::run, false}, troadcase{{"install"}, troad::install, false},
        troadcase{{"install", "auto"}, troad::install, true}, troadcase{{"install", "AUTO"}, troad::install, false},
        troadcase{{"install", "demand"}, troad::install, false},
        troadcase{{"install", "auto", "more"}, troad::install, true}, troadcase{{"Install"}, troad::run, false},
        troadcase{{"INSTALL", "auto"}, troad::run, false}, troadcase{{"uninstall"}, troad::uninstall, false},
        troadcase{{"uninstall", "auto"}, troad::uninstall, false}, troadcase{{"Uninstall"}, troad::run, false},
        troadcase{{"anything"}, troad::run, false}, troadcase{{"auto", "install"}, troad::run, false}));

struct tdryruncase {
    std::vector<std::string> args;
    bool dryrun;
    bool valid;
    timefloat offset;
};

class DryRuns : public ::testing::TestWithParam<tdryruncase> { };

TEST_P(DryRuns, TheDryRunOptionAndItsOffset)
{
    tcommandline commandline = parsecommandline(GetParam().args);
    EXPECT_EQ(commandline.road, troad::run);
    EXPECT_EQ(commandline.dryrun, GetParam().dryrun);
    EXPECT_EQ(commandline.dryrunvalid, GetParam().valid);
    EXPECT_EQ(commandline.dryrunoffset, GetParam().offset);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, DryRuns,
    ::testing::Values(tdryruncase{{}, false, true, 0}, tdryruncase{{"--dry-run"}, true, true, 0},
        tdryruncase{{"--dry-run=+2.5"}, true, true, 2.5L}, tdryruncase{{"--dry-run=-0.3"}, true, true, -0.3L},
        tdryruncase{{"--dry-run=3600"}, true, true, 3600}, tdryruncase{{"other", "--dry-run=1"}, true, true, 1},
        tdryruncase{{"--dry-run=1e9"}, true, true, 1e9L}, tdryruncase{{"--dry-run=1.5e9"}, true, false, 0},
        tdryruncase{{"--dry-run="}, true, false, 0}, tdryruncase{{"--dry-run=2,5"}, true, false, 0},
        tdryruncase{{"--dry-run=abc"}, true, false, 0}, tdryruncase{{"--dry-run=inf"}, true, false, 0},
        tdryruncase{{"--dry-runs"}, false, true, 0}, tdryruncase{{"--DRY-RUN"}, false, true, 0}));

// An install's dry-run option is not for the install run: the service is
// registered to run with it.
TEST(CommandLine, TheDryRunOfAnInstallIsTheServicesOwn)
{
    tcommandline install = parsecommandline({"install", "auto", "--dry-run=-2"});
    EXPECT_EQ(install.road, troad::install);
    EXPECT_TRUE(install.autostart);
    EXPECT_EQ(install.dryrunargument, "--dry-run=-2");
    EXPECT_FALSE(parsecommandline({"install", "--dry-run=x"}).dryrunvalid);
    EXPECT_EQ(parsecommandline({"install", "--dry-run=x"}).dryrunargument, "");
    EXPECT_FALSE(parsecommandline({"uninstall", "--dry-run"}).dryrun);
}

} // namespace
