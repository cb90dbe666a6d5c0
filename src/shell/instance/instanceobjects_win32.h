// The names of the named events through which `valtorin stop` and `valtorin
// resync` reach an instance that runs in the foreground: one pair per data
// folder, in the session's own namespace, named by a hash of the folder's
// full path (letter case and "/" against "\" aside), so that every process
// that looks at one folder finds the same pair; and the access list they
// are made with.
#pragma once

#include <cstdint>
#include <string>

#include "config/datafolder.h"
#include "shell/process/programdir.h"
#include "shell/process/widetext_win32.h"

// The data folder as a full path: the program's folder when nothing named another.
inline std::string fulldatafolder()
{
    if (!datafolder().empty())
        return datafolder();
    std::string filename;
    return programfilename(filename) ? programfolder(filename, '\\') : std::string();
}

// "resync" or "stop" for the instance of the data folder folder.
inline std::wstring instanceobjectname(std::string folder, const char* request)
{
    uint64_t hash = 14695981039346656037ull;
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
        folder += '\\';
    for (char c : folder) {
        char same = c == '/' ? '\\' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        hash = (hash ^ static_cast<unsigned char>(same)) * 1099511628211ull;
    }
    static const char digits[] = "0123456789abcdef";
    std::string name = "Local\\Valtorin-";
    for (int shift = 60; shift >= 0; shift -= 4)
        name += digits[(hash >> shift) & 15];
    return widetext(name + "-" + request);
}

// "resync" or "stop" for the instance of the data folder in use.
inline std::wstring instanceobjectname(const char* request)
{
    return instanceobjectname(fulldatafolder(), request);
}

// The access list of the two events, in SDDL: the user who runs the
// instance, Administrators and SYSTEM may use them; nobody else may open
// them, so another user can neither set them nor wait on them.
inline std::wstring requesteventsddl(const std::wstring& usersid)
{
    return L"D:P(A;;GA;;;" + usersid + L")(A;;GA;;;BA)(A;;GA;;;SY)";
}
