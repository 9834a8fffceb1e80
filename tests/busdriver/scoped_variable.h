#pragma once
// An environment variable set for the life of the object, for the test's process and the
// programs it starts.

#include <cstdlib>
#include <optional>
#include <string>

namespace brisel::busdriver::testing {

class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* saved = std::getenv(name)) {
            saved_ = saved;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

} // namespace brisel::busdriver::testing
