// The program under test as a Windows child process.
#include "e2e/process.h"

#include <cstdlib>

#include <windows.h>

const double offsettolerance = 0.01;
const double residualtolerance = 0.006;
const bool windowsbuild = true;
const double floodstart = 8;
const double floodlength = 14;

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

// A file the child inherits as a standard handle; none for no name.
HANDLE inheritable(const std::string& name)
{
    if (name.empty())
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

void setchildenvironment(const std::string& name, const std::string& value)
{
    SetEnvironmentVariableA(name.c_str(), value.c_str());
}

bool startchild(const std::string& program, const std::vector<std::string>& args, tchild& child,
    const std::string& outfile, const std::string& errfile)
{
    std::string commandline = quoted(program);
    for (const std::string& arg : args) {
        commandline += ' ';
        commandline += quoted(arg);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    HANDLE out = inheritable(outfile), err = inheritable(errfile);
    const bool redirected = out != INVALID_HANDLE_VALUE || err != INVALID_HANDLE_VALUE;
    if (redirected) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out;
        startup.hStdError = err;
    }
    PROCESS_INFORMATION info{};
    BOOL started = CreateProcessA(
        program.c_str(), commandline.data(), nullptr, nullptr, redirected, 0, nullptr, nullptr, &startup, &info);
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE)
        CloseHandle(err);
    if (!started)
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

std::string blackholenameserver()
{
    const char* address = std::getenv("VALTORIN_BLACKHOLE_NAMESERVER");
    return address == nullptr ? "" : address;
}

// A Windows program resolves names through the host's resolver of the
// process that Wine runs it in, so its ctest entries run the whole test
// program in a mount namespace with the resolv.conf the test needs (and a
// hosts file of its own, named in VALTORIN_LOOPBACK_HOSTS, where the case
// rewrites one) and say so through VALTORIN_LOOPBACK_RESOLVER: "1" for one
// naming only 127.0.0.1, "blackhole" for one naming blackholenameserver();
// the child inherits them.
std::string loopbackhostsfile(const std::string&)
{
    const char* hosts = std::getenv("VALTORIN_LOOPBACK_HOSTS");
    return hosts != nullptr ? hosts : "";
}

bool startwithloopbackresolver(const std::string& program, const std::vector<std::string>& args, const std::string&,
    tchild& child, std::string& reason, const std::string& resolvconf)
{
    const char* arranged = std::getenv("VALTORIN_LOOPBACK_RESOLVER");
    const std::string wanted = resolvconf == loopbackresolvconf ? "1" : "blackhole";
    if (arranged == nullptr || arranged != wanted) {
        reason = "no loopback-only resolver of this kind here: the ctest entries ending in .LoopbackResolver and "
                 ".BlackholeResolver arrange them";
        return false;
    }
    return startchild(program, args, child);
}

bool makefifo(const std::string&)
{
    return false;
}
