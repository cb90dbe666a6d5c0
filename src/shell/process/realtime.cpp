// The real clock's seconds and their ISO 8601 text.
#include "shell/process/realtime.h"

#include "clock/platformclock.h"

namespace {

std::string twodigits(int value)
{
    std::string text = std::to_string(value);
    // Pads to two characters: 7 gives "07", 12 stays as it is.
    return std::string(text.size() < 2 ? 1 : 0, '0') + text;
}

} // namespace

int64_t realunixnow()
{
    // File time counts 100-nanosecond units, 10,000,000 to the second; the division drops the
    // fraction.
    return static_cast<int64_t>((realplatformclock().systemfiletime() - unixepochfiletime) / 10000000);
}

std::string isotime(int64_t unix)
{
    // Unsigned arithmetic wraps, so a negative unix still lands before the epoch's file time.
    tclockfields t = filetimetofields(static_cast<uint64_t>(unix) * 10000000 + unixepochfiletime);
    std::string year = std::to_string(t.year);
    // ISO 8601 wants four year digits: 987 becomes "0987".
    return std::string(year.size() < 4 ? 4 - year.size() : 0, '0') + year + "-" + twodigits(t.month) + "-"
        + twodigits(t.day) + "T" + twodigits(t.hour) + ":" + twodigits(t.minute) + ":" + twodigits(t.second) + "Z";
}
