// The option table and the reading of valtorin.ini: lines of a name, "=" and
// a value, applied in file order. Nothing is trimmed, so a blank beside the
// "=" is part of the name or the value; bad lines and bad values are skipped
// without a message.
#include "config/options.h"

#include <fstream>

#include "config/numbertext.h"

toptions options;

const toptiontable optiontable[optioncount] = {
    {&options.ServerInterface, optionstring, "ServerInterface", "0.0.0.0", 0, 0},
    {&options.ServerPort, optionstring, "ServerPort", "123", 0, 0},
    {&options.Server, optionboolean, "Server", "", 0, 0},
    {&options.AdjustDrift, optionboolean, "AdjustDrift", "", 0, 1},
    {&options.ApplyDrift, optionboolean, "ApplyDrift", "", 0, 0},
    {&options.UpdateFrequency, optioninteger, "UpdateFrequency", "", 0, 1024},
    {&options.TimeOut, optioninteger, "TimeOut", "", 0, 3},
    {&options.LogFlags, optioninteger, "LogFlags", "", 0, -1},
    {&options.UpdateOnce, optionboolean, "UpdateOnce", "", 0, 0},
    {&options.MaxLag, optionfloat, "MaxLag", "", 0.5L, 0},
    {&options.MaxAdjustment, optionfloat, "MaxAdjustment", "", 1.0L, 0},
    {&options.MaxDriftWeight, optioninteger, "MaxDriftWeight", "", 0, 10800},
    {&options.DriftLearnDuration, optioninteger, "DriftLearnDuration", "", 0, 1800},
    {&options.KeepReplies, optioninteger, "KeepReplies", "", 0, 100},
    {&options.MaxLagDifference, optionfloat, "MaxLagDifference", "", 0.001L, 0},
    {&options.ServerRateLimit, optioninteger, "ServerRateLimit", "", 0, 0},
};

namespace {

constexpr size_t maxvaluelength = 100;

// Upper case of the letters a to z only, so no locale takes part.
std::string uppercase(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return result;
}

// One line of the file: "name=value" with the first "=" as the divider.
void applyline(std::string_view line)
{
    size_t divider = line.find('=');
    if (divider == std::string_view::npos)
        return;
    int index = findoption(line.substr(0, divider));
    if (index < 0)
        return;
    parseoption(index, line.substr(divider + 1, maxvaluelength));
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
    switch (row.typecode) {
    case optioninteger:
        parseint32(value, *static_cast<int32_t*>(row.variable));
        return true;
    case optionboolean:
        if (value == "1" || value == "0")
            *static_cast<bool*>(row.variable) = value == "1";
        return true;
    case optionstring:
        *static_cast<std::string*>(row.variable) = value;
        return true;
    case optionfloat:
        return parsefloat(value, *static_cast<timefloat*>(row.variable));
    }
    return true;
}

void readsettings()
{
    for (int index = 0; index < optioncount; ++index)
        setdefaultoption(index);
    // Binary, so that lines end alike on every platform: at "\n", with a "\r"
    // before it dropped as a text-mode read on Windows would.
    std::ifstream file("valtorin.ini", std::ios::binary);
    if (!file.is_open())
        return;
    file.exceptions(std::ios::badbit);
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        applyline(line);
    }
}
