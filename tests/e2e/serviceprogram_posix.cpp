// The service roads where the system has no service control manager: both
// runs say the manager cannot be opened; no marker is left behind.
#include "e2e/serviceprogram.h"

namespace {

using nomanager = tserviceprogram;

TEST_F(nomanager, installreportsthatthereisnoservicemanager)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"install"}, {"install", "auto"}}) {
        folder.write("output.txt", "an earlier report\r\n");
        ASSERT_TRUE(run(args));
        EXPECT_EQ(folder.read("output.txt"), "Unable to install Valtorin, OpenSCManager Fail.\r\n");
        EXPECT_FALSE(markerpresent());
    }
}

// A service that may still be installed keeps the marker it needs to start.
TEST_F(nomanager, UninstallReportsThatThereIsNoServiceManagerAndKeepsTheMarker)
{
    folder.write("valtorin.nt", "present\r\n");
    ASSERT_TRUE(run({"uninstall"}));
    EXPECT_EQ(folder.read("output.txt"), "OpenSCManager fail\r\n");
    EXPECT_TRUE(markerpresent());
}

} // namespace
