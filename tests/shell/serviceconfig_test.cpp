// The service's access list: only SYSTEM, Administrators and the service
// itself may send it a control of its own (a storm of resyncs) or stop it,
// while any signed-in user may still ask its state; the data folder's owner
// and list; and a SID the system does not know.
#include <gtest/gtest.h>

#include "config/accesslist_win32.h"
#include "shell/install/serviceconfig_win32.h"

#include <sddl.h>

namespace {

const wchar_t* servicesidtext = L"S-1-5-80-1-2-3-4-5";

// What the entry for the SID allows; 0 when it has none.
ACCESS_MASK allowed(PSECURITY_DESCRIPTOR descriptor, const wchar_t* sidtext)
{
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    PSID sid = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || dacl == nullptr
        || !ConvertStringSidToSidW(sidtext, &sid))
        return 0;
    ACCESS_MASK mask = 0;
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        if (GetAce(dacl, index, &entry) && static_cast<ACE_HEADER*>(entry)->AceType == ACCESS_ALLOWED_ACE_TYPE
            && EqualSid(reinterpret_cast<PSID>(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart), sid))
            mask |= static_cast<ACCESS_ALLOWED_ACE*>(entry)->Mask;
    }
    LocalFree(sid);
    return mask;
}

TEST(ServiceConfig, OnlySystemAdministratorsAndTheServiceMaySendItsControls)
{
    tdescriptor descriptor(servicesddl(servicesidtext));
    ASSERT_NE(descriptor.get(), nullptr);
    const struct {
        const wchar_t* sid;
        bool controls;
    } cases[] = {{L"SY", true}, {L"BA", true}, {servicesidtext, true}, {L"AU", false}, {L"IU", false}, {L"WD", false}};
    for (const auto& test : cases) {
        const ACCESS_MASK mask = allowed(descriptor.get(), test.sid);
        const std::wstring sid = test.sid;
        SCOPED_TRACE(std::string(sid.begin(), sid.end()));
        EXPECT_EQ((mask & SERVICE_USER_DEFINED_CONTROL) != 0, test.controls);
        // Nobody else may stop, start or reconfigure it either.
        const ACCESS_MASK others = SERVICE_STOP | SERVICE_START | SERVICE_CHANGE_CONFIG | WRITE_DAC | WRITE_OWNER;
        EXPECT_TRUE(test.controls || (mask & others) == 0);
    }
    // `valtorin status` and `wait` of any signed-in user still find the service running.
    EXPECT_NE(allowed(descriptor.get(), L"AU") & SERVICE_QUERY_STATUS, 0u);
}

TEST(ServiceConfig, TheDataFolderIsAdministratorsAndWritableByAdministratorsSystemAndTheServiceAlone)
{
    EXPECT_EQ(datafoldersddl(servicesidtext),
        L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;S-1-5-80-1-2-3-4-5)(A;OICI;FRFX;;;BU)");
}

TEST(ServiceConfig, AServiceTheSystemDoesNotKnowHasNoSid)
{
    EXPECT_EQ(servicesid(L"Valtorin-NoSuchService"), L"");
}

} // namespace
