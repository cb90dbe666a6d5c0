// Core timers: a thin proxy that drives a timer of the wcore unit through the
// timer wrapper interface in timerstate.currentwrapper, so that core code
// never depends on the Windows-timer unit. Without a wrapper (before
// initeventcore) a core timer cannot be made.
#pragma once

#include <cstdint>

#include "nexio/component.h"
#include "nexio/event.h"

namespace nexio {

// Raised with the wcore timer that fired as sender.
using ttimerevent = tevent<tcomponent*>;

// The wcore timers pass through this interface as plain components, which is
// all the core unit knows of them.
class ttimerwrapperinterface : public tncomponent {
public:
    using tncomponent::tncomponent;
    // A new wcore timer, without owner, backing one core timer.
    virtual tcomponent* newtimer() = 0;
    // Sets that timer's ontimer.
    virtual void timerhandler(tcomponent* timer, const ttimerevent& event) = 0;
    // Enables or disables that timer.
    virtual void timerenable(tcomponent* timer, bool enabled) = 0;
    // Sets that timer's interval in milliseconds.
    virtual void timerinterval(tcomponent* timer, int32_t interval) = 0;
};

class tntimer : public tncomponent {
public:
    // Creates an enabled timer of 1000 ms; raises "non wrapper timers are not
    // permitted on windows" when no wrapper exists.
    explicit tntimer(tcomponent* owner = nullptr);
    ~tntimer() override;

    const ttimerevent& ontimer() const { return ontimer_; }
    bool enabled() const { return enabled_; }
    int32_t interval() const { return interval_; }
    // Stores the handler and hands it to the inner timer.
    void setontimer(const ttimerevent& event);
    // Passes a changed value on to the inner timer; the same value does nothing.
    void setenabled(bool enabled);
    // Passes a changed value on to the inner timer; the same value does nothing.
    void setinterval(int32_t interval);

private:
    void unlink();

    tcomponent* inner_ = nullptr;
    ttimerevent ontimer_;
    bool enabled_ = false;
    int32_t interval_ = 0;
    tntimer* prev_ = nullptr;
    tntimer* next_ = nullptr;
};

struct ttimerstate {
    ttimerwrapperinterface* currentwrapper = nullptr;
    tntimer* timerlist = nullptr; // core timers made while no wrapper exists
};
extern ttimerstate timerstate;

} // namespace nexio
