#include "gui/core/Console.h"

#include <string>

namespace brisel {

void writeLine(std::FILE* stream, std::string_view line) {
    // One write takes the stream's lock once: text and line break stay together.
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');
    std::fwrite(whole.data(), 1, whole.size(), stream);
    std::fflush(stream);
}

void consoleLine(std::string_view line) {
    writeLine(stdout, line);
}

void consoleLine(const QString& line) {
    const QByteArray utf8 = line.toUtf8();
    consoleLine(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

} // namespace brisel
