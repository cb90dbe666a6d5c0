// Entropy sources on Windows: SystemFunction036 (RtlGenRandom) from
// advapi32, a fresh GUID, the performance and time-stamp counters, the system
// time, process and thread ids, the cursor position and the process's memory
// counters.
#include "nexio/entropy.h"

#include <intrin.h>
#include <objbase.h>
#include <psapi.h>
#include <windows.h>

#include <cstring>

namespace nexio {

namespace {

using tsystemfunction036 = BOOLEAN(WINAPI*)(PVOID buffer, ULONG length);

// Set by the one lookup of the random unit; called only after it.
tsystemfunction036 systemfunction036 = nullptr;

void put(uint8_t* record, int offset, const void* data, size_t length)
{
    std::memcpy(record + offset, data, length);
}

void put32(uint8_t* record, int offset, uint64_t value)
{
    uint32_t word = static_cast<uint32_t>(value);
    put(record, offset, &word, 4);
}

void callsystemfunction036(uint8_t* bytes)
{
    systemfunction036(bytes, 16);
}

// Eleven figures of the process's memory use and the memory left to it.
void putmemorycounters(uint8_t* record)
{
    PROCESS_MEMORY_COUNTERS process = {};
    process.cb = sizeof process;
    GetProcessMemoryInfo(GetCurrentProcess(), &process, sizeof process);
    MEMORYSTATUSEX memory = {};
    memory.dwLength = sizeof memory;
    GlobalMemoryStatusEx(&memory);
    const uint64_t figures[11]
        = {process.PageFaultCount, process.PeakWorkingSetSize, process.WorkingSetSize, process.QuotaPeakPagedPoolUsage,
            process.QuotaPagedPoolUsage, process.QuotaPeakNonPagedPoolUsage, process.QuotaNonPagedPoolUsage,
            process.PagefileUsage, process.PeakPagefileUsage, memory.ullAvailPhys, memory.ullAvailVirtual};
    for (int i = 0; i < 11; ++i)
        put32(record, 80 + 4 * i, figures[i]);
}

} // namespace

void readentropy(uint8_t* record)
{
    put32(record, 64, GetCurrentProcessId());
    put32(record, 68, GetCurrentThreadId());
    GUID guid;
    CoCreateGuid(&guid);
    put(record, 16, &guid, 16);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    put(record, 32, &counter, 8);
    uint64_t tsc = __rdtsc();
    put32(record, 40, tsc >> 32);
    put32(record, 44, tsc);
    SYSTEMTIME now;
    GetSystemTime(&now);
    put(record, 48, &now, 16);
    POINT cursor = {};
    GetCursorPos(&cursor);
    put(record, 72, &cursor, 8);
    putmemorycounters(record);
}

tsystemrandom lookupsystemrandom()
{
    HMODULE advapi = LoadLibraryA("advapi32.dll");
    if (advapi)
        systemfunction036 = reinterpret_cast<tsystemfunction036>(
            reinterpret_cast<void*>(GetProcAddress(advapi, "SystemFunction036")));
    return systemfunction036 ? callsystemfunction036 : nullptr;
}

} // namespace nexio
