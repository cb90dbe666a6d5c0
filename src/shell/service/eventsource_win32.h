// The event source "Valtorin" of the Application log in the registry: the
// program as its message file (the message table is built into it) and the
// three event types it writes.
#pragma once

#include <string>

// The registry key of the source, under HKEY_LOCAL_MACHINE.
inline constexpr const wchar_t* eventsourcekey
    = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Valtorin";

// Registers program as the source's message file; false when refused.
bool registereventsource(const std::wstring& program);

// Removes the source; true also when there was none.
bool removeeventsource();
