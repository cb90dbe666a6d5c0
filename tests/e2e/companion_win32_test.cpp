// Ctrl-C typed in the console of a foreground run started through
// valtorin.com (Windows only): valtorin.exe has no console, so the companion
// alone gets the event, and turns it into the instance's orderly stop: the
// log says "stopping" and both end with 0. The test sends the event to a
// console of its own, which it shares with the companion, and ignores it
// itself.
#include <windows.h>

#include <filesystem>

#include "e2e/e2erun.h"

namespace {

namespace fs = std::filesystem;

using E2eCompanion = te2erun;

BOOL WINAPI ignorecontrol(DWORD)
{
    return TRUE;
}

TEST_F(E2eCompanion, CtrlCStopsAForegroundRunInOrder)
{
    // A console of the test's own, which the companion shares; the test
    // takes the event without ending.
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    ASSERT_TRUE(SetConsoleCtrlHandler(ignorecontrol, TRUE));
    const fs::path companion = folder / "valtorin.com";
    fs::copy_file(VALTORIN_COMPANION, companion);
    fs::copy_file(VALTORIN_BINARY, folder / "valtorin.exe");
    std::wstring commandline = L"\"" + companion.wstring() + L"\" --dry-run";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(companion.c_str(), commandline.data(), nullptr, nullptr, FALSE, 0, nullptr,
        folder.c_str(), &startup, &process));
    CloseHandle(process.hThread);
    EXPECT_TRUE(waitforlog("starting", 30));
    const bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    EXPECT_TRUE(sent) << GetLastError();
    const bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
    DWORD exitcode = 259;
    GetExitCodeProcess(process.hProcess, &exitcode);
    if (!ended)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    SetConsoleCtrlHandler(ignorecontrol, FALSE);
    ASSERT_TRUE(ended) << "the companion did not end at Ctrl-C";
    EXPECT_EQ(exitcode, 0u);
    EXPECT_EQ(count("stopping"), 1);
    EXPECT_TRUE(fs::exists(folder / "valtorin_drift.txt"));
}

} // namespace
