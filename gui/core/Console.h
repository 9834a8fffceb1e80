#pragma once
// The panel's console lines: plain text on standard output, one line per call, flushed so
// that lines from several modules keep their order.

#include <QString>

#include <cstdio>
#include <string_view>

namespace brisel {

void consoleLine(std::string_view line);
void consoleLine(const QString& line);

// Writes line and its line break to stream in one call, so that lines written from several
// threads never mix; then flushes.
void writeLine(std::FILE* stream, std::string_view line);

} // namespace brisel
