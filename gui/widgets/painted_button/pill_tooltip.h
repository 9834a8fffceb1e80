#pragma once
// The tooltip label of the painted buttons: a pill with a soft drop shadow.

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QString>

namespace painted_button {

// Each button's own ToolTip class fills its style template and hands the sheet here.
class PillToolTip : public QLabel {
    Q_OBJECT
public:
    QGraphicsDropShadowEffect* shadow = nullptr;

protected:
    // `parent` may be null: the label then has no parent until one is set.
    PillToolTip(QWidget* parent, const QString& tooltip, const QString& style_sheet);
};

} // namespace painted_button
