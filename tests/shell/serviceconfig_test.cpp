// The service's own SID, computed from its name as Windows does: checked
// against the SID of TrustedInstaller, the best-known service SID; and the
// data folder's access list.
#include <gtest/gtest.h>

#include "shell/serviceconfig_win32.h"

namespace {

TEST(ServiceConfig, TheServiceSidIsTheHashOfTheUpperCaseName)
{
    EXPECT_EQ(servicesid(L"TrustedInstaller"), L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
    EXPECT_EQ(servicesid(L"trustedinstaller"), servicesid(L"TRUSTEDINSTALLER"));
    EXPECT_NE(servicesid(L"Valtorin"), servicesid(L"TrustedInstaller"));
}

TEST(ServiceConfig, TheDataFolderIsWritableByAdministratorsSystemAndTheServiceAlone)
{
    EXPECT_EQ(datafoldersddl(L"S-1-5-80-1-2-3-4-5"),
        L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;S-1-5-80-1-2-3-4-5)(A;OICI;FRFX;;;BU)");
}

} // namespace
