// Which of the log's messages make an event, and its text: the message as
// the log has it; the start adds the version and the clock in use.
#include "shell/service/eventlog.h"

#include <cmath>

#include "base/numbertext.h"
#include "config/log.h"
#include "shell/process/buildversion.h"
#include "shell/process/dryrun.h"

namespace {

struct teventlogstate {
    teventwriter* writer = nullptr;
    bool stoppedonerror = false; // the stop's event is said already
    bool refusalsaid = false;
    bool goodcycle = false; // a cycle found a usable server
    bool outage = false; // a cycle found none after a good one, and none was good since
};

teventlogstate eventlogstate;

void write(teventtype type, uint32_t id, std::string_view text)
{
    eventlogstate.writer->writeevent(type, id, std::string(text));
}

// A step's line is "adjust " and the signed seconds.
bool largestep(std::string_view message)
{
    timefloat step = 0;
    return parsefloat(message.substr(7), step) && std::fabs(step) > 1;
}

void onfailure(std::string_view message)
{
    teventlogstate& s = eventlogstate;
    if (message.starts_with("unexpected error, stopping: ") || message == anotherinstancetext) {
        s.stoppedonerror = true;
        write(teventtype::error, eventstoppedonerror, message);
    } else if (message.starts_with("unable to set the system clock: ")) {
        if (!s.refusalsaid)
            write(teventtype::error, eventclockrefused, message);
        s.refusalsaid = true;
    } else if (message == "got no valid response from any server") {
        if (s.goodcycle && !s.outage)
            write(teventtype::warning, eventnoserver, message);
        s.outage = s.goodcycle;
    } else if (message.starts_with(othertimesetterprefix)) {
        write(teventtype::warning, eventothertimesetter, message);
    }
}

void online(int32_t category, std::string_view message)
{
    teventlogstate& s = eventlogstate;
    if (category == logcat::startstop && message == "starting") {
        std::string text = std::string("starting: Valtorin ") + buildversion;
        text += dryrunstate.active ? ", dry run: the system clock is simulated and never set"
                                   : ", setting the system clock";
        write(teventtype::information, eventstarted, text);
    } else if (category == logcat::startstop && message == "stopping") {
        if (!s.stoppedonerror)
            write(teventtype::information, eventstopped, message);
    } else if (category == logcat::failure) {
        onfailure(message);
    } else if (category == logcat::offset && message.starts_with("difference ")
        && !message.starts_with("difference exceeds")) {
        if (s.outage)
            write(teventtype::information, eventrecovered, message);
        s.outage = false;
        s.goodcycle = true;
    } else if (category == logcat::step && message.starts_with("adjust ") && largestep(message)) {
        write(teventtype::warning, eventlargestep, message);
    }
}

} // namespace

void starteventlog(teventwriter& writer)
{
    eventlogstate = {};
    eventlogstate.writer = &writer;
    setlinesink(online);
}

void noteanotherinstance()
{
    if (eventlogstate.writer != nullptr)
        onfailure(anotherinstancetext);
}

void stopeventlog()
{
    setlinesink(nullptr);
    eventlogstate.writer = nullptr;
}
