// The portable half of the platform clock: the choice of the active clock,
// the dry-run clock, and the calendar arithmetic of FILETIME-style counts
// that the clocks without a calendar of their own use.
#include "clock/platformclock.h"

namespace {

constinit tdryrunclock defaultclock;
tplatformclock* activeclock = &defaultclock;

constexpr int64_t unitsperday = 864000000000LL;
constexpr int64_t daysfrom1601to1970 = 134774;

} // namespace

tplatformclock& platformclock() { return *activeclock; }

void setplatformclock(tplatformclock& clock) { activeclock = &clock; }

// Days from civil date, after the well-known era-based algorithm: March is
// the first month of the computational year, so leap days fall at its end.
int64_t daysfrom1970(int32_t year, int32_t month, int32_t day)
{
    int64_t y = month <= 2 ? int64_t{year} - 1 : year;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yearofera = y - era * 400;
    int64_t monthfrommarch = month > 2 ? month - 3 : month + 9;
    int64_t dayofyear = (153 * monthfrommarch + 2) / 5 + day - 1;
    int64_t dayofera = yearofera * 365 + yearofera / 4 - yearofera / 100 + dayofyear;
    return era * 146097 + dayofera - 719468;
}

tclockfields filetimetofields(uint64_t filetime)
{
    int64_t days = static_cast<int64_t>(filetime / unitsperday) - daysfrom1601to1970;
    int64_t units = static_cast<int64_t>(filetime % unitsperday);
    tclockfields f;
    f.dayofweek = static_cast<uint16_t>((days % 7 + 11) % 7); // 1970-01-01 was a Thursday
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t dayofera = z - era * 146097;
    int64_t yearofera = (dayofera - dayofera / 1460 + dayofera / 36524 - dayofera / 146096) / 365;
    int64_t dayofyear = dayofera - (365 * yearofera + yearofera / 4 - yearofera / 100);
    int64_t monthfrommarch = (5 * dayofyear + 2) / 153;
    int64_t month = monthfrommarch < 10 ? monthfrommarch + 3 : monthfrommarch - 9;
    f.year = static_cast<uint16_t>(yearofera + era * 400 + (month <= 2 ? 1 : 0));
    f.month = static_cast<uint16_t>(month);
    f.day = static_cast<uint16_t>(dayofyear - (153 * monthfrommarch + 2) / 5 + 1);
    f.hour = static_cast<uint16_t>(units / 36000000000LL);
    f.minute = static_cast<uint16_t>(units / 600000000 % 60);
    f.second = static_cast<uint16_t>(units / 10000000 % 60);
    f.milliseconds = static_cast<uint16_t>(units / 10000 % 1000);
    return f;
}

uint64_t fieldstofiletime(const tclockfields& f)
{
    int64_t days = daysfrom1970(f.year, f.month, f.day) + daysfrom1601to1970;
    int64_t seconds = ((days * 24 + f.hour) * 60 + f.minute) * 60 + f.second;
    return static_cast<uint64_t>(seconds * 10000000 + int64_t{f.milliseconds} * 10000);
}

timefloat tdryrunclock::distancefromreal() const { return static_cast<timefloat>(offset) / 10000000; }

uint32_t tdryrunclock::tickcount() { return realplatformclock().tickcount(); }

uint64_t tdryrunclock::performancefrequency() { return realplatformclock().performancefrequency(); }

uint64_t tdryrunclock::performancecounter() { return realplatformclock().performancecounter(); }

tclockfields tdryrunclock::systemtime() { return filetimetofields(systemfiletime()); }

uint64_t tdryrunclock::systemfiletime()
{
    return realplatformclock().systemfiletime() + static_cast<uint64_t>(offset);
}

void tdryrunclock::setsystemfiletime(uint64_t filetime)
{
    offset = static_cast<int64_t>(filetime - realplatformclock().systemfiletime());
}

bool tdryrunclock::tickadjustment(uint32_t& adjustment) { return realplatformclock().tickadjustment(adjustment); }

tclockfields tdryrunclock::localtime() { return realplatformclock().localtime(); }

uint32_t tdryrunclock::getpriorityclass() { return priorityclass; }

void tdryrunclock::setpriorityclass(uint32_t value) { priorityclass = value; }

int32_t tdryrunclock::getthreadpriority() { return threadpriority; }

void tdryrunclock::setthreadpriority(int32_t value) { threadpriority = value; }
