// The console on Windows. A program of the GUI subsystem starts without a
// console; its standard handles are set only when the parent redirected
// them (a pipe or a file). Otherwise the text goes to the parent's console,
// attached once, through CONOUT$. With neither, the text is dropped.
#include "config/console.h"

#include <string>

#include <windows.h>

namespace {

struct tconsolestate {
    bool attachtried = false;
    HANDLE console = INVALID_HANDLE_VALUE;
};

tconsolestate state;

HANDLE parentconsole()
{
    if (!state.attachtried) {
        state.attachtried = true;
        if (AttachConsole(ATTACH_PARENT_PROCESS))
            state.console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                nullptr, OPEN_EXISTING, 0, nullptr);
    }
    return state.console;
}

void writeto(DWORD which, std::string_view text)
{
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        handle = parentconsole();
    if (handle == INVALID_HANDLE_VALUE)
        return;
    std::string lines;
    for (char c : text) {
        if (c == '\n')
            lines += '\r';
        lines += c;
    }
    DWORD written = 0;
    WriteFile(handle, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
}

} // namespace

void consoleout(std::string_view text)
{
    writeto(STD_OUTPUT_HANDLE, text);
}

void consoleerr(std::string_view text)
{
    writeto(STD_ERROR_HANDLE, text);
}
