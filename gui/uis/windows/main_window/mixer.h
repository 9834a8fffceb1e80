#pragma once
// One mixer section of the main page: a narrow vertical title and a horizontally scrolling
// row of channel strips, at a fixed height with a soft shadow drawn behind it.

#include <nlohmann/json.hpp>

#include <QString>
#include <QWidget>

class BackdropShadow;
class QGraphicsDropShadowEffect;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace mixer {

struct Params {
    QString title = QStringLiteral("I\nN\nP\nU\nT"); // one character per line
    int height = 260;
};

} // namespace mixer

class Mixer : public QWidget {
    Q_OBJECT
public:
    using Params = mixer::Params;

    explicit Mixer(const Params& params = {});

    // True installs a new drop shadow sized from the current width; false changes nothing.
    void add_shadow(bool enable);

    nlohmann::ordered_json themes;
    QHBoxLayout* layout_ = nullptr; // `layout` would hide QWidget::layout()
    QLabel* label = nullptr;
    QScrollArea* scroll_area = nullptr;
    QWidget* outPutScrollAreaWidgetContents = nullptr;
    QVBoxLayout* verticalLayout_5 = nullptr;
    QHBoxLayout* scroll_area_layout = nullptr; // the strip row
    QGraphicsDropShadowEffect* shadow = nullptr;
    BackdropShadow* backdrop_shadow = nullptr; // casts `shadow`
};

// Declared beside Mixer; nothing creates it.
class Mixer_Frame : public QWidget {
    Q_OBJECT
public:
    explicit Mixer_Frame(const QString& title = QStringLiteral("INPUT"));
};
