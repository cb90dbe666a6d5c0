// valtorin.com, the console companion of valtorin.exe. cmd and PowerShell
// take a .com before an .exe of the same name, and wait for a console
// program where they do not wait for a windowless one: so `valtorin status`
// typed in a shell runs this program, which runs valtorin.exe beside it with
// the same arguments (the command line's rest, as typed), hands it its own
// standard handles, so the output reaches the same console or pipe, and
// ends with its exit code, which %ERRORLEVEL% and $LASTEXITCODE then show.
// valtorin.exe has no console, so Ctrl-C, Ctrl-Break and the console's
// closing reach this program alone: it turns them into the instance's
// orderly stop (an inherited event, companionstop_win32.h) and waits for its
// exit code. The instance runs in a job that ends it when this program ends,
// so that an instance is never left running, setting the clock, once the
// console that started it has gone.
#include <windows.h>

#include <string>

#include "shell/process/companionstop_win32.h"
#include "shell/process/dllsearch.h"

namespace {

// How long the console's closing, a logoff or a shutdown waits for the
// orderly stop; the system ends this program soon after anyway.
constexpr DWORD closewait = 4000;

HANDLE stopevent = nullptr;
HANDLE instance = nullptr;

// The full name of this program with its extension replaced by ".exe".
bool companionprogram(std::wstring& program)
{
    std::wstring buffer(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size())
        return false;
    buffer.resize(length);
    size_t dot = buffer.rfind(L'.');
    if (dot == std::wstring::npos || buffer.find(L'\\', dot) != std::wstring::npos)
        return false;
    program = buffer.substr(0, dot) + L".exe";
    return true;
}

// The command line after the program's own name, by the rule the C runtime
// reads argv[0] with: up to the closing quote when it begins with one,
// otherwise up to the first blank or tab.
std::wstring arguments()
{
    const wchar_t* line = GetCommandLineW();
    if (*line == L'"') {
        ++line;
        while (*line != L'\0' && *line != L'"')
            ++line;
        if (*line == L'"')
            ++line;
    } else {
        while (*line != L'\0' && *line != L' ' && *line != L'\t')
            ++line;
    }
    return line;
}

void say(const char* text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(lstrlenA(text)), &written, nullptr);
}

// Every console event asks the instance to stop; this program goes on
// waiting for its exit code, except where the system ends it after the
// handler returns (the console's closing, logoff, shutdown).
BOOL WINAPI onconsolecontrol(DWORD kind)
{
    SetEvent(stopevent);
    if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT && instance != nullptr)
        WaitForSingleObject(instance, closewait);
    return TRUE;
}

// A job that ends the instance when this program's last handle to it goes:
// at this program's end, however it ends. Null where jobs cannot be had.
HANDLE makejob()
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job != nullptr && !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        job = nullptr;
    }
    return job;
}

} // namespace

int main()
{
    restrictdllsearch();
    std::wstring program;
    if (!companionprogram(program)) {
        say("valtorin: cannot find valtorin.exe beside valtorin.com\r\n");
        return 1;
    }
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    stopevent = CreateEventW(&inherited, TRUE, FALSE, nullptr);
    if (stopevent != nullptr)
        SetEnvironmentVariableW(companionstopvariable,
            std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(stopevent))).c_str());
    // Ctrl-C may have been turned off for this process by whoever started it.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(onconsolecontrol, TRUE);
    std::wstring commandline = L"\"" + program + L"\"" + arguments();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandline.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
            &startup, &process)) {
        say("valtorin: cannot start valtorin.exe\r\n");
        return 1;
    }
    // Without a job (Windows 7 inside another job) the orderly stop still works.
    HANDLE job = makejob();
    if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
        CloseHandle(job);
        job = nullptr;
    }
    instance = process.hProcess;
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitcode = 1;
    GetExitCodeProcess(process.hProcess, &exitcode);
    if (job != nullptr)
        CloseHandle(job);
    return static_cast<int>(exitcode);
}
