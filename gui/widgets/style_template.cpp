/*
 * Expands placeholders in a single left-to-right scan, looking each key up in the caller's list
 * and copying everything else through.
 */
#include "gui/widgets/style_template.h"

namespace {

// The first match wins on duplicate keys. The pointer refers into the caller's list, so it must
// not outlive that call.
const QString* valueFor(QStringView key, std::initializer_list<TemplateValue> values) {
    for (const auto& [name, value] : values) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

} // namespace

QString fillTemplate(QStringView tmpl, std::initializer_list<TemplateValue> values) {
    QString out;
    out.reserve(tmpl.size() + 64);
    qsizetype pos = 0;
    while (pos < tmpl.size()) {
        const qsizetype open = tmpl.indexOf(u'{', pos);
        if (open < 0) {
            break;
        }
        const qsizetype close = tmpl.indexOf(u'}', open + 1);
        if (close < 0) {
            break;
        }
        // A nested '{' means this one opens a block, not a placeholder.
        const qsizetype nested = tmpl.indexOf(u'{', open + 1);
        const qsizetype keyEnd = (nested >= 0 && nested < close) ? -1 : close;
        const QString* value =
            keyEnd < 0 ? nullptr : valueFor(tmpl.sliced(open + 1, keyEnd - open - 1), values);
        if (value == nullptr) {
            // Copies up to and including this brace only, so in "QLabel { color: {_a}; }" the scan
            // steps past the block's brace and still finds {_a}.
            out += tmpl.sliced(pos, open + 1 - pos);
            pos = open + 1;
            continue;
        }
        out += tmpl.sliced(pos, open - pos);
        out += *value;
        pos = close + 1;
    }
    out += tmpl.sliced(pos);
    return out;
}
