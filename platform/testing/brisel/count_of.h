#pragma once
// How often a line or any other part appears in what a program or a test captured.

#include <string>
#include <string_view>

namespace brisel::testing {

inline int countOf(std::string_view text, std::string_view part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

} // namespace brisel::testing
