// Who may change the program's folder, judged from security descriptors
// written as SDDL texts: Administrators, SYSTEM, TrustedInstaller (and
// CREATOR OWNER) only are accepted; any other account that may write,
// append, delete, change the permissions or the owner, by an entry of its
// own or an inherited one, or that owns the folder, is refused. And which
// paths lie on a network share.
#include <gtest/gtest.h>

#include <string>

#include "shell/folderaccess_win32.h"

#include <sddl.h>

namespace {

struct tcase {
    const wchar_t* sddl;
    bool accepted;
};

// The descriptor C:\Program Files carries on Windows 10.
const wchar_t* programfiles = L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
                              L"D:P(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
                              L"(A;CIIO;GA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)"
                              L"(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)"
                              L"(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)"
                              L"(A;;0x1200a9;;;AC)(A;OICIIO;GXGR;;;AC)";

const tcase cases[] = {
    {programfiles, true},
    {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", true},
    {L"O:SYD:(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;FRFX;;;WD)", true},
    // A denying entry for everybody changes nothing for the question.
    {L"O:BAD:(D;;FA;;;WD)(A;;FA;;;SY)", true},
    // Users, explicit and inherited: write, append, modify, delete a file
    // within, change permissions or owner, and write inherited by files only.
    {L"O:BAD:(A;;FA;;;SY)(A;;FW;;;BU)", false},
    {L"O:BAD:(A;;FA;;;SY)(A;OICIID;0x4;;;BU)", false},
    {L"O:BAD:(A;;FA;;;SY)(A;;0x40;;;BU)", false},
    {L"O:BAD:(A;;FA;;;SY)(A;;WO;;;BU)", false},
    {L"O:BAD:(A;;FA;;;SY)(A;OICIIO;GW;;;BU)", false},
    // Authenticated Users' usual "modify" of a folder made at C:\.
    {L"O:BAD:(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)(A;ID;0x1301bf;;;AU)"
     L"(A;OICIIOID;SDGXGWGR;;;AU)",
        false},
    {L"O:BAD:(A;;FA;;;SY)(A;ID;0x2;;;AU)", false},
    // Everyone allowed to change the permissions; everything allowed to everybody.
    {L"O:BAD:(A;;FA;;;SY)(A;;WD;;;WD)", false},
    {L"O:BAD:(A;;GA;;;WD)", false},
    // A named user: with full access, with an inherited write, as the owner.
    {L"O:BAD:(A;;FA;;;SY)(A;;FA;;;S-1-5-21-1004336348-1177238915-682003330-1001)", false},
    {L"O:BAD:(A;;FA;;;SY)(A;OICIID;0x116;;;S-1-5-21-1004336348-1177238915-682003330-1001)", false},
    {L"O:S-1-5-21-1004336348-1177238915-682003330-1001D:(A;;FA;;;SY)(A;;FA;;;BA)", false},
};

TEST(FolderAccess, OnlyAdministratorsSystemAndTrustedInstallerMayChangeTheFolder)
{
    for (const tcase& test : cases) {
        const std::wstring sddl = test.sddl;
        SCOPED_TRACE(std::string(sddl.begin(), sddl.end()));
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(
            ConvertStringSecurityDescriptorToSecurityDescriptorW(test.sddl, SDDL_REVISION_1, &descriptor, nullptr));
        std::string who;
        EXPECT_EQ(onlytrustedwrite(descriptor, who), test.accepted) << who;
        EXPECT_EQ(who.empty(), test.accepted);
        LocalFree(descriptor);
    }
}

// A descriptor without a list of entries lets everybody do everything.
TEST(FolderAccess, NoListOfEntriesIsRefused)
{
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    PSID administrators = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"BA", &administrators));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, administrators, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
    std::string who;
    EXPECT_FALSE(onlytrustedwrite(&descriptor, who));
    EXPECT_EQ(who, "Everyone");
    LocalFree(administrators);
}

TEST(FolderAccess, TheRefusalNamesTheAccount)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"O:BAD:(A;;FA;;;SY)(A;;0x4;;;S-1-5-21-1-2-3-1001)", SDDL_REVISION_1, &descriptor, nullptr));
    std::string who;
    EXPECT_FALSE(onlytrustedwrite(descriptor, who));
    EXPECT_EQ(who, "S-1-5-21-1-2-3-1001");
    LocalFree(descriptor);
}

TEST(FolderAccess, SharesAndMappedDrivesAreNetworkPaths)
{
    EXPECT_FALSE(isnetworkpath(L"C:\\Program Files\\Valtorin\\valtorin.exe", DRIVE_FIXED));
    EXPECT_FALSE(isnetworkpath(L"\\\\?\\C:\\Valtorin\\valtorin.exe", DRIVE_FIXED));
    EXPECT_TRUE(isnetworkpath(L"\\\\server\\share\\valtorin.exe", DRIVE_UNKNOWN));
    EXPECT_TRUE(isnetworkpath(L"\\\\?\\UNC\\server\\share\\valtorin.exe", DRIVE_UNKNOWN));
    EXPECT_TRUE(isnetworkpath(L"N:\\Valtorin\\valtorin.exe", DRIVE_REMOTE));
}

} // namespace
