// The Application log's source "Valtorin". Each message of the table built
// into valtorin.exe is its one insertion string, so the event shows the log's
// own text; install registers the program as the source's message file. The
// source is opened at the first event and stays open for the process.
#include "shell/service/eventlog.h"

#include <windows.h>

#include "shell/process/widetext_win32.h"
#include "valtorinevents.h"

static_assert(VALTORIN_EVENT_STARTED == eventstarted && VALTORIN_EVENT_STOPPED == eventstopped
    && VALTORIN_EVENT_STOPPED_ON_ERROR == eventstoppedonerror && VALTORIN_EVENT_CLOCK_REFUSED == eventclockrefused
    && VALTORIN_EVENT_NO_SERVER == eventnoserver && VALTORIN_EVENT_RECOVERED == eventrecovered
    && VALTORIN_EVENT_LARGE_STEP == eventlargestep && VALTORIN_EVENT_OTHER_TIME_SETTER == eventothertimesetter);

namespace {

WORD eventtypeof(teventtype type)
{
    switch (type) {
    case teventtype::warning:
        return EVENTLOG_WARNING_TYPE;
    case teventtype::error:
        return EVENTLOG_ERROR_TYPE;
    case teventtype::information:
        break;
    }
    return EVENTLOG_INFORMATION_TYPE;
}

class twin32eventwriter final : public teventwriter {
public:
    void writeevent(teventtype type, uint32_t id, const std::string& text) override
    {
        if (source == nullptr)
            source = RegisterEventSourceW(nullptr, widetext(eventsourcename).c_str());
        if (source == nullptr)
            return;
        std::wstring wide = widetext(text);
        const wchar_t* strings[] = {wide.c_str()};
        ReportEventW(source, eventtypeof(type), 0, id, nullptr, 1, 0, strings, nullptr);
    }

private:
    HANDLE source = nullptr;
};

twin32eventwriter win32eventwriter;

} // namespace

teventwriter& realeventwriter()
{
    return win32eventwriter;
}
