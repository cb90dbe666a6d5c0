// The program under test as a Windows child process.
#include "e2e/process.h"

#include <windows.h>

const double offsettolerance = 0.01;
const double residualtolerance = 0.006;

namespace {

// One argument quoted for the command line, as the C runtime splits it.
std::string quoted(const std::string& arg)
{
    std::string text = "\"";
    for (char c : arg) {
        if (c == '"')
            text += '\\';
        text += c;
    }
    text += '"';
    return text;
}

} // namespace

bool startchild(const std::string& program, const std::vector<std::string>& args, tchild& child)
{
    std::string commandline = quoted(program);
    for (const std::string& arg : args) {
        commandline += ' ';
        commandline += quoted(arg);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(
            program.c_str(), commandline.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return false;
    CloseHandle(info.hThread);
    child = tchild{reinterpret_cast<int64_t>(info.hProcess)};
    return true;
}

bool waitchild(tchild& child, double seconds)
{
    if (child.ended)
        return true;
    HANDLE process = reinterpret_cast<HANDLE>(child.id);
    if (WaitForSingleObject(process, static_cast<DWORD>(seconds * 1000)) != WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    child.ended = true;
    child.exitcode = static_cast<int32_t>(code);
    return true;
}

void killchild(tchild& child)
{
    if (child.id == 0 || child.ended)
        return;
    TerminateProcess(reinterpret_cast<HANDLE>(child.id), 1);
    waitchild(child, 30);
}

bool startwithloopbackresolver(
    const std::string&, const std::vector<std::string>&, const std::string&, tchild&, std::string& reason)
{
    reason = "a loopback-only resolver cannot be arranged for a Windows program";
    return false;
}
