#pragma once
// Owner hooks: public std::function members that start as no-ops and that owners replace.

#include <functional>
#include <utility>

// Calls an owner hook, skipping one that an owner emptied.
template <typename... Params, typename... Args>
void callHook(const std::function<void(Params...)>& hook, Args&&... args) {
    if (hook) {
        hook(std::forward<Args>(args)...);
    }
}
