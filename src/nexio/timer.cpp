// Core timers over the timer wrapper interface. Without a wrapper a timer is
// linked into the core unit's own list, but its first setter fails, so the
// constructor takes it out of the list again before passing the failure on.
#include "nexio/timer.h"

#include <stdexcept>

namespace nexio {

ttimerstate timerstate;

static void requirewrapper()
{
    if (timerstate.currentwrapper == nullptr)
        throw std::runtime_error("non wrapper timers are not permitted on windows");
}

tntimer::tntimer(tcomponent* owner)
    : tncomponent(owner)
{
    if (timerstate.currentwrapper != nullptr) {
        inner_ = timerstate.currentwrapper->newtimer();
    } else {
        next_ = timerstate.timerlist;
        if (next_ != nullptr)
            next_->prev_ = this;
        timerstate.timerlist = this;
    }
    try {
        setinterval(1000);
        setenabled(true);
    } catch (...) {
        unlink();
        throw;
    }
}

tntimer::~tntimer()
{
    if (timerstate.currentwrapper != nullptr)
        delete inner_;
    else
        unlink();
}

void tntimer::unlink()
{
    if (timerstate.timerlist == this)
        timerstate.timerlist = next_;
    if (prev_ != nullptr)
        prev_->next_ = next_;
    if (next_ != nullptr)
        next_->prev_ = prev_;
    prev_ = nullptr;
    next_ = nullptr;
}

void tntimer::setontimer(const ttimerevent& event)
{
    ontimer_ = event;
    requirewrapper();
    timerstate.currentwrapper->timerhandler(inner_, event);
}

void tntimer::setenabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    requirewrapper();
    timerstate.currentwrapper->timerenable(inner_, enabled);
}

void tntimer::setinterval(int32_t interval)
{
    if (interval == interval_)
        return;
    interval_ = interval;
    requirewrapper();
    timerstate.currentwrapper->timerinterval(inner_, interval);
}

} // namespace nexio
