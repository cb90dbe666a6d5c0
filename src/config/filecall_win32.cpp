// The file calls on Windows. Every handle shares reading, writing and
// deleting, so that other programs may read, rename or remove a file the
// program holds open, as they could with a file opened per line. A lock is
// LockFileEx on the open handle, which the system drops when the process
// ends. A service's lock file has an access list of its own that no user is
// on: LockFileEx takes the lock through a read handle too, so a user who could
// read the file could hold it and keep the service from starting.
#include "config/filecall.h"

#include <windows.h>

#include <aclapi.h>

#include "config/accesslist_win32.h"

namespace {

constexpr DWORD shareall = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handleof(tfilehandle file)
{
    return reinterpret_cast<HANDLE>(file);
}

tfilehandle fromhandle(HANDLE handle)
{
    return handle == INVALID_HANDLE_VALUE ? nofile : reinterpret_cast<tfilehandle>(handle);
}

// The bytes written: all of them, or fewer when a write failed.
size_t writesome(HANDLE handle, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const size_t left = size - done;
        DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        const BOOL ok = WriteFile(handle, data + done, chunk, &written, nullptr);
        done += written;
        if (!ok || written == 0) {
            if (ok)
                SetLastError(ERROR_DISK_FULL);
            break;
        }
    }
    return done;
}

bool writeall(HANDLE handle, const char* data, size_t size)
{
    return writesome(handle, data, size) == size;
}

bool sameidentity(HANDLE first, HANDLE second)
{
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    if (!GetFileInformationByHandle(first, &a) || !GetFileInformationByHandle(second, &b))
        return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh
        && a.nFileIndexLow == b.nFileIndexLow;
}

// A reader that has the file open without sharing deletion keeps it from
// being replaced for a moment: a few tries before giving up. For the status
// file only; the log never waits.
bool replacewithretries(const char* from, const char* to)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING))
            return true;
        Sleep(5);
    }
    return false;
}

} // namespace

const char pathseparator = '\\';

bool isabsolutepath(std::string_view path)
{
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))
        && path[1] == ':' && separator(path[2]);
    bool unc = path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
    return drive || unc;
}

bool makefolder(const char* name)
{
    CreateDirectoryA(name, nullptr);
    DWORD attributes = GetFileAttributesA(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

tfilehandle fileopenappend(const char* name)
{
    return fromhandle(CreateFileA(
        name, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, shareall, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

size_t systemfilewrite(tfilehandle file, const char* data, size_t size)
{
    return writesome(handleof(file), data, size);
}

tfilewriter filewriter = systemfilewrite;

size_t filewrite(tfilehandle file, const char* data, size_t size)
{
    return filewriter(file, data, size);
}

int32_t filelasterror()
{
    return static_cast<int32_t>(GetLastError());
}

int64_t filesize(tfilehandle file)
{
    LARGE_INTEGER size{};
    return GetFileSizeEx(handleof(file), &size) ? static_cast<int64_t>(size.QuadPart) : 0;
}

// A file removed while open stays until its last handle closes, and may
// still be found by its name meanwhile.
bool deletepending(HANDLE handle)
{
    FILE_STANDARD_INFO info{};
    return GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info) && info.DeletePending;
}

bool fileisnamed(tfilehandle file, const char* name)
{
    if (deletepending(handleof(file)))
        return false;
    HANDLE named
        = CreateFileA(name, FILE_READ_ATTRIBUTES, shareall, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE)
        return false;
    bool same = sameidentity(handleof(file), named);
    CloseHandle(named);
    return same;
}

void fileclose(tfilehandle file)
{
    CloseHandle(handleof(file));
}

bool filerewrite(tfilehandle file, const std::string& text)
{
    LARGE_INTEGER start{};
    return SetFilePointerEx(handleof(file), start, nullptr, FILE_BEGIN) && SetEndOfFile(handleof(file))
        && writeall(handleof(file), text.data(), text.size());
}

// One try: a reader that holds either file without sharing deletion makes
// it fail at once, and the log tries again later.
tfilemove filemove(const char* from, const char* to)
{
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING))
        return tfilemove::moved;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? tfilemove::missing : tfilemove::refused;
}

bool fileremove(const char* name)
{
    return DeleteFileA(name) != 0;
}

// A file open in another process cannot be replaced, even when that process
// shares deletion: after a few tries the old file is left for the next write.
twholewrite writewholefile(const char* name, const std::string& text)
{
    std::string temporary = std::string(name) + ".tmp";
    HANDLE handle = CreateFileA(
        temporary.c_str(), GENERIC_WRITE, shareall, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return twholewrite::failed;
    bool written = writeall(handle, text.data(), text.size());
    if (!CloseHandle(handle) || !written) {
        DeleteFileA(temporary.c_str());
        return twholewrite::failed;
    }
    if (replacewithretries(temporary.c_str(), name))
        return twholewrite::written;
    DWORD error = GetLastError();
    DeleteFileA(temporary.c_str());
    // A folder of that name is refused alike, and is no reader's.
    DWORD attributes = GetFileAttributesA(name);
    bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    bool held = !folder && (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION);
    return held ? twholewrite::held : twholewrite::failed;
}

bool readwholefile(const char* name, std::string& text, size_t limit)
{
    HANDLE handle = CreateFileA(name, GENERIC_READ, shareall, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    text.clear();
    char buffer[4096];
    while (text.size() < limit) {
        DWORD got = 0;
        if (!ReadFile(handle, buffer, sizeof buffer, &got, nullptr) || got == 0)
            break;
        text.append(buffer, got);
    }
    CloseHandle(handle);
    if (text.size() > limit)
        text.resize(limit);
    return true;
}

namespace {

// A service's lock file: made with the service's own list, and an older one
// (inheriting the folder's read access for Users) given it; a handle that a
// user opened before stays, and the install removes such a file. Invalid
// when it cannot be opened with the right to change its list.
HANDLE openservicelock(const char* name, DWORD share, const std::wstring& service)
{
    const std::vector<std::wstring> owners{service};
    tdescriptor descriptor(lockfilesddl(owners));
    HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC, share,
        descriptor.attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE || GetLastError() != ERROR_ALREADY_EXISTS)
        return handle;
    PSECURITY_DESCRIPTOR current = nullptr;
    bool ours = GetSecurityInfo(
                    handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr, &current)
            == ERROR_SUCCESS
        && onlyowners(current, owners);
    if (current != nullptr)
        LocalFree(current);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!ours && descriptor.get() != nullptr
        && GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted))
        SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
            nullptr, nullptr, dacl, nullptr);
    return handle;
}

} // namespace

// The instance's own lock (create) shares no deletion, so that the file
// cannot be deleted from under it; the lock lies on one byte far beyond the
// file's end, so that others may still read the process id the file holds.
tlockresult filelock(const char* name, bool create, tfilehandle& file)
{
    const DWORD share = create ? FILE_SHARE_READ | FILE_SHARE_WRITE : shareall;
    const std::wstring service = create ? serviceidentity() : std::wstring();
    HANDLE handle = !service.empty() ? openservicelock(name, share, service) : INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE)
        handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, share, nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
            FILE_ATTRIBUTE_NORMAL, nullptr);
    // A lock file that is there but read-only still takes a lock.
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND)
        handle = CreateFileA(name, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return tlockresult::failed;
    OVERLAPPED beyond{};
    beyond.OffsetHigh = 1;
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &beyond)) {
        bool busy = GetLastError() == ERROR_LOCK_VIOLATION;
        CloseHandle(handle);
        return busy ? tlockresult::busy : tlockresult::failed;
    }
    file = reinterpret_cast<tfilehandle>(handle);
    return tlockresult::taken;
}
