// The event of the library: a callable that a component raises towards its
// user. The context object of the classic function + context pair is whatever
// the callable captures. An event is assigned once a callable is stored;
// calling an unassigned event does nothing, so raisers need not check first.
#pragma once

#include <concepts>
#include <functional>
#include <type_traits>
#include <utility>

namespace nexio {

template <typename... Args>
class tevent {
public:
    tevent() = default;
    // Any callable taking Args...; a lambda capturing its context is the usual form.
    template <typename F>
    requires(!std::same_as<std::remove_cvref_t<F>, tevent> && std::is_invocable_v<F&, Args...>) tevent(F function)
        : function_(std::move(function))
    {
    }

    // True when a callable is stored.
    bool assigned() const { return static_cast<bool>(function_); }
    // Forgets the callable (and with it the captured context).
    void clear() { function_ = nullptr; }
    // Calls the callable if one is stored.
    void operator()(Args... args) const
    {
        if (function_)
            function_(args...);
    }

private:
    std::function<void(Args...)> function_;
};

} // namespace nexio
