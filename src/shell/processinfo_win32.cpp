// The process and platform on Windows; a usage error is also written to
// output.txt, the file in which install and uninstall report.
#include "shell/processinfo.h"

#include <fstream>

#include <windows.h>

#include "shell/installer.h"

uint32_t processid()
{
    return GetCurrentProcessId();
}

std::string platformname()
{
    return "Windows x86-64";
}

void keepusageerror(const std::string& text)
{
    std::ofstream report(outputfilename, std::ios::binary | std::ios::trunc);
    for (char c : text) {
        if (c == '\n')
            report << '\r';
        report << c;
    }
}
