// The machine's clock on Windows: the kernel32 counters, the system clock and
// its setting, the clock interrupt's adjustment (reported only by NT 5 and
// later) and its setting, the precise readings of the system clock and of
// the time since start where the system has them, the local time, the
// process and thread priority, and the counts of time since start with and
// without the time the machine slept.
#include "clock/platformclock.h"

#include <windows.h>

#include "base/systemerror.h"

namespace {

tclockfields tofields(const SYSTEMTIME& st)
{
    tclockfields f;
    f.year = st.wYear;
    f.month = st.wMonth;
    f.dayofweek = st.wDayOfWeek;
    f.day = st.wDay;
    f.hour = st.wHour;
    f.minute = st.wMinute;
    f.second = st.wSecond;
    f.milliseconds = st.wMilliseconds;
    return f;
}

uint64_t largetouint64(const LARGE_INTEGER& value)
{
    return static_cast<uint64_t>(value.u.LowPart)
        | static_cast<uint64_t>(static_cast<uint32_t>(value.u.HighPart)) << 32;
}

static_assert(sizeof(OSVERSIONINFOA) == 148, "the version record GetVersionExA expects");

OSVERSIONINFOA windowsversion()
{
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExA(&version))
        version = OSVERSIONINFOA{};
#pragma GCC diagnostic pop
    return version;
}

// Windows Vista and 7 lose an adjustment that differs from the increment by
// fewer than 16 units.
bool losessmalladjustments()
{
    const OSVERSIONINFOA version = windowsversion();
    return version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion == 6 && version.dwMinorVersion <= 1;
}

bool isnt5orlater()
{
    const OSVERSIONINFOA version = windowsversion();
    return version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion >= 5;
}

// A function of a system module, or none where the system lacks it. The cast
// goes through void (*)(), which converts to any function type.
template <typename tfunction>
tfunction loadfunction(const char* module, const char* name)
{
    HMODULE handle = GetModuleHandleA(module);
    FARPROC address = handle != nullptr ? GetProcAddress(handle, name) : nullptr;
    return reinterpret_cast<tfunction>(reinterpret_cast<void (*)()>(address));
}

// The counts that tell a sleep of the machine from a process held up, looked
// up at run time since older systems lack them: QueryUnbiasedInterruptTime
// (Windows 7 on) leaves the time asleep out; QueryInterruptTime (Windows 10
// on, exported by kernelbase) or else GetTickCount64 (Vista on) keeps it in.
struct tuptimecalls {
    BOOL(WINAPI* unbiased)(PULONGLONG) = nullptr;
    VOID(WINAPI* interrupt)(PULONGLONG) = nullptr;
    ULONGLONG(WINAPI* tickcount64)() = nullptr;
};

tuptimecalls loaduptimecalls()
{
    tuptimecalls calls;
    calls.unbiased = loadfunction<decltype(calls.unbiased)>("kernel32.dll", "QueryUnbiasedInterruptTime");
    calls.interrupt = loadfunction<decltype(calls.interrupt)>("kernel32.dll", "QueryInterruptTime");
    if (calls.interrupt == nullptr)
        calls.interrupt = loadfunction<decltype(calls.interrupt)>("kernelbase.dll", "QueryInterruptTime");
    calls.tickcount64 = loadfunction<decltype(calls.tickcount64)>("kernel32.dll", "GetTickCount64");
    return calls;
}

// The precise calls, looked up at run time like the counts above:
// GetSystemTimePreciseAsFileTime (Windows 8 on), QueryInterruptTimePrecise
// (Windows 10 on, exported by kernelbase), and the 64-bit adjustment calls
// (Windows 10 on), whose finer units the program keeps to themselves.
struct tprecisecalls {
    VOID(WINAPI* systemtime)(LPFILETIME) = nullptr;
    VOID(WINAPI* interrupttime)(PULONGLONG) = nullptr;
    BOOL(WINAPI* getadjustment)(PULONGLONG, PULONGLONG, PBOOL) = nullptr;
    BOOL(WINAPI* setadjustment)(ULONGLONG, BOOL) = nullptr;
};

template <typename tfunction>
tfunction loadeither(const char* name)
{
    tfunction f = loadfunction<tfunction>("kernel32.dll", name);
    return f != nullptr ? f : loadfunction<tfunction>("kernelbase.dll", name);
}

tprecisecalls loadprecisecalls()
{
    tprecisecalls calls;
    calls.systemtime = loadeither<decltype(calls.systemtime)>("GetSystemTimePreciseAsFileTime");
    calls.interrupttime = loadeither<decltype(calls.interrupttime)>("QueryInterruptTimePrecise");
    calls.getadjustment = loadeither<decltype(calls.getadjustment)>("GetSystemTimeAdjustmentPrecise");
    calls.setadjustment = loadeither<decltype(calls.setadjustment)>("SetSystemTimeAdjustmentPrecise");
    if (calls.getadjustment == nullptr || calls.setadjustment == nullptr)
        calls.getadjustment = nullptr, calls.setadjustment = nullptr;
    return calls;
}

const tprecisecalls& precisecalls()
{
    static const tprecisecalls calls = loadprecisecalls();
    return calls;
}

// Setting the adjustment, unlike setting the time, needs the right to change
// the time switched on in the process's token first.
void enabletimeprivilege()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueA(nullptr, "SeSystemtimePrivilege", &privileges.Privileges[0].Luid))
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    CloseHandle(token);
}

class twin32clock final : public tplatformclock {
public:
    uint32_t tickcount() override { return GetTickCount(); }

    uint64_t performancefrequency() override
    {
        LARGE_INTEGER value{};
        return QueryPerformanceFrequency(&value) ? largetouint64(value) : 0;
    }

    uint64_t performancecounter() override
    {
        LARGE_INTEGER value{};
        QueryPerformanceCounter(&value);
        return largetouint64(value);
    }

    tclockfields systemtime() override
    {
        SYSTEMTIME st{};
        GetSystemTime(&st);
        return tofields(st);
    }

    uint64_t systemfiletime() override
    {
        FILETIME ft{};
        GetSystemTimeAsFileTime(&ft);
        return static_cast<uint64_t>(ft.dwLowDateTime) | static_cast<uint64_t>(ft.dwHighDateTime) << 32;
    }

    // A count that FileTimeToSystemTime refuses (out of range) sets nothing;
    // SetSystemTime fails without the right to change the time.
    bool setsystemfiletime(uint64_t filetime, std::string& reason) override
    {
        FILETIME ft{};
        ft.dwLowDateTime = static_cast<DWORD>(filetime);
        ft.dwHighDateTime = static_cast<DWORD>(filetime >> 32);
        SYSTEMTIME st{};
        if (FileTimeToSystemTime(&ft, &st) && SetSystemTime(&st))
            return true;
        reason = systemerrortext(static_cast<int32_t>(GetLastError()));
        return false;
    }

    bool precisesystemfiletime(uint64_t& filetime) override
    {
        if (precisecalls().systemtime == nullptr)
            return false;
        FILETIME ft{};
        precisecalls().systemtime(&ft);
        filetime = static_cast<uint64_t>(ft.dwLowDateTime) | static_cast<uint64_t>(ft.dwHighDateTime) << 32;
        return true;
    }

    bool preciseinterrupttime(uint64_t& units) override
    {
        if (precisecalls().interrupttime == nullptr)
            return false;
        ULONGLONG value = 0;
        precisecalls().interrupttime(&value);
        units = value;
        return true;
    }

    bool timeadjustment(ttimeadjustment& a) override
    {
        BOOL disabled = FALSE;
        if (precisecalls().getadjustment != nullptr) {
            ULONGLONG adjustment = 0, increment = 0;
            if (!precisecalls().getadjustment(&adjustment, &increment, &disabled))
                return false;
            a = {adjustment, increment, disabled != FALSE};
            return true;
        }
        DWORD adjustment = 0, increment = 0;
        if (!isnt5orlater() || !GetSystemTimeAdjustment(&adjustment, &increment, &disabled))
            return false;
        a = {adjustment, increment, disabled != FALSE};
        return true;
    }

    // The precise calls' units are not documented: their increment against
    // the legacy call's (in 100 ns) tells them.
    std::string adjustmentunits() override
    {
        ULONGLONG adjustment = 0, precise = 0;
        DWORD legacyadjustment = 0, legacy = 0;
        BOOL disabled = FALSE;
        if (precisecalls().getadjustment == nullptr || !precisecalls().getadjustment(&adjustment, &precise, &disabled)
            || !GetSystemTimeAdjustment(&legacyadjustment, &legacy, &disabled) || legacy == 0)
            return {};
        return "increment " + std::to_string(precise) + " by GetSystemTimeAdjustmentPrecise, " + std::to_string(legacy)
            + " (100 ns) by GetSystemTimeAdjustment: " + std::to_string(precise / legacy) + " units per 100 ns";
    }

    timefloat keptfrequency(timefloat rate) override
    {
        ttimeadjustment a;
        if (!timeadjustment(a) || a.increment == 0)
            return rate;
        return adjustmentrate(rate, a.increment, losessmalladjustments() ? 16 : 1);
    }

    bool settimeadjustment(const ttimeadjustment& a, std::string& reason) override
    {
        enabletimeprivilege();
        BOOL disabled = a.disabled ? TRUE : FALSE;
        BOOL ok = precisecalls().setadjustment != nullptr
            ? precisecalls().setadjustment(a.adjustment, disabled)
            : SetSystemTimeAdjustment(static_cast<DWORD>(a.adjustment), disabled);
        if (ok)
            return true;
        reason = systemerrortext(static_cast<int32_t>(GetLastError()));
        return false;
    }

    uint64_t settingunits() override { return 10000; }

    tclockfields localtime() override
    {
        SYSTEMTIME st{};
        GetLocalTime(&st);
        return tofields(st);
    }

    uint32_t getpriorityclass() override { return GetPriorityClass(GetCurrentProcess()); }

    // Without the right to raise it, Windows gives the high class in place
    // of the real-time one and reports success; reading back tells.
    bool setpriorityclass(uint32_t priorityclass) override
    {
        return SetPriorityClass(GetCurrentProcess(), priorityclass)
            && GetPriorityClass(GetCurrentProcess()) == priorityclass;
    }

    int32_t getthreadpriority() override { return GetThreadPriority(GetCurrentThread()); }

    bool setthreadpriority(int32_t priority) override { return SetThreadPriority(GetCurrentThread(), priority); }

    bool uptimes(int64_t& withsuspend, int64_t& withoutsuspend) override
    {
        static const tuptimecalls calls = loaduptimecalls();
        ULONGLONG awake = 0;
        if (calls.unbiased == nullptr || (calls.interrupt == nullptr && calls.tickcount64 == nullptr)
            || !calls.unbiased(&awake))
            return false;
        ULONGLONG total = 0;
        if (calls.interrupt != nullptr)
            calls.interrupt(&total);
        else
            total = calls.tickcount64() * 10000;
        withsuspend = static_cast<int64_t>(total / 10000);
        withoutsuspend = static_cast<int64_t>(awake / 10000);
        return true;
    }
};

constinit twin32clock realclock;

} // namespace

tplatformclock& realplatformclock()
{
    return realclock;
}
