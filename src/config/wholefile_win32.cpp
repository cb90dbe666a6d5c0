// Whole-file replacement on Windows: WriteFile, FlushFileBuffers, then
// MoveFileEx with MOVEFILE_WRITE_THROUGH, which returns only once the move
// is on the disk, tried again for a moment while another program holds the
// old file.
#include "config/wholefile.h"

#include <windows.h>

namespace {

bool writeflushed(const std::string& name, std::string_view text)
{
    HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    bool done = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0
        && written == text.size() && FlushFileBuffers(file) != 0;
    const DWORD savederror = GetLastError();
    CloseHandle(file);
    SetLastError(savederror);
    return done;
}

// A virus scanner or a backup that holds the old file open keeps it from
// being replaced for a moment: a few tries before giving up, as for the
// status file.
bool movewithretries(const std::string& from, const std::string& to)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
            return true;
        Sleep(5);
    }
    return false;
}

} // namespace

bool replacefilewhole(const std::string& name, std::string_view text, std::string& error)
{
    const std::string temporary = name + ".tmp";
    if (writeflushed(temporary, text) && movewithretries(temporary, name))
        return true;
    error = "system error " + std::to_string(GetLastError());
    DeleteFileA(temporary.c_str());
    return false;
}
