// The machine's clock on Windows: the kernel32 counters, the system clock and
// its setting, the tick adjustment (reported only by NT 5 and later), the
// local time, the process and thread priority, and the counts of time since
// start with and without the time the machine slept.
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

bool isnt5orlater()
{
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    BOOL ok = GetVersionExA(&version);
#pragma GCC diagnostic pop
    return ok && version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion >= 5;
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

    bool tickadjustment(uint32_t& adjustment) override
    {
        DWORD timeadjustment = 0, timeincrement = 0;
        BOOL disabled = FALSE;
        if (!isnt5orlater() || !GetSystemTimeAdjustment(&timeadjustment, &timeincrement, &disabled))
            return false;
        // lpTimeIncrement is the interrupt's period; lpTimeAdjustment is what
        // each interrupt adds to the clock, and means something only while
        // adjustment is enabled (lpTimeAdjustmentDisabled FALSE).
        adjustment = disabled ? timeincrement : timeadjustment;
        return true;
    }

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
        return SetPriorityClass(GetCurrentProcess(), priorityclass) && GetPriorityClass(GetCurrentProcess()) == priorityclass;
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
