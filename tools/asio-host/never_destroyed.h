#pragma once
// An object that lives until the process is gone. Process exit runs the destructors of
// statics while threads still run (a host that returns from main without releasing the
// driver); an object such threads use must not go before them.

#include <utility>

namespace brisel {

template <class T> class NeverDestroyed {
public:
    template <class... Args>
    explicit NeverDestroyed(Args&&... args) : value_(std::forward<Args>(args)...) {}
    // Leaves value_ as it is: what it holds is the process's until the process ends.
    ~NeverDestroyed() {}
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& get() { return value_; }

private:
    union {
        T value_;
    };
};

} // namespace brisel
