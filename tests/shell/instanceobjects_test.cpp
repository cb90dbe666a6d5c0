// How commands find a Windows instance: the foreground run's request events
// open to its own user, Administrators and SYSTEM alone; one pair of names
// per data folder, whatever the letter case or the separators; and the
// service's data folder recognised the same way, so that the commands ask
// the service control manager about it instead of its closed lock.
#include <gtest/gtest.h>

#include "config/accesslist_win32.h"
#include "shell/instance/instanceobjects_win32.h"
#include "shell/instance/serviceinstance_win32.h"

namespace {

TEST(InstanceObjects, TheRequestEventsOpenToTheirUserAdministratorsAndSystemAlone)
{
    const std::wstring user = L"S-1-5-21-1-2-3-1001";
    tdescriptor events(requesteventsddl(user));
    ASSERT_NE(events.get(), nullptr);
    EXPECT_TRUE(onlyowners(events.get(), {user}));
    EXPECT_FALSE(onlyowners(events.get(), {L"S-1-5-21-1-2-3-1002"}));
}

TEST(InstanceObjects, OneFolderHasOnePairOfNamesAndIsTheServicesByTheSameRule)
{
    const std::wstring stop = instanceobjectname("C:\\ProgramData\\Valtorin\\", "stop");
    EXPECT_TRUE(stop.starts_with(L"Local\\Valtorin-"));
    EXPECT_TRUE(stop.ends_with(L"-stop"));
    EXPECT_EQ(instanceobjectname("c:/programdata/valtorin", "stop"), stop);
    EXPECT_NE(instanceobjectname("C:\\ProgramData\\Valtorin2\\", "stop"), stop);
    EXPECT_NE(instanceobjectname("C:\\ProgramData\\Valtorin\\", "resync"), stop);

    EXPECT_TRUE(samefolder("C:\\ProgramData\\Valtorin\\", "C:\\ProgramData\\Valtorin"));
    EXPECT_TRUE(samefolder("c:/programdata/valtorin", "C:\\ProgramData\\Valtorin"));
    EXPECT_FALSE(samefolder("C:\\ProgramData\\Valtorin2", "C:\\ProgramData\\Valtorin"));
    EXPECT_FALSE(samefolder("", ""));
}

} // namespace
