// The option table and the reading of valtorin.ini: lines of a name, "=" and
// a value, applied in file order. Nothing is trimmed, so a blank beside the
// "=" is part of the name or the value. Blank lines and lines whose first
// non-blank character is "#" or ";" are comments; every other line that is
// not applied as it stands leaves a warning.
#include "config/options.h"

#include <fstream>
#include <iterator>

#include "base/numbertext.h"
#include "config/log.h"

toptions options;
tsettingsstate settingsstate;

const toptiontable optiontable[optioncount] = {
    {&options.ServerInterface, optionstring, "ServerInterface", "0.0.0.0", 0, 0},
    {&options.ServerPort, optionstring, "ServerPort", "123", 0, 0},
    {&options.Server, optionboolean, "Server", "", 0, 0},
    {&options.AdjustDrift, optionboolean, "AdjustDrift", "", 0, 1},
    {&options.ApplyDrift, optionboolean, "ApplyDrift", "", 0, 0},
    {&options.UpdateFrequency, optioninteger, "UpdateFrequency", "", 0, 1024, 64},
    {&options.TimeOut, optioninteger, "TimeOut", "", 0, 3, 1},
    {&options.LogFlags, optioninteger, "LogFlags", "", 0, -1},
    {&options.UpdateOnce, optionboolean, "UpdateOnce", "", 0, 0},
    {&options.MaxLag, optionfloat, "MaxLag", "", 0.5L, 0},
    {&options.MaxAdjustment, optionfloat, "MaxAdjustment", "", 1.0L, 0},
    {&options.MaxDriftWeight, optioninteger, "MaxDriftWeight", "", 0, 10800, 0},
    {&options.DriftLearnDuration, optioninteger, "DriftLearnDuration", "", 0, 1800},
    {&options.KeepReplies, optioninteger, "KeepReplies", "", 0, 100, 1},
    {&options.MaxLagDifference, optionfloat, "MaxLagDifference", "", 0.001L, 0},
    {&options.LogMaxSize, optioninteger, "LogMaxSize", "", 0, 16 * 1024 * 1024, 0},
    {&options.ServerRateLimit, optioninteger, "ServerRateLimit", "", 0, 0, 0},
    {&options.DataFolder, optionstring, "DataFolder", "", 0, 0},
    {&options.IncomingLogLimit, optioninteger, "IncomingLogLimit", "", 0, 100, 0},
};

namespace {

enum class tvalueoutcome { stored, unreadable, raised };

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
    default:
        return "a decimal number";
    }
}

tvalueoutcome storevalue(const toptiontable& row, std::string_view value)
{
    switch (row.typecode) {
    case optioninteger: {
        int32_t number = 0;
        if (!parseint32(value, number))
            return tvalueoutcome::unreadable;
        bool raised = number < row.minimum;
        *static_cast<int32_t*>(row.variable) = raised ? row.minimum : number;
        return raised ? tvalueoutcome::raised : tvalueoutcome::stored;
    }
    case optionboolean:
        if (value != "1" && value != "0")
            return tvalueoutcome::unreadable;
        *static_cast<bool*>(row.variable) = value == "1";
        return tvalueoutcome::stored;
    case optionstring:
        *static_cast<std::string*>(row.variable) = value;
        return tvalueoutcome::stored;
    case optionfloat:
        return parsefloat(value, *static_cast<timefloat*>(row.variable)) ? tvalueoutcome::stored
                                                                         : tvalueoutcome::unreadable;
    }
    return tvalueoutcome::stored;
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

void warn(int32_t number, const std::string& text)
{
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
    if (row.variable == &options.DataFolder && value.size() > maxpathlength) {
        warn(number, std::string(row.name) + " longer than " + std::to_string(maxpathlength) + " characters, ignored");
        return;
    }
    if (row.variable != &options.DataFolder && value.size() > maxvaluelength) {
        warn(number, std::string(row.name) + " cut to its first " + std::to_string(maxvaluelength) + " characters");
        value = value.substr(0, maxvaluelength);
    }
    switch (storevalue(row, value)) {
    case tvalueoutcome::unreadable:
        warn(number, std::string(row.name) + " value " + quoted(value) + " is not " + typetext(row.typecode) + ", ignored");
        break;
    case tvalueoutcome::raised:
        warn(number, std::string(row.name) + "=" + std::string(value) + " raised to " + std::to_string(row.minimum));
        break;
    case tvalueoutcome::stored:
        break;
    }
}

// UTF-16 LE as the ASCII text it holds; any other character becomes "?",
// which no option name or value accepts.
std::string fromutf16(std::string_view bytes)
{
    std::string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        unsigned unit = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
        text += unit < 128 ? static_cast<char>(unit) : '?';
    }
    return text;
}

// The file's text without its byte-order mark, in single bytes.
std::string decodesettings(const std::string& bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return bytes.substr(3);
    if (bytes.starts_with("\xFF\xFE"))
        return fromutf16(std::string_view(bytes).substr(2));
    return bytes;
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
    std::ifstream file("valtorin.ini", std::ios::binary);
    if (!file.is_open())
        return;
    file.exceptions(std::ios::badbit);
    const std::string text = decodesettings(
        std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()});
    int32_t number = 1;
    for (size_t start = 0; start < text.size(); ++number) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        applyline(std::string_view(text).substr(start, end - start), number);
        // CR LF is one line end.
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
}

void logsettingswarnings()
{
    for (const std::string& warning : settingsstate.warnings)
        writelog(6, warning);
}
