#pragma once
// Fills the {_name} placeholders of a style-sheet template.

#include <QString>
#include <QStringView>
#include <initializer_list>
#include <utility>

using TemplateValue = std::pair<QStringView, QString>;

// Replaces every "{key}" whose key is listed (keys given without braces, e.g. "_radius")
// in one pass over the template: a substituted value is never scanned again, and braces
// that do not enclose a listed key (the style sheet's own blocks) are kept as they are.
QString fillTemplate(QStringView tmpl, std::initializer_list<TemplateValue> values);
