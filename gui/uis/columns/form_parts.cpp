/*
 * Builds the widgets that the column and page forms have in common, so that names, margins and
 * sizes come out alike. makeLayout() is the base: makeButtonRow() uses it to give a row its own
 * layout and hands that layout back through rowLayout. Everything gets an object name, which style
 * sheets and name-based lookups depend on. Adding a returned widget to a layout is left to the
 * caller.
 */
#include "gui/uis/columns/form_parts.h"

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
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
    // 16777215 is Qt's QWIDGETSIZE_MAX, so the width stays unlimited while equal minimum and
    // maximum heights pin the row at 40.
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
    // A font size in an ancestor's style sheet would override setFont(); the label's own rule wins
    // over it.
    label->setStyleSheet(QStringLiteral("font-size: %1pt").arg(pointSize));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QScrollArea* makeScrollArea(QWidget* parent, QWidget* content, const char* name) {
    auto* area = new QScrollArea(parent);
    const QString id = QString::fromLatin1(name);
    area->setObjectName(id);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setStyleSheet(
        QStringLiteral(
            "#%1, #%1 > QWidget { border: none; background: transparent; }\n"
            "#%1 > QWidget > QScrollBar:vertical { border: none; background: #272c36; "
            "width: 10px; margin: 15px 0px 15px 0px; border-radius: 5px; }\n"
            "#%1 > QWidget > QScrollBar::handle:vertical { background-color: #1b1e23; "
            "min-height: 30px; border-radius: 5px; }\n"
            "#%1 > QWidget > QScrollBar::handle:vertical:hover { background-color: #009999; }\n"
            "#%1 > QWidget > QScrollBar::add-line:vertical, "
            "#%1 > QWidget > QScrollBar::sub-line:vertical { border: none; background: none; }\n"
            "#%1 > QWidget > QScrollBar::add-page:vertical, "
            "#%1 > QWidget > QScrollBar::sub-page:vertical { background: none; }")
            .arg(id));
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    // setWidget() makes content a child of the viewport, so from here on the area owns and deletes
    // it.
    area->setWidget(content);
    return area;
}

} // namespace form_parts
