/*
 * Builds one mixer section as a fixed-height row: a narrow title label, then a scroll area whose
 * contents widget holds the layout meant for the channel strips. The constructor does the whole
 * assembly and loads its own copy of the theme, which colours the label background, the contents
 * background and the shadow. The theme has to be loaded before anything else, since the shadow
 * step at the end reads it again.
 */
#include "gui/uis/windows/main_window/mixer.h"

#include "gui/core/Themes.h"
#include "gui/widgets/backdrop_shadow.h"

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The last rule selects by object name, so it takes effect only while the constructor gives the
// scroll area the name "scroll_area".
const QString scrollAreaStyle = QStringLiteral(
    "QScrollBar:horizontal { border: none; background: #272c36; height: 10px; "
    "margin: 0px 15px 0px 15px; border-radius: 5px; }\n"
    "QScrollBar::handle:horizontal { background-color: #1b1e23; min-width: 30px; "
    "border-radius: 5px; }\n"
    "QScrollBar::handle:horizontal:hover { background-color: #009999; }\n"
    "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { border: none; "
    "background: none; }\n"
    "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }\n"
    "#scroll_area { border: none; background-color: qlineargradient(spread:pad, x1:0, y1:0, "
    "x2:0.3, y2:0.7, stop:0 rgba(255, 255, 255, 30), stop:1 rgba(0, 0, 0, 30)); }");

// A missing key makes at() throw, and so does get() on a value that is not text, so an incomplete
// theme stops construction instead of giving an empty colour.
QString themeColor(const nlohmann::ordered_json& themes, const char* key) {
    return QString::fromStdString(themes.at("app_color").at(key).get<std::string>());
}

} // namespace

Mixer::Mixer(const Params& params) : QWidget(nullptr) {
    themes = Themes().items;
    setObjectName(QStringLiteral("Mixer"));
    layout_ = new QHBoxLayout(this);
    layout_->setSpacing(0);
    layout_->setContentsMargins(0, 0, 0, 0);
    setFixedHeight(params.height);
    // With no selector, this rule also reaches the child widgets.
    setStyleSheet(QStringLiteral("border-radius: 6px;"));

    const QString darkFour = themeColor(themes, "dark_four");
    label = new QLabel(params.title);
    label->setStyleSheet(QStringLiteral("color: '#666666'; font-size: 8pt; background-color: ") +
                         darkFour + QStringLiteral(";"));
    label->setAlignment(Qt::AlignCenter);
    // The width stays at 10 pixels whatever the title, so the text must bring its own line breaks:
    // "I\nN" stacks two letters.
    label->setFixedWidth(10);
    label->setFixedHeight(params.height);
    layout_->addWidget(label);
    layout_->addSpacing(1);

    scroll_area = new QScrollArea(this);
    scroll_area->setFixedHeight(params.height);
    scroll_area->setWidgetResizable(true);
    // A bar that is always shown takes the same height from the row however many strips there are.
    scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_area->setObjectName(QStringLiteral("scroll_area"));
    scroll_area->setStyleSheet(scrollAreaStyle);

    outPutScrollAreaWidgetContents = new QWidget();
    outPutScrollAreaWidgetContents->setObjectName(QStringLiteral("outPutScrollAreaWidgetContents"));
    // Selecting by id keeps this border and background off the widgets placed inside.
    outPutScrollAreaWidgetContents->setStyleSheet(
        QStringLiteral("#outPutScrollAreaWidgetContents{border: 0px;background-color: ") +
        darkFour + QStringLiteral(";}"));
    scroll_area->setWidget(outPutScrollAreaWidgetContents);

    verticalLayout_5 = new QVBoxLayout(outPutScrollAreaWidgetContents);
    verticalLayout_5->setContentsMargins(0, 0, 0, 0);
    verticalLayout_5->setSpacing(0);
    verticalLayout_5->setObjectName(QStringLiteral("verticalLayout_5"));

    scroll_area_layout = new QHBoxLayout();
    scroll_area_layout->setAlignment(Qt::AlignTop);
    scroll_area_layout->setObjectName(QStringLiteral("scroll_area_layout"));
    scroll_area_layout->setContentsMargins(0, 0, 0, 0);
    verticalLayout_5->addLayout(scroll_area_layout);

    layout_->addWidget(scroll_area);
    add_shadow(true);
}

void Mixer::add_shadow(bool enable) {
    if (!enable) {
        return;
    }
    shadow = new QGraphicsDropShadowEffect(this);
    // The radius is a fifth of the width at the time of the call, so a width of 640 gives 128. A
    // later resize leaves it as it is until the next call.
    shadow->setBlurRadius(0.2 * width());
    shadow->setXOffset(0);
    shadow->setYOffset(0);
    shadow->setColor(QColor(themeColor(themes, "mixer_color_bg")));
    // Drawn behind the section rather than as its graphics effect, which would render and
    // blur the whole section again on every meter update.
    constexpr qreal cornerRadius = 6; // the section's style sheet
    if (backdrop_shadow == nullptr) {
        backdrop_shadow = new BackdropShadow(this, shadow, cornerRadius);
    } else {
        backdrop_shadow->setEffect(shadow); // deletes the effect it replaces
    }
}

Mixer_Frame::Mixer_Frame(const QString& /*title*/) : QWidget(nullptr) {}
