// Components: tcomponent gives the owner relation (an owner destroys the
// components it owns; one without owner is destroyed only explicitly), and
// tncomponent, the base of the event library's components, adds destruction
// deferred to after the current event.
// Owned components must be created with new: their owner deletes them.
#pragma once

#include <vector>

namespace nexio {

class tcomponent {
public:
    // Creates a component owned by owner (none: destroyed only explicitly).
    explicit tcomponent(tcomponent* owner = nullptr);
    // Destroys the owned components, newest first, then leaves the owner.
    virtual ~tcomponent();
    tcomponent(const tcomponent&) = delete;
    tcomponent& operator=(const tcomponent&) = delete;

    tcomponent* owner() const { return owner_; }

private:
    tcomponent* owner_;
    std::vector<tcomponent*> owned_;
};

class tncomponent : public tcomponent {
public:
    using tcomponent::tcomponent;
    // Cancels this component's deferred calls before the owned components go.
    ~tncomponent() override;

    // Queues a deferred call that deletes this component once the event being
    // handled has returned; destroying it earlier cancels that call.
    virtual void freelater();
};

} // namespace nexio
