// The source's registry key and its two values.
#include "shell/service/eventsource_win32.h"

#include <windows.h>

// Creates or opens the source's key with the right to set values alone, then writes both values,
// so registering again overwrites them; removal deletes the whole key.
bool registereventsource(const std::wstring& program)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, eventsourcekey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    // The size is in bytes and counts the terminating null: 10 characters give (10 + 1) * 2 = 22.
    bool done
        = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
              static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)))
            == ERROR_SUCCESS
        && RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types)
            == ERROR_SUCCESS;
    RegCloseKey(key);
    return done;
}

bool removeeventsource()
{
    // The values go with the key, but a key that has subkeys is not deleted.
    LSTATUS status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, eventsourcekey);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}
