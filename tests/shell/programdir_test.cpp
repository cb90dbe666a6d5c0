// The folder part of the program's file name.
#include <gtest/gtest.h>

#include "shell/process/programdir.h"

namespace {

TEST(ProgramDir, TheFolderEndsAfterTheLastSeparator)
{
    EXPECT_EQ(programfolder("C:\\Program Files\\Valtorin\\valtorin.exe", '\\'), "C:\\Program Files\\Valtorin\\");
    EXPECT_EQ(programfolder("/opt/valtorin/bin/valtorin", '/'), "/opt/valtorin/bin/");
    EXPECT_EQ(programfolder("/valtorin", '/'), "/");
    // With '\\' as the separator a '/' is an ordinary character: the cut falls after the b, and
    // "a/b" stays whole.
    EXPECT_EQ(programfolder("C:\\a/b\\valtorin.exe", '\\'), "C:\\a/b\\");
}

TEST(ProgramDir, AFilenameWithoutASeparatorGivesNoFolder)
{
    EXPECT_EQ(programfolder("valtorin.exe", '\\'), "");
    EXPECT_EQ(programfolder("", '/'), "");
    // The slashes do not count here either, so the whole path is taken for a bare file name.
    EXPECT_EQ(programfolder("/opt/valtorin", '\\'), "");
}

} // namespace
