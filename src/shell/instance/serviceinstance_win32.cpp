// The service's data folder, and whether the service runs, with its process
// id, as the service host reports it, for the data folder in use.
#include "shell/instance/serviceinstance_win32.h"

#include <windows.h>

#include <vector>

#include "shell/instance/instanceobjects_win32.h"
#include "shell/service/servicehost.h"

namespace {

std::string comparable(const std::string& folder)
{
    std::string text;
    for (char c : folder)
        text += c == '/' ? '\\' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    while (!text.empty() && text.back() == '\\')
        text.pop_back();
    return text;
}

} // namespace

bool samefolder(const std::string& folder, const std::string& other)
{
    return !folder.empty() && comparable(folder) == comparable(other);
}

std::wstring servicedatafolder()
{
    std::vector<wchar_t> buffer(32768);
    DWORD length = GetEnvironmentVariableW(L"ProgramData", buffer.data(), static_cast<DWORD>(buffer.size()));
    std::wstring base = length > 0 && length < buffer.size() ? std::wstring(buffer.data(), length) : L"C:\\ProgramData";
    if (!base.empty() && base.back() == L'\\')
        base.pop_back();
    return base + L"\\Valtorin";
}

bool servicerunsfolder(uint32_t& pid)
{
    return samefolder(fulldatafolder(), utf8text(servicedatafolder()))
        && servicehost().serviceprocess(servicename, pid);
}
