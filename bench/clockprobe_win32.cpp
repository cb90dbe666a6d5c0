// The clock probe's clocks on Windows: the performance counter as the
// reference, GetSystemTimePreciseAsFileTime (looked up at run time; Windows 8
// and later) or else GetSystemTimeAsFileTime as the system clock, and the
// coarse clocks the program depends on: GetSystemTimeAsFileTime, GetTickCount
// and timeGetTime. The facts include GetSystemTimeAdjustment's three values.
#include "clockprobe.h"

#include <cstdint>

#include "clock/platformclock.h"

#include <windows.h>

#include <mmsystem.h>

namespace {

using tprecisefiletime = VOID(WINAPI*)(LPFILETIME);

// Looks the function up on the first call and keeps the pointer for later ones. The result is null
// where kernel32.dll does not export it, so callers test it before precise() may run.
tprecisefiletime precisefiletime()
{
    static tprecisefiletime function = [] {
        HMODULE kernel = GetModuleHandleA("kernel32.dll");
        // The step through void* keeps GCC from warning about a cast between unlike function
        // types.
        return kernel ? reinterpret_cast<tprecisefiletime>(
                   reinterpret_cast<void*>(GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime")))
                      : nullptr;
    }();
    return function;
}

timefloat filetimeunix(const FILETIME& ft)
{
    uint64_t units = static_cast<uint64_t>(ft.dwLowDateTime) | static_cast<uint64_t>(ft.dwHighDateTime) << 32;
    // FILETIME counts 100-ns units from 1601, and the subtraction moves the origin to 1970:
    // 116444736010000000 units leave 10000000, which is 1.0 s. The signed cast turns a time before
    // 1970 into a negative value instead of a huge one.
    return static_cast<timefloat>(static_cast<int64_t>(units - 116444736000000000ULL)) / 10000000;
}

timefloat qpc()
{
    // The frequency is fixed while the system runs, so one query serves every reading. Held as a
    // timefloat, it also keeps the division below from dropping the fraction.
    static timefloat frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<timefloat>(f.QuadPart);
    }();
    LARGE_INTEGER c{};
    QueryPerformanceCounter(&c);
    return static_cast<timefloat>(c.QuadPart) / frequency;
}

timefloat coarse()
{
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    return filetimeunix(ft);
}

timefloat precise()
{
    FILETIME ft{};
    // Calls the pointer unchecked: probeclocks() lists this reader only when the lookup succeeded.
    precisefiletime()(&ft);
    return filetimeunix(ft);
}

} // namespace

std::vector<tprobeclock> probeclocks()
{
    // The order matters, as clockprobe.cpp takes index 0 as the reference and index 1 as the
    // system clock. Without the precise function, the coarse clock moves up to index 1.
    std::vector<tprobeclock> clocks = {{"QueryPerformanceCounter", qpc}};
    if (precisefiletime())
        clocks.push_back({"GetSystemTimePreciseAsFileTime", precise, true});
    clocks.push_back({"GetSystemTimeAsFileTime", coarse, true}); // the system clock itself where alone
    // The 32-bit millisecond count wraps after about 49.7 days; a wrap during a run counts as one
    // backwards step.
    clocks.push_back({"GetTickCount", [] { return static_cast<timefloat>(GetTickCount()) / 1000; }});
    clocks.push_back({"timeGetTime", [] { return static_cast<timefloat>(timeGetTime()) / 1000; }});
    return clocks;
}

std::vector<std::string> platformfacts()
{
    std::vector<std::string> facts;
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    facts.push_back("QueryPerformanceFrequency " + std::to_string(frequency.QuadPart) + " Hz");
    DWORD adjustment = 0, increment = 0;
    BOOL disabled = FALSE;
    if (GetSystemTimeAdjustment(&adjustment, &increment, &disabled))
        facts.push_back("GetSystemTimeAdjustment: lpTimeAdjustment " + std::to_string(adjustment) + " lpTimeIncrement "
            + std::to_string(increment) + " lpTimeAdjustmentDisabled " + (disabled ? "TRUE" : "FALSE")
            + " (100-ns units per clock interrupt)");
    else
        facts.push_back("GetSystemTimeAdjustment failed, error " + std::to_string(GetLastError()));
    facts.push_back(std::string("GetSystemTimePreciseAsFileTime ") + (precisefiletime() ? "present" : "absent"));
    // Only the return value matters here; the reading itself is dropped.
    uint64_t units = 0;
    facts.push_back(std::string("QueryInterruptTimePrecise ")
        + (realplatformclock().preciseinterrupttime(units) ? "present" : "absent"));
    ttimeadjustment adjustmentnow;
    if (realplatformclock().timeadjustment(adjustmentnow))
        facts.push_back("adjustment as the program reads it: " + std::to_string(adjustmentnow.adjustment) + " per "
            + std::to_string(adjustmentnow.increment) + (adjustmentnow.disabled ? ", disabled" : ", enabled"));
    OSVERSIONINFOA version{};
    // GetVersionExA fails unless the size is set before the call.
    version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // From Windows 8.1 on, a program without a matching manifest is told 6.2 here, whatever the
    // real version.
    if (GetVersionExA(&version))
#pragma GCC diagnostic pop
        facts.push_back("Windows version " + std::to_string(version.dwMajorVersion) + "."
            + std::to_string(version.dwMinorVersion) + " build " + std::to_string(version.dwBuildNumber));
    return facts;
}
