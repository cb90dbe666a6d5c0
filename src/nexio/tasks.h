// Deferred calls: work queued from inside an event handler that runs after the
// current message has been handled, in the order queued. A call belongs to a
// component (or none) so that destroying the component cancels it.
#pragma once

#include <cstdint>

#include "nexio/event.h"

namespace nexio {

class tncomponent;

// Called with param1 and param2; the context is what the callable captures.
using ttaskhandler = tevent<int32_t, int32_t>;

struct tntask {
    ttaskhandler handler;
    tncomponent* component = nullptr;
    int32_t param1 = 0;
    int32_t param2 = 0;
    tntask* next = nullptr;
};

// Hook told of every call being queued (the event core posts its run-tasks
// message from it).
using ttaskqueuedhook = void (*)(tncomponent* component, int32_t param1, int32_t param2, const ttaskhandler& handler);

struct ttasksstate {
    tntask* pendingtasks = nullptr;
    tntask* pendingtail = nullptr;
    tntask* runningtasks = nullptr;
    ttaskqueuedhook ontaskqueued = nullptr;
};
extern ttasksstate tasksstate;

// Queues handler(param1, param2) to run at the next runtasks.
void queuetask(const ttaskhandler& handler, tncomponent* component, int32_t param1, int32_t param2);

// Runs the calls queued so far; calls they queue wait for the next pass.
void runtasks();

// Turns every queued call of component into a no-op.
void canceltasks(tncomponent* component);

} // namespace nexio
