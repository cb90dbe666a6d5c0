// Who may change the program's folder, judged from security descriptors
// written as SDDL texts: Administrators, SYSTEM, TrustedInstaller (and
// CREATOR OWNER) only are accepted; any other account that may write,
// append, delete, change the permissions or the owner, by an entry of its
// own or an inherited one, or that owns the folder, is refused. The folders
// above, from chains of descriptors: nobody else may rename one or take it
// over. A data folder found before the install, taken over only when it is
// a plain folder of a trusted owner. And which paths lie on a network share.
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "shell/install/folderaccess_win32.h"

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

// A descriptor from an SDDL text, freed with the case.
struct tsddl {
    explicit tsddl(const wchar_t* text)
    {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor, nullptr))
            descriptor = nullptr;
    }
    ~tsddl() { LocalFree(descriptor); }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
};

// C:\ as Windows 10 sets it up: Authenticated Users may make folders in it,
// and what they make inherits their "modify".
const wchar_t* driveroot = L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
                           L"D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICIIO;SDGXGWGR;;;AU)"
                           L"(A;;LC;;;AU)";
const wchar_t* valtorinfolder = L"O:BAD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)";
const wchar_t* user = L"S-1-5-21-1-2-3-1001";

struct tchaincase {
    std::vector<std::wstring> sddls; // from the root down
    std::string refusal;
};

std::wstring withuser(const std::wstring& sddl)
{
    std::wstring text = sddl;
    for (size_t at = text.find(L"USER"); at != std::wstring::npos; at = text.find(L"USER"))
        text.replace(at, 4, user);
    return text;
}

TEST(FolderAccess, NoFolderAboveMayBeRenamedOrTakenOverByAnyoneElse)
{
    const std::vector<tchaincase> cases = {
        {{driveroot, programfiles, valtorinfolder}, ""},
        // A folder made at C:\ inherits "modify" (which deletes) for Authenticated Users.
        {{driveroot, L"O:BAD:AI(A;OICIID;FA;;;BA)(A;ID;0x1301bf;;;USER)", valtorinfolder}, "USER may rename C:\\a"},
        // A parent whose holder lets users delete what it holds.
        {{L"O:SYD:(A;;FA;;;SY)(A;;0x40;;;USER)", valtorinfolder}, "USER may rename C:\\a"},
        {{driveroot, L"O:USERD:(A;;FA;;;SY)", valtorinfolder}, "USER owns C:\\a"},
        {{driveroot, L"O:BAD:(A;;FA;;;SY)(A;;WD;;;USER)"}, "USER may rename C:\\a"},
        {{driveroot, L"O:BAD:(A;;FA;;;SY)(A;;WO;;;USER)"}, "USER may rename C:\\a"},
        {{L"O:USERD:(A;;FA;;;SY)"}, "USER owns C:\\"},
        // Rights inherited by what a folder holds only, or a right to add
        // entries, rename nothing on the path.
        {{L"O:SYD:(A;;FA;;;SY)(A;OICIIO;SD;;;USER)(A;;0x6;;;USER)", valtorinfolder}, ""},
        // A denying entry takes nothing away from the question.
        {{L"O:SYD:(D;;FA;;;USER)(A;;FA;;;SY)", valtorinfolder}, ""},
    };
    for (const tchaincase& test : cases) {
        std::vector<std::unique_ptr<tsddl>> descriptors;
        std::vector<tpathlink> chain;
        const std::vector<std::string> paths = {"C:\\", "C:\\a", "C:\\a\\b"};
        for (size_t index = 0; index < test.sddls.size(); ++index) {
            descriptors.push_back(std::make_unique<tsddl>(withuser(test.sddls[index]).c_str()));
            ASSERT_NE(descriptors.back()->descriptor, nullptr);
            chain.push_back({paths[index], descriptors.back()->descriptor});
        }
        std::string expected = test.refusal;
        if (expected.starts_with("USER"))
            expected.replace(0, 4, std::string(user, user + std::wcslen(user)));
        EXPECT_EQ(unsafelink(chain), expected) << test.refusal;
    }
}

// The data folder's own list names the service, which may do everything
// there: only the folders above it, and whether its parent lets someone
// else rename it, are judged.
TEST(FolderAccess, AboveTheDataFolderOnlyItsParentsAndItsParentsRightOverItAreJudged)
{
    const std::wstring programdata = L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)"
                                     L"(A;OICI;0x1200a9;;;BU)(A;CI;DCLCRPCR;;;BU)";
    const std::wstring datafolder = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;S-1-5-80-1-2-3-4-5)"
                                    L"(A;OICI;FRFX;;;BU)";
    const std::string who(user, user + std::wcslen(user));
    const struct {
        std::wstring parent;
        std::string refusal;
    } cases[] = {
        {programdata, ""},
        {programdata + withuser(L"(A;;DT;;;USER)"), who + " may rename C:\\a\\b"},
        {programdata + withuser(L"(A;;SD;;;USER)"), who + " may rename C:\\a"},
    };
    for (const auto& test : cases) {
        tsddl root(driveroot);
        tsddl parent(test.parent.c_str());
        tsddl folder(datafolder.c_str());
        ASSERT_NE(parent.descriptor, nullptr);
        std::vector<tpathlink> chain
            = {{"C:\\", root.descriptor}, {"C:\\a", parent.descriptor}, {"C:\\a\\b", folder.descriptor}};
        EXPECT_EQ(unsafeabove(chain), test.refusal);
        EXPECT_NE(unsafelink(chain), "") << "the service's own entry would refuse it";
    }
}

// A data folder found before the install is taken over only when it is a
// plain folder of a trusted owner; its list, inherited entries for Everyone
// included, is then replaced.
TEST(FolderAccess, AnExistingDataFolderIsTakenOverOnlyWhenItIsAPlainFolderOfATrustedOwner)
{
    constexpr DWORD folder = FILE_ATTRIBUTE_DIRECTORY;
    const struct {
        DWORD attributes;
        std::wstring sddl;
        std::string refusal;
    } cases[] = {
        {folder, L"O:BAD:P(A;OICI;FA;;;SY)", ""},
        {folder, L"O:SYD:P(A;OICI;FA;;;SY)", ""},
        {folder, L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:P(A;OICI;FA;;;SY)", ""},
        {folder, L"O:BAD:AI(A;OICIID;FA;;;WD)", ""},
        {folder | FILE_ATTRIBUTE_REPARSE_POINT, L"O:BAD:P(A;OICI;FA;;;SY)", "is a junction or a symbolic link"},
        {FILE_ATTRIBUTE_ARCHIVE, L"O:BAD:P(A;;FA;;;SY)", "is not a folder"},
        {folder, withuser(L"O:USERD:P(A;OICI;FA;;;SY)"), "belongs to " + std::string(user, user + std::wcslen(user))},
        {folder, L"O:WDD:P(A;OICI;FA;;;SY)", "belongs to "},
    };
    for (const auto& test : cases) {
        tsddl descriptor(test.sddl.c_str());
        ASSERT_NE(descriptor.descriptor, nullptr);
        const std::string refusal = takeoverrefusal(test.attributes, descriptor.descriptor);
        EXPECT_TRUE(refusal.starts_with(test.refusal) && refusal.empty() == test.refusal.empty())
            << std::string(test.sddl.begin(), test.sddl.end()) << ": " << refusal;
    }
    // Under Wine the owner is not judged; the kind of object still is.
    EXPECT_EQ(takeoverrefusal(folder, nullptr), "");
    EXPECT_EQ(takeoverrefusal(folder | FILE_ATTRIBUTE_REPARSE_POINT, nullptr), "is a junction or a symbolic link");
}

} // namespace
