// The choice of the data folder: the option first, then the marker's line,
// then the program's folder; names that are not absolute paths are ignored
// with a warning, and the marker's first line is never taken for a folder.
#include "shell/run/datafolderchoice.h"

#include <gtest/gtest.h>

#include "config/datafolder.h"
#include "config/filecall.h"
#include "support/tempfolder.h"

namespace {

// The line ends in CRLF, so whatever a case appends starts on a line of its own.
const std::string markerhead = "The presence of this file causes Valtorin to attempt to run as NT service.\r\n";

// An absolute folder in this platform's own form.
std::string absolute(const std::string& name)
{
    // The separator decides at run time and both branches compile everywhere. absolute("b") is
    // "/var/lib/b" where the separator is a slash and "C:\ProgramData\b" otherwise.
    return pathseparator == '/' ? "/var/lib/" + name : "C:\\ProgramData\\" + name;
}

// One case: the two inputs of choosedatafolder, then the folder and the beginning of the warning
// it must return. An empty folder stands for the program's own folder.
struct tchoicecase {
    std::string option;
    std::string marker;
    std::string folder;
    std::string warningstart; // empty: no warning
};

TEST(DataFolderChoice, OptionThenMarkerThenProgramFolder)
{
    // A relative option is warned about but does not end the search: with "data" as option and a
    // valid marker line, the marker's folder is chosen. The key is matched by exact case, so
    // "datafolder=" is passed over without a warning. The line may end in CRLF, LF or nothing, and
    // it counts by its key, so it works even as the first line of the marker.
    const tchoicecase cases[] = {
        {"", "", "", ""},
        {"", markerhead, "", ""},
        {absolute("a"), "", absolute("a"), ""},
        {absolute("a"), markerhead + "DataFolder=" + absolute("b") + "\r\n", absolute("a"), ""},
        {"", markerhead + "DataFolder=" + absolute("b") + "\r\n", absolute("b"), ""},
        {"", markerhead + "DataFolder=" + absolute("b"), absolute("b"), ""},
        {"", markerhead + "DataFolder=" + absolute("b") + "\n", absolute("b"), ""},
        {"data", markerhead + "DataFolder=" + absolute("b") + "\r\n", absolute("b"),
            "valtorin.ini: DataFolder \"data\" is not an absolute path"},
        {"data", "", "", "valtorin.ini: DataFolder \"data\" is not an absolute path"},
        {"", markerhead + "DataFolder=data\r\n", "", "valtorin.nt: DataFolder \"data\" is not an absolute path"},
        {"", markerhead + "datafolder=" + absolute("b") + "\r\n", "", ""},
        {"", "DataFolder=" + absolute("b"), absolute("b"), ""},
    };
    for (const tchoicecase& c : cases) {
        SCOPED_TRACE(c.option + " | " + c.marker);
        tdatafolderchoice choice = choosedatafolder(c.option, c.marker);
        EXPECT_EQ(choice.folder, c.folder);
        // The empty case needs its own branch, since every string starts with the empty string and
        // starts_with would then let any warning pass.
        if (c.warningstart.empty())
            EXPECT_EQ(choice.warning, "");
        else
            EXPECT_TRUE(choice.warning.starts_with(c.warningstart)) << choice.warning;
    }
}

// The marker's StatusFile line puts the status apart from the data folder,
// whichever line comes first and whatever chooses the data folder.
TEST(DataFolderChoice, TheMarkersStatusFileLineNamesTheStatusFile)
{
    const std::string status = absolute("run") + pathseparator + "status";
    const tchoicecase cases[] = {
        {"", markerhead + "DataFolder=" + absolute("b") + "\r\nStatusFile=" + status + "\r\n", absolute("b"), ""},
        {"", markerhead + "StatusFile=" + status + "\r\nDataFolder=" + absolute("b") + "\r\n", absolute("b"), ""},
        {absolute("a"), markerhead + "StatusFile=" + status + "\r\n", absolute("a"), ""},
        {"", markerhead + "StatusFile=status\r\n", "", "valtorin.nt: StatusFile \"status\" is not an absolute path"},
    };
    for (const tchoicecase& c : cases) {
        SCOPED_TRACE(c.option + " | " + c.marker);
        tdatafolderchoice choice = choosedatafolder(c.option, c.marker);
        EXPECT_EQ(choice.folder, c.folder);
        // warningstart also tells which status file to expect: the one case with a warning is the
        // one whose StatusFile is relative, and there the name must be dropped, not passed on.
        EXPECT_EQ(choice.statusfile, c.warningstart.empty() ? status : "");
        if (c.warningstart.empty())
            EXPECT_EQ(choice.warning, "");
        else
            EXPECT_TRUE(choice.warning.starts_with(c.warningstart)) << choice.warning;
    }
    // A marker without a StatusFile line leaves the name empty and does not fill in a default.
    EXPECT_EQ(choosedatafolder("", markerhead).statusfile, "");
}

TEST(DataFolderChoice, PathsOfTheDataFolderEndInTheirName)
{
    // The data folder is state shared by the whole process. An empty one makes datapath return the
    // bare name, without a separator in front.
    setdatafolder("");
    EXPECT_EQ(datapath("valtorin.log"), "valtorin.log");
    setdatafolder(absolute("valtorin"));
    EXPECT_EQ(datapath("valtorin.log"), absolute("valtorin") + pathseparator + "valtorin.log");
    // A folder given with a trailing separator must not get a second one.
    setdatafolder(absolute("valtorin") + pathseparator);
    EXPECT_EQ(datapath("valtorin.log"), absolute("valtorin") + pathseparator + "valtorin.log");
    // Puts the shared folder back to empty, so that tests running later in the same process do not
    // write below the made-up path.
    setdatafolder("");
}

TEST(DataFolderChoice, AbsolutePathsOfThePlatform)
{
    // Each platform refuses the other's form, so the expectations cannot be shared.
    if (pathseparator == '/') {
        EXPECT_TRUE(isabsolutepath("/var/lib/valtorin"));
        EXPECT_FALSE(isabsolutepath("var/lib"));
        EXPECT_FALSE(isabsolutepath("C:\\ProgramData"));
    } else {
        EXPECT_TRUE(isabsolutepath("C:\\ProgramData\\Valtorin"));
        EXPECT_TRUE(isabsolutepath("c:/ProgramData"));
        EXPECT_TRUE(isabsolutepath("\\\\server\\share"));
        // A drive without a separator is relative to the current folder of that drive, and a
        // leading backslash without a drive is relative to the current drive; neither names one
        // fixed place.
        EXPECT_FALSE(isabsolutepath("C:ProgramData"));
        EXPECT_FALSE(isabsolutepath("\\ProgramData"));
        EXPECT_FALSE(isabsolutepath("ProgramData"));
        EXPECT_FALSE(isabsolutepath("/var/lib"));
    }
    EXPECT_FALSE(isabsolutepath(""));
}

// A folder named but missing is made when its parent exists.
TEST(DataFolderChoice, AMissingFolderIsMade)
{
    ttempfolder folder;
    const std::string inner = (folder.path() / "data").string();
    EXPECT_TRUE(makefolder(inner.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(inner));
    // A folder that is already there counts as success, so the call can be repeated at each start.
    EXPECT_TRUE(makefolder(inner.c_str()));
    folder.write("plain", "x");
    // An existing name is not enough: a plain file in that place must give false, as nothing could
    // be stored below it.
    EXPECT_FALSE(makefolder((folder.path() / "plain").string().c_str()));
}

} // namespace
