// The options of valtorin.ini, held in one global record that every
// subsystem reads directly, and the table that ties each option's name in
// the settings file to its field, type, default and bounds. Reading the file
// collects one warning per line or value it ignored, moved to a bound or cut,
// for the engine to log once the log's own settings are known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/timefloat.h"

struct toptions {
    bool ApplyDrift = false;
    bool AdjustDrift = false;
    std::string ServerInterface;
    std::string ServerPort;
    bool Server = false;
    int32_t UpdateFrequency = 0;
    int32_t TimeOut = 0;
    int32_t LogFlags = 0; // bit n enables log category n; 0 until the settings are read
    bool UpdateOnce = false;
    timefloat MaxLag = 0;
    timefloat MaxAdjustment = 0;
    int32_t MaxDriftWeight = 0;
    int32_t DriftLearnDuration = 0;
    int32_t KeepReplies = 0;
    timefloat MaxLagDifference = 0;
    int32_t LogMaxSize = 0; // bytes of valtorin.log before it moves to valtorin.log.1; 0: no bound
    int32_t ServerRateLimit = 0; // requests per second per client address; 0 is no limit
    std::string DataFolder; // absolute path of the folder for the files the program writes; empty: not set
    int32_t IncomingLogLimit = 0; // "incoming " lines per second at most; 0 is no limit
    bool FineSteps = false; // steps to the microsecond; off: whole milliseconds
    int32_t JournalFlags = 0; // bit n sends log category n to the journal too, where there is one
    bool TrackingLog = false; // one line per synchronisation in valtorin_tracking.csv
    std::string MetricsFile; // absolute path of the metrics file in the Prometheus text format; empty: none
};

extern toptions options;

// Type codes of the option table.
constexpr int32_t optioninteger = 1;
constexpr int32_t optionboolean = 2;
constexpr int32_t optionstring = 3;
constexpr int32_t optionfloat = 4;
constexpr int32_t optionport = 5; // a port from 0 to 65535, held as its plain decimal text

// One row of the option table. variable points at the field of `options`
// whose type the type code gives (int32_t, bool, std::string, timefloat,
// std::string).
struct toptiontable {
    void* variable;
    int32_t typecode;
    const char* name;
    const char* defaulttext; // types 3 and 5
    timefloat defaultfloat; // type 4
    int32_t defaultinteger; // type 1; its low byte is the default of type 2
    // Types 1 and 4: a lower value is raised to minimum, a higher one
    // lowered to maximum.
    timefloat minimum = -std::numeric_limits<timefloat>::infinity();
    timefloat maximum = std::numeric_limits<timefloat>::infinity();
};

constexpr int optioncount = 23;

extern const toptiontable optiontable[optioncount];

// A value text longer than this is cut to it; a folder's path may be longer,
// and one longer still is ignored, since a cut one would name another folder.
inline constexpr size_t maxvaluelength = 100;
inline constexpr size_t maxpathlength = 1024;

struct tsettingsstate {
    std::vector<std::string> warnings; // from the last readsettings, in file order
    int64_t lineswarned = 0; // warnings about lines, also those not kept
};

extern tsettingsstate settingsstate;

// Sets every option to its default, then applies valtorin.ini from the
// current directory; a missing file leaves the defaults. The file may be
// ASCII, UTF-8 with or without its byte-order mark, or UTF-16 LE or BE with
// its mark (as Windows Notepad writes them); a line ends at CR LF, LF or CR.
// Only the file's first MiB is read, and only its first 20 warnings about
// lines are kept, with one that counts the rest.
void readsettings();

// Logs the warnings of the last readsettings under category 6.
void logsettingswarnings();

// Sets option index (0 to optioncount - 1) to its default.
void setdefaultoption(int index);

// The index of the option of that name, letters a-z compared without case; -1 if none.
int findoption(std::string_view name);

// Stores value, converted by the option's type, in option index; an
// unconvertible value leaves the option as it was, and a number outside the
// option's bounds is moved to the nearer bound. False only for a float value
// that does not convert.
bool parseoption(int index, std::string_view value);
