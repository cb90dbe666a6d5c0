// The service's lock file and the foreground run's request events, from
// SDDL descriptors: a lock file that Users may read (as one inheriting the
// data folder's list does) is not the service's and gets its own list; the
// lists the program writes let nobody else open the object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/accesslist_win32.h"

namespace {

const std::wstring service = L"S-1-5-80-1-2-3-4-5";

TEST(AccessList, ALockFileAnyoneElseMayOpenIsNotTheServicesOwn)
{
    const struct {
        std::wstring sddl;
        bool ours;
    } cases[] = {
        {lockfilesddl({service}), true},
        {L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", true},
        // Made in the data folder without a list of its own: Users may read.
        {L"D:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;FA;;;" + service + L")(A;ID;FRFX;;;BU)", false},
        {L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + service + L")(A;;FR;;;BU)", false},
        // An inheriting list takes whatever the folder grants later.
        {L"D:AI(A;ID;FA;;;SY)(A;ID;FA;;;" + service + L")", false},
        // Another service of the same account, by the account's SID.
        {L"D:P(A;;FA;;;SY)(A;;FA;;;" + service + L")(A;;FA;;;S-1-5-19)", false},
        {L"D:P(A;;FA;;;SY)(A;;0x1;;;WD)", false},
        // Denying entries grant nothing.
        {L"D:P(D;;FA;;;WD)(A;;FA;;;SY)", true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.sddl.begin(), test.sddl.end()));
        tdescriptor descriptor(test.sddl);
        ASSERT_NE(descriptor.get(), nullptr);
        EXPECT_EQ(onlyowners(descriptor.get(), {service}), test.ours);
    }
}

TEST(AccessList, TheLockFilesListNamesSystemAdministratorsAndItsOwnersOnly)
{
    EXPECT_EQ(lockfilesddl({service}), L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;S-1-5-80-1-2-3-4-5)");
    EXPECT_EQ(lockfilesddl({L""}), L"D:P(A;;FA;;;SY)(A;;FA;;;BA)");
}

} // namespace
