// The service's events in the system's event log: started (with the version
// and whether it is a dry run), stopped (in order or on an error), the first
// refused clock setting, a cycle that found no usable server after a good
// one and the next good cycle, a step larger than one second, and a warning
// about another program that sets the clock. They are picked from the log's
// own messages, whose texts they carry, through the log's line sink; the
// writer behind teventwriter is the Windows event log (eventlog_win32.cpp,
// the source "Valtorin" with the message table built into the program) or
// nothing (eventlog_posix.cpp: systemd's journal takes the log's lines).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The source's name in the Application log.
inline constexpr const char* eventsourcename = "Valtorin";

// The events' ids, as the message table valtorinevents.mc numbers them.
inline constexpr uint32_t eventstarted = 1;
inline constexpr uint32_t eventstopped = 2;
inline constexpr uint32_t eventstoppedonerror = 3;
inline constexpr uint32_t eventclockrefused = 4;
inline constexpr uint32_t eventnoserver = 5;
inline constexpr uint32_t eventrecovered = 6;
inline constexpr uint32_t eventlargestep = 7;
inline constexpr uint32_t eventothertimesetter = 8;

// The beginning of every warning about another program that sets the clock.
inline constexpr std::string_view othertimesetterprefix = "Warning: another time setter: ";

enum class teventtype { information, warning, error };

// Where the events go.
class teventwriter {
public:
    virtual ~teventwriter() = default;
    virtual void writeevent(teventtype type, uint32_t id, const std::string& text) = 0;
};

// The platform's event log.
teventwriter& realeventwriter();

// From now on the log's messages pick events for writer, which must outlive
// its use; every "first" starts afresh.
void starteventlog(teventwriter& writer);

// No more events.
void stopeventlog();

// What a run refused by another instance of its folder says.
inline constexpr std::string_view anotherinstancetext = "another instance is running in this folder";

// The stop event of a service refused by another instance: the log file is
// that instance's, so the event is all the refused run writes.
void noteanotherinstance();
