// The option table and the reading of valtorin.ini: lines of a name, "=" and
// a value, applied in file order. Nothing is trimmed, so a blank beside the
// "=" is part of the name or the value. Blank lines and lines whose first
// non-blank character is "#" or ";" are comments; every other line that is
// not applied as it stands leaves a warning.
#include "config/options.h"

#include "base/numbertext.h"
#include "config/log.h"
#include "config/settingstext.h"

toptions options;
tsettingsstate settingsstate;

// The bounds keep every safeguard working: a cycle at least every week, a
// wait for a reply of at most a minute, a MaxLag and a MaxAdjustment that let
// some replies and steps through (MaxAdjustment at its maximum lifts the
// limit in practice), a drift weight that cannot overflow when an interval
// is added to it, and a bounded memory of replies per server. Where 0 turns
// a bound off (LogMaxSize, ServerRateLimit, IncomingLogLimit), a negative
// value is ignored rather than raised to that 0.
constexpr timefloat unbounded = std::numeric_limits<timefloat>::infinity();

const toptiontable optiontable[optioncount] = {
    {&options.ServerInterface, optionstring, "ServerInterface", "0.0.0.0", 0, 0},
    {&options.ServerPort, optionport, "ServerPort", "123", 0, 0},
    {&options.Server, optionboolean, "Server", "", 0, 0},
    {&options.AdjustDrift, optionboolean, "AdjustDrift", "", 0, 1},
    {&options.ApplyDrift, optionboolean, "ApplyDrift", "", 0, 0},
    {&options.UpdateFrequency, optioninteger, "UpdateFrequency", "", 0, 1024, 64, 7 * 86400},
    {&options.TimeOut, optioninteger, "TimeOut", "", 0, 3, 1, 60},
    {&options.LogFlags, optioninteger, "LogFlags", "", 0, -1},
    {&options.UpdateOnce, optionboolean, "UpdateOnce", "", 0, 0},
    {&options.MaxLag, optionfloat, "MaxLag", "", 0.5L, 0, 0.001L, 10},
    {&options.MaxAdjustment, optionfloat, "MaxAdjustment", "", 1.0L, 0, 0.001L, 1e9L},
    {&options.MaxDriftWeight, optioninteger, "MaxDriftWeight", "", 0, 10800, 0, 365 * 86400},
    {&options.DriftLearnDuration, optioninteger, "DriftLearnDuration", "", 0, 1800},
    {&options.KeepReplies, optioninteger, "KeepReplies", "", 0, 100, 1, 10000},
    {&options.MaxLagDifference, optionfloat, "MaxLagDifference", "", 0.001L, 0},
    {&options.LogMaxSize, optioninteger, "LogMaxSize", "", 0, 16 * 1024 * 1024, 0, unbounded, true},
    {&options.ServerRateLimit, optioninteger, "ServerRateLimit", "", 0, 0, 0, unbounded, true},
    {&options.DataFolder, optionstring, "DataFolder", "", 0, 0},
    {&options.IncomingLogLimit, optioninteger, "IncomingLogLimit", "", 0, 100, 0, unbounded, true},
    {&options.FineSteps, optionboolean, "FineSteps", "", 0, 1},
    // Categories 1 to 6 and 11: what an administrator reads at information
    // level and above; the details (0, 7 to 10) stay in the file.
    {&options.JournalFlags, optioninteger, "JournalFlags", "", 0, 2174},
    {&options.TrackingLog, optionboolean, "TrackingLog", "", 0, 0},
    {&options.MetricsFile, optionstring, "MetricsFile", "", 0, 0},
    {&options.Discipline, optionboolean, "Discipline", "", 0, 1},
};

namespace {

constexpr const char* settingsname = "valtorin.ini";

enum class tvalueoutcome { stored, unreadable, raised, lowered, outofrange };

// Upper case of the letters a to z only, so no locale takes part.
std::string uppercase(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

const char* typetext(int32_t typecode)
{
    switch (typecode) {
    case optioninteger:
        return "a whole number";
    case optionboolean:
        return "0 or 1";
    case optionport:
        return "a port from 0 to 65535";
    default:
        return "a decimal number";
    }
}

// A number moved into the row's bounds, and whether it was.
template <typename number>
tvalueoutcome bound(const toptiontable& row, number& value)
{
    if (value < row.minimum) {
        value = static_cast<number>(row.minimum);
        return tvalueoutcome::raised;
    }
    if (value > row.maximum) {
        value = static_cast<number>(row.maximum);
        return tvalueoutcome::lowered;
    }
    return tvalueoutcome::stored;
}

tvalueoutcome storevalue(const toptiontable& row, std::string_view value)
{
    switch (row.typecode) {
    case optioninteger: {
        int32_t number = 0;
        if (!parseint32(value, number))
            return tvalueoutcome::unreadable;
        const tvalueoutcome outcome = bound(row, number);
        if (row.zeroisoff && outcome != tvalueoutcome::stored)
            return tvalueoutcome::outofrange;
        *static_cast<int32_t*>(row.variable) = number;
        return outcome;
    }
    case optionboolean:
        if (value != "1" && value != "0")
            return tvalueoutcome::unreadable;
        *static_cast<bool*>(row.variable) = value == "1";
        return tvalueoutcome::stored;
    case optionstring:
        *static_cast<std::string*>(row.variable) = value;
        return tvalueoutcome::stored;
    case optionfloat: {
        timefloat number = 0;
        if (!parsefloat(value, number))
            return tvalueoutcome::unreadable;
        const tvalueoutcome outcome = bound(row, number);
        *static_cast<timefloat*>(row.variable) = number;
        return outcome;
    }
    case optionport: {
        // Kept in its plain spelling, which is how the socket layer reads it;
        // 0 has the system pick a free port (as tests do).
        uint16_t port = 0;
        if (!parseport(value, port))
            return tvalueoutcome::unreadable;
        *static_cast<std::string*>(row.variable) = std::to_string(port);
        return tvalueoutcome::stored;
    }
    }
    return tvalueoutcome::stored;
}

// A bound as the warnings show it: its digits without trailing zeros.
std::string boundtext(timefloat value)
{
    std::string text = formatfixed(value, 6);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.ends_with('.'))
        text.pop_back();
    return text;
}

// A text from the file as a warning shows it: its printable characters, in
// quotes, at most one value's length.
std::string quoted(std::string_view text)
{
    std::string shown;
    for (char c : text.substr(0, maxvaluelength))
        shown += static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) <= 126 ? c : '?';
    return "\"" + shown + (text.size() > maxvaluelength ? "...\"" : "\"");
}

// Only the first warnings are kept: a file of junk must not flood the log.
void warn(int32_t number, const std::string& text)
{
    if (settingsstate.lineswarned++ < maxsettingswarnings)
        settingsstate.warnings.push_back("valtorin.ini line " + std::to_string(number) + ": " + text);
}

bool iscomment(std::string_view line)
{
    size_t first = line.find_first_not_of(" \t");
    return first == std::string_view::npos || line[first] == '#' || line[first] == ';';
}

// One line of the file: "name=value" with the first "=" as the divider.
void applyline(std::string_view line, int32_t number)
{
    if (iscomment(line))
        return;
    size_t divider = line.find('=');
    int index = divider == std::string_view::npos ? -1 : findoption(line.substr(0, divider));
    if (index < 0) {
        warn(number, quoted(line) + " names no option, ignored");
        return;
    }
    const toptiontable& row = optiontable[index];
    std::string_view value = line.substr(divider + 1);
    const bool path = row.variable == &options.DataFolder || row.variable == &options.MetricsFile;
    if (path && value.size() > maxpathlength) {
        warn(number, std::string(row.name) + " longer than " + std::to_string(maxpathlength) + " characters, ignored");
        return;
    }
    if (!path && value.size() > maxvaluelength) {
        warn(number, std::string(row.name) + " cut to its first " + std::to_string(maxvaluelength) + " characters");
        value = value.substr(0, maxvaluelength);
    }
    switch (storevalue(row, value)) {
    case tvalueoutcome::unreadable:
        warn(number,
            std::string(row.name) + " value " + quoted(value) + " is not " + typetext(row.typecode) + ", ignored");
        break;
    case tvalueoutcome::raised:
        warn(number, std::string(row.name) + "=" + std::string(value) + " raised to " + boundtext(row.minimum));
        break;
    case tvalueoutcome::lowered:
        warn(number, std::string(row.name) + "=" + std::string(value) + " lowered to " + boundtext(row.maximum));
        break;
    case tvalueoutcome::outofrange:
        warn(number,
            std::string(row.name) + " value " + quoted(value) + " is not a whole number from " + boundtext(row.minimum)
                + " (0: no limit), ignored");
        break;
    case tvalueoutcome::stored:
        break;
    }
}

} // namespace

void setdefaultoption(int index)
{
    const toptiontable& row = optiontable[index];
    switch (row.typecode) {
    case optioninteger:
        *static_cast<int32_t*>(row.variable) = row.defaultinteger;
        break;
    case optionboolean:
        *static_cast<bool*>(row.variable) = (row.defaultinteger & 0xFF) != 0;
        break;
    case optionstring:
    case optionport:
        *static_cast<std::string*>(row.variable) = row.defaulttext;
        break;
    case optionfloat:
        *static_cast<timefloat*>(row.variable) = row.defaultfloat;
        break;
    }
}

int findoption(std::string_view name)
{
    std::string wanted = uppercase(name);
    for (int index = 0; index < optioncount; ++index)
        if (uppercase(optiontable[index].name) == wanted)
            return index;
    return -1;
}

bool parseoption(int index, std::string_view value)
{
    const toptiontable& row = optiontable[index];
    return storevalue(row, value) != tvalueoutcome::unreadable || row.typecode != optionfloat;
}

void readsettings()
{
    settingsstate = tsettingsstate{};
    for (int index = 0; index < optioncount; ++index)
        setdefaultoption(index);
    std::string text;
    bool cut = false;
    if (!readsettingstext(settingsname, maxsettingsbytes, text, cut))
        return;
    foreachsettingsline(text, applyline);
    if (settingsstate.lineswarned > maxsettingswarnings)
        settingsstate.warnings.push_back(
            settingsmoretext(settingsname, settingsstate.lineswarned - maxsettingswarnings));
    if (cut)
        settingsstate.warnings.push_back(settingscuttext(settingsname, maxsettingsbytes));
}

void logsettingswarnings()
{
    for (const std::string& warning : settingsstate.warnings)
        writelog(logcat::failure, warning);
}
