// The pending and running lists of deferred calls. A pass moves the whole
// pending list to the running list at once, so calls queued during the pass
// wait for the next one. A handler that raises leaves its record first in the
// running list, and the next pass resumes there.
#include "nexio/tasks.h"

namespace nexio {

ttasksstate tasksstate;

void queuetask(const ttaskhandler& handler, tncomponent* component, int32_t param1, int32_t param2)
{
    auto* task = new tntask;
    if (tasksstate.ontaskqueued != nullptr)
        tasksstate.ontaskqueued(component, param1, param2, handler);
    task->handler = handler;
    task->component = component;
    task->param1 = param1;
    task->param2 = param2;
    if (tasksstate.pendingtail != nullptr)
        tasksstate.pendingtail->next = task;
    else
        tasksstate.pendingtasks = task;
    tasksstate.pendingtail = task;
}

void runtasks()
{
    if (tasksstate.runningtasks == nullptr) {
        tasksstate.runningtasks = tasksstate.pendingtasks;
        tasksstate.pendingtasks = nullptr;
        tasksstate.pendingtail = nullptr;
    }
    while (tasksstate.runningtasks != nullptr) {
        tntask* task = tasksstate.runningtasks;
        // A copy, because the handler may destroy its component, whose
        // destruction clears the record's handler while it runs.
        const ttaskhandler handler = task->handler;
        handler(task->param1, task->param2);
        // The handler may itself have run a nested pass that emptied the list.
        if (tasksstate.runningtasks != nullptr) {
            tntask* first = tasksstate.runningtasks;
            tasksstate.runningtasks = first->next;
            delete first;
        }
    }
}

static void cancelin(tntask* list, tncomponent* component)
{
    for (tntask* task = list; task != nullptr; task = task->next) {
        if (task->component == component) {
            task->component = nullptr;
            task->handler.clear();
        }
    }
}

void canceltasks(tncomponent* component)
{
    cancelin(tasksstate.pendingtasks, component);
    cancelin(tasksstate.runningtasks, component);
}

} // namespace nexio
