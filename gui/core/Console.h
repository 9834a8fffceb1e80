#pragma once
// The panel's console lines: plain text on standard output, one line per call, flushed so
// that lines from several modules keep their order.

#include <QString>
#include <string_view>

namespace brisel {

void consoleLine(std::string_view line);
void consoleLine(const QString& line);

} // namespace brisel
