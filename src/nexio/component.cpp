// The owner relation and deferred destruction of components.
#include "nexio/component.h"

#include "nexio/tasks.h"

namespace nexio {

tcomponent::tcomponent(tcomponent* owner)
    : owner_(owner)
{
    if (owner_ != nullptr)
        owner_->owned_.push_back(this);
}

tcomponent::~tcomponent()
{
    // Each owned component takes itself out of owned_ as it is deleted.
    while (!owned_.empty())
        delete owned_.back();
    if (owner_ != nullptr)
        std::erase(owner_->owned_, this);
}

tncomponent::~tncomponent()
{
    canceltasks(this);
}

void tncomponent::freelater()
{
    queuetask([this](int32_t, int32_t) { delete this; }, this, 0, 0);
}

} // namespace nexio
