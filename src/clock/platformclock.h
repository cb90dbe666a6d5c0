// The platform clock: every reading and setting of the machine's clocks that
// the program makes goes through one tplatformclock, so that the program can
// run on the real clock, on the dry-run clock (real counters, a simulated
// system clock that is never written to the machine) or, in tests, on a fully
// simulated clock. The active clock is chosen once at start.
#pragma once

#include <cstdint>
#include <string>

#include "base/timefloat.h"

// A calendar reading, laid out like a Windows SYSTEMTIME.
struct tclockfields {
    uint16_t year = 1601;
    uint16_t month = 1; // 1 to 12
    uint16_t dayofweek = 1; // 0 = Sunday
    uint16_t day = 1; // 1 to 31
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

// Priority values with the meanings (and numbers) of the Win32 constants.
inline constexpr uint32_t normalpriorityclass = 0x20;
inline constexpr uint32_t realtimepriorityclass = 0x100;
inline constexpr int32_t timecriticalpriority = 15;

// 100-ns units from 1601-01-01 (the FILETIME origin) to 1970-01-01.
inline constexpr uint64_t unixepochfiletime = 116444736000000000ULL;

// The clock interrupt as GetSystemTimeAdjustment reports it: every increment
// of time that passes (the interrupt's period, which the tick counter counts)
// adds adjustment to the system clock, unless adjusting is disabled and the
// system keeps the clock itself. Both in the same units (100 ns, or finer
// where the system has the precise calls); only their ratio is a rate.
struct ttimeadjustment {
    uint64_t adjustment = 0;
    uint64_t increment = 0;
    bool disabled = true;
    bool operator==(const ttimeadjustment&) const = default;
};

class tplatformclock {
public:
    virtual ~tplatformclock() = default;

    // Milliseconds since the machine started, wrapping at 2^32.
    virtual uint32_t tickcount() = 0;
    // Counts per second of the performance counter; 0 if there is none.
    virtual uint64_t performancefrequency() = 0;
    // The performance counter.
    virtual uint64_t performancecounter() = 0;
    // The system clock in UTC fields, to the millisecond.
    virtual tclockfields systemtime() = 0;
    // The system clock in 100-ns units since 1601-01-01 UTC.
    virtual uint64_t systemfiletime() = 0;
    // Sets the system clock (100-ns units since 1601); false when the system
    // refused, with its reason in the system's words.
    virtual bool setsystemfiletime(uint64_t filetime, std::string& reason) = 0;
    // Moves the system clock by units of 100 ns from wherever it stands, in
    // one call, so that no time passes between a reading and the setting;
    // false with an empty reason where the system has no such call, with
    // the system's reason where it refused.
    virtual bool shiftsystemfiletime(int64_t, std::string& reason)
    {
        reason.clear();
        return false;
    }
    // The system clock to 100 ns, read directly where the system has such a
    // call (GetSystemTimePreciseAsFileTime); false where it has none, or the
    // call failed.
    virtual bool precisesystemfiletime(uint64_t& filetime) = 0;
    // The time since start, suspensions included, in 100-ns units read
    // directly (QueryInterruptTimePrecise); false where there is no such call.
    virtual bool preciseinterrupttime(uint64_t& units) = 0;
    // The clock interrupt and the system clock's adjustment, where the system
    // reports them.
    virtual bool timeadjustment(ttimeadjustment& adjustment) = 0;
    // Sets the adjustment (its increment is the system's own); false when the
    // system refused, with its reason.
    virtual bool settimeadjustment(const ttimeadjustment& adjustment, std::string& reason) = 0;
    // 100-ns units to which setsystemfiletime cuts a setting: 10000 where
    // the system takes whole milliseconds, 1 where it takes the full value.
    virtual uint64_t settingunits() = 0;
    // The local wall-clock time.
    virtual tclockfields localtime() = 0;
    // Process priority class; on POSIX the calling thread's policy and priority.
    virtual uint32_t getpriorityclass() = 0;
    // Sets what getpriorityclass returned, or realtimepriorityclass; false
    // when the system refused it or gave a lower class.
    virtual bool setpriorityclass(uint32_t priorityclass) = 0;
    // Thread priority within the class.
    virtual int32_t getthreadpriority() = 0;
    // Sets what getthreadpriority returned, or timecriticalpriority; false
    // when the system refused it.
    virtual bool setthreadpriority(int32_t priority) = 0;
    // Milliseconds since the machine started, counted with and without the
    // time it spent suspended; false where the system keeps no such pair.
    virtual bool uptimes(int64_t& withsuspend, int64_t& withoutsuspend) = 0;

    // The rate correction of the system clock: seconds per second that it
    // runs faster than its oscillator (negative: slower); false where the
    // system has none. By default the adjustment's ratio to the increment.
    virtual bool frequency(timefloat& rate);
    // Sets the rate correction, rounded to the system's resolution; false
    // when the system refused, with its reason.
    virtual bool setfrequency(timefloat rate, std::string& reason);
    // The finest step of the rate correction, in seconds per second.
    virtual timefloat frequencyresolution();
    // The rate correction the system keeps of one asked for: rounded to its
    // resolution, and never one the system would lose.
    virtual timefloat keptfrequency(timefloat rate);
    // What the units of the adjustment are, where the system has more than
    // one way to read it; empty otherwise.
    virtual std::string adjustmentunits() { return {}; }
    // The part of the rate correction in force that the smooth clock (the
    // time since start) moves with as well: all of it where the kernel runs
    // both from one corrected clock, none where the counters keep the
    // oscillator's own rate.
    virtual timefloat followedfrequency() { return 0; }
    // Tells the system whether its clock is synchronised, and within how
    // many seconds at most and by estimate; false where it keeps no such
    // status or refused.
    virtual bool setsyncstatus(bool synchronised, timefloat maxerror, timefloat esterror);
};

// The largest rate correction the program sets, in seconds per second.
inline constexpr timefloat maxfrequency = 0.001L;

// A rate as whole units of an adjustment per increment, where the system
// loses a change of fewer than smallest units from the increment (Windows
// Vista and 7 lose fewer than 16): such a change becomes none or smallest,
// whichever is nearer.
timefloat adjustmentrate(timefloat rate, uint64_t increment, uint64_t smallest);

// A system clock of its own, started at the real clock plus an offset: the
// counters and the local time are the real ones, settings move only this
// clock, and the priority calls change nothing on the machine. It takes
// settings as the real clock would (cut to whole milliseconds where the
// system cuts them) and runs the adjustment it was given against the real
// counters, so that it stands where the real clock would. A refusing dry-run
// clock turns every setting down, as a system does to a program without the
// right to change the time.
class tdryrunclock final : public tplatformclock {
public:
    constexpr explicit tdryrunclock(timefloat offsetseconds = 0)
        : offset(static_cast<int64_t>(offsetseconds * 10000000 + (offsetseconds < 0 ? -0.5L : 0.5L)))
    {
    }

    // Seconds that this clock stands ahead of the real system clock.
    timefloat distancefromreal() const;

    // The text of a refused setting.
    static constexpr const char* refusaltext = "dry run: the clock refuses every setting";
    bool refusing = false;

    uint32_t tickcount() override;
    uint64_t performancefrequency() override;
    uint64_t performancecounter() override;
    tclockfields systemtime() override;
    uint64_t systemfiletime() override;
    bool setsystemfiletime(uint64_t filetime, std::string& reason) override;
    bool shiftsystemfiletime(int64_t units, std::string& reason) override;
    bool precisesystemfiletime(uint64_t& filetime) override;
    bool preciseinterrupttime(uint64_t& units) override;
    bool timeadjustment(ttimeadjustment& adjustment) override;
    bool settimeadjustment(const ttimeadjustment& adjustment, std::string& reason) override;
    uint64_t settingunits() override;
    tclockfields localtime() override;
    uint32_t getpriorityclass() override;
    bool setpriorityclass(uint32_t priorityclass) override;
    int32_t getthreadpriority() override;
    bool setthreadpriority(int32_t priority) override;
    bool uptimes(int64_t& withsuspend, int64_t& withoutsuspend) override;
    bool frequency(timefloat& rate) override;
    bool setfrequency(timefloat rate, std::string& reason) override;
    timefloat frequencyresolution() override;
    timefloat keptfrequency(timefloat rate) override;
    timefloat followedfrequency() override;
    bool setsyncstatus(bool synchronised, timefloat maxerror, timefloat esterror) override;

private:
    // Where the real clock reports no adjustment, the rate correction is the
    // dry run's own: found is the real one, read at the first use, and the
    // simulated clock runs at own less found beside the real clock.
    bool ratemodelled() const;
    bool frequencyread = false;
    timefloat foundfrequency = 0;
    timefloat ownfrequency = 0;
    void readfrequency();
    // 100-ns units added to the real system clock, and what the adjustment
    // added since the counter stood at slewstart; the rate is the adjustment
    // given minus the real one, per increment.
    int64_t offset;
    bool slewing = false;
    timefloat slewrate = 0;
    uint64_t slewstart = 0;
    ttimeadjustment ownadjustment;
    timefloat slewunits() const;
    void foldslew();
    uint32_t priorityclass = normalpriorityclass;
    int32_t threadpriority = 0;
};

// The machine's own clock. Only the program's real (not dry) run installs it.
tplatformclock& realplatformclock();

// The clock every reading goes through. Until setplatformclock is called it
// is a dry-run clock at offset 0, so that nothing sets the machine's clock
// unless the program chose the real clock on purpose.
tplatformclock& platformclock();

// Makes clock the active clock; it must outlive its use.
void setplatformclock(tplatformclock& clock);

// Calendar fields (UTC) of a count of 100-ns units since 1601.
tclockfields filetimetofields(uint64_t filetime);

// Whole days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t daysfrom1970(int32_t year, int32_t month, int32_t day);
