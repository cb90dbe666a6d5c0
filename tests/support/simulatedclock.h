// A fully virtual platform clock for tests. Time is a count of nanoseconds
// since the machine started that advances by a small step at every reading;
// the tick counter and the system clock move in steps of a settable tick
// granularity, the performance counter at a settable frequency. Tests can
// let time pass (as a held-up program sees it), suspend the machine (every
// clock jumps but the count of time awake), step the system clock as another
// program would, make it refuse to be set, and read back what the priority
// calls asked for. Nothing here touches the machine's clocks.
//
// The regimes of Windows' clock interrupt: another program may raise the
// interrupt to a shorter period (the system clock then steps at every
// interrupt, while the tick counter keeps its grid and shows each of its
// steps at the first interrupt after the grid point); the adjustment may
// make the system clock run faster or slower than the interrupts (a time
// service slewing it); Wine's tick counter moves at irregular moments to a
// whole-millisecond reading of the counter. The precise calls may be there
// or not, and may fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clock/platformclock.h"

class tsimulatedclock final : public tplatformclock {
public:
    // The system clock starts at startunix seconds (Unix scale) when the
    // machine has been up for startboot seconds.
    explicit tsimulatedclock(timefloat startunix = 1700000000, timefloat startboot = 1000);

    // Settings; change them before the first reading.
    int64_t tickgranularity = 15625000; // ns between edges of the tick counter and system clock
    uint64_t frequency = 10000000; // performance-counter counts per second
    int64_t readstep = 1000; // ns that every reading takes
    int64_t counterppm = 0; // the performance counter runs this much fast
    bool reportsadjustment = true; // tickadjustment reports the granularity
    bool refusessetting = false; // setsystemfiletime changes nothing and says so
    bool ignoressetting = false; // setsystemfiletime changes nothing and reports success
    bool refusespriority = false; // the priority calls report a refusal
    // A setting made between two interrupts holds for the instant it is made,
    // so that the readings show, until the next interrupt, the new clock as
    // it stood at the last one; otherwise it holds for the last interrupt.
    bool anchorsatinstant = false;
    int64_t localoffset = 0; // seconds local time stands ahead of UTC
    bool keepsuspendclocks = true; // uptimes reports the counts with and without sleeps
    int64_t interruptperiod = 0; // ns between clock interrupts; 0: the tick granularity
    int64_t interruptphase = 0; // ns from the machine's start to an interrupt
    int64_t reportedincrement = 0; // lpTimeIncrement in 100 ns; 0: the tick granularity
    int64_t slewunits = 0; // 100 ns per increment that a time service adds to the system clock
    bool irregulartick = false; // Wine's tick counter
    bool precisecalls = false; // the precise readings exist
    bool precisefails = false; // the precise readings exist but fail
    bool finesetting = false; // setsystemfiletime takes the full value
    bool refusesslew = false; // settimeadjustment changes nothing and says so
    uint64_t smallestchange = 1; // an adjustment closer to the increment is lost (16: Windows 7)

    // Time passes, awake, without any reading.
    void advance(timefloat seconds);
    // A suspension: every counter and the system clock jump ahead together,
    // while the count of time awake stands still.
    void suspend(timefloat seconds);
    // Another program steps the system clock.
    void stepsystemclock(timefloat seconds);
    // The same, at the first reading after bootseconds of machine time.
    void stepsystemclockat(timefloat bootseconds, timefloat seconds);
    // Moves the tick counter alone by ms, as a late or lost tick would.
    void shifttickcounter(int32_t ms) { tickshift += ms; }
    // Another program sets the adjustment.
    void changeadjustment(const ttimeadjustment& adjustment);

    // Inspection without a reading: nanoseconds since start, and the system
    // clock on the Unix scale (at its 100-ns resolution, before quantising).
    int64_t boottime() const { return now; }
    timefloat systemunix() const;

    // What setsystemfiletime was asked, and the priority requests in order
    // ("class 256", "thread 15", ...).
    int setcount = 0;
    uint32_t priorityatsetting = 0; // the priority class at the last setting
    std::vector<std::string> prioritycalls;
    std::vector<ttimeadjustment> adjustmentcalls; // what settimeadjustment was given
    std::vector<uint64_t> settings; // what setsystemfiletime was given
    uint32_t priorityclass = normalpriorityclass;
    int32_t threadpriority = 0;

    uint32_t tickcount() override;
    uint64_t performancefrequency() override { return frequency; }
    uint64_t performancecounter() override;
    tclockfields systemtime() override { return filetimetofields(systemfiletime()); }
    uint64_t systemfiletime() override;
    bool setsystemfiletime(uint64_t filetime, std::string& reason) override;
    bool precisesystemfiletime(uint64_t& filetime) override;
    bool preciseinterrupttime(uint64_t& units) override;
    bool timeadjustment(ttimeadjustment& adjustment) override;
    bool settimeadjustment(const ttimeadjustment& adjustment, std::string& reason) override;
    uint64_t settingunits() override { return finesetting ? 1 : 10000; }
    // The adjustment in force.
    ttimeadjustment adjustmentnow() const;
    tclockfields localtime() override;
    uint32_t getpriorityclass() override { return priorityclass; }
    bool setpriorityclass(uint32_t value) override;
    int32_t getthreadpriority() override { return threadpriority; }
    bool setthreadpriority(int32_t value) override;
    bool uptimes(int64_t& withsuspend, int64_t& withoutsuspend) override;
    // Keeps the status the program gave, as a kernel does.
    bool setsyncstatus(bool synchronised, timefloat maxerror, timefloat esterror) override;
    timefloat keptfrequency(timefloat rate) override;
    bool keepssyncstatus = true;
    bool synchronised = false;
    timefloat maxerror = 0;

private:
    int64_t now; // ns since the machine started
    // The system clock (100 ns since 1601) stood at anchorunits at machine
    // time anchorns, and advances from there at the adjustment's rate.
    int64_t anchorunits;
    int64_t anchorns;
    bool ownadjustment = false; // the adjustment was set
    ttimeadjustment adjustment;
    int32_t tickshift = 0; // ms added to the tick counter alone
    int64_t stepat = -1; // ns of machine time of a pending step; -1: none
    int64_t stepunits = 0; // 100-ns units of that step
    int64_t asleep = 0; // ns of now spent suspended
    int64_t irregularvalue = 0; // ms Wine's tick counter shows
    int64_t irregularnext = 0; // ns when it moves next
    uint32_t irregularseed = 12345;

    int64_t read();
    int64_t quantised(int64_t t) const { return t - t % tickgranularity; }
    // The last interrupt at or before t.
    int64_t interrupt(int64_t t) const;
    // The system clock at machine time t, unquantised.
    int64_t systemat(int64_t t) const;
    // Starts the system clock afresh at machine time t from value units.
    void anchor(int64_t t, int64_t units);
};

// Installs a clock (simulated, or dry-run for readings of the real clock) and
// resets every clock unit's state, the log's open file included, for the
// test's lifetime; the clock that was active before comes back afterwards.
class tclockfixture {
public:
    explicit tclockfixture(tplatformclock& clock);
    ~tclockfixture();
    tclockfixture(const tclockfixture&) = delete;
    tclockfixture& operator=(const tclockfixture&) = delete;
};

// What the program's start-up does before the engine runs: measures the
// system clock's offset and anchors the program's own time scale to it.
void startsmoothclock();
