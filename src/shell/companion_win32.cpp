// valtorin.com, the console companion of valtorin.exe. cmd and PowerShell
// take a .com before an .exe of the same name, and wait for a console
// program where they do not wait for a windowless one: so `valtorin status`
// typed in a shell runs this program, which runs valtorin.exe beside it with
// the same arguments (the command line's rest, as typed), hands it its own
// standard handles, so the output reaches the same console or pipe, and
// ends with its exit code, which %ERRORLEVEL% and $LASTEXITCODE then show.
#include <windows.h>

#include <string>

#include "shell/dllsearch.h"

namespace {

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

} // namespace

int main()
{
    restrictdllsearch();
    std::wstring program;
    if (!companionprogram(program)) {
        say("valtorin: cannot find valtorin.exe beside valtorin.com\r\n");
        return 1;
    }
    std::wstring commandline = L"\"" + program + L"\"" + arguments();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(
            program.c_str(), commandline.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        say("valtorin: cannot start valtorin.exe\r\n");
        return 1;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitcode = 1;
    GetExitCodeProcess(process.hProcess, &exitcode);
    CloseHandle(process.hProcess);
    return static_cast<int>(exitcode);
}
