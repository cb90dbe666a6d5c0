// Whole-file replacement on Windows: WriteFile, FlushFileBuffers, then
// MoveFileEx with MOVEFILE_WRITE_THROUGH, which returns only once the move
// is on the disk.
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

} // namespace

bool replacefilewhole(const std::string& name, std::string_view text, std::string& error)
{
    const std::string temporary = name + ".tmp";
    if (writeflushed(temporary, text)
        && MoveFileExA(temporary.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
        return true;
    error = "system error " + std::to_string(GetLastError());
    DeleteFileA(temporary.c_str());
    return false;
}
