#include "gui/uis/columns/form_parts.h"

#include <QFont>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace form_parts {

QVBoxLayout* makeLayout(QWidget* on, const char* name, int spacing, int margin) {
    auto* layout = new QVBoxLayout(on);
    layout->setSpacing(spacing);
    layout->setObjectName(QString::fromLatin1(name));
    layout->setContentsMargins(margin, margin, margin, margin);
    return layout;
}

QWidget* makeButtonRow(QWidget* page, const char* name, const char* layoutName,
                       QVBoxLayout*& rowLayout) {
    auto* row = new QWidget(page);
    row->setObjectName(QString::fromLatin1(name));
    row->setMinimumSize(0, 40);
    row->setMaximumSize(16777215, 40);
    rowLayout = makeLayout(row, layoutName, 0, 0);
    return row;
}

QLabel* makeCaption(QWidget* page, const char* name, int pointSize) {
    auto* label = new QLabel(page);
    label->setObjectName(QString::fromLatin1(name));
    QFont font;
    font.setPointSize(pointSize);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("font-size: %1pt").arg(pointSize));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace form_parts
