/*
 * Lays out a frame holding two texts pushed to opposite ends by a stretching spacer. The
 * constructor copies its parameters into fields, and setup_ui reads them to fill the style sheet
 * and build the widgets, so the fields must be set first.
 */
#include "gui/widgets/py_credits_bar/py_credits.h"

#include "gui/widgets/style_template.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>

PyCredits::PyCredits(const Params& params)
    : QWidget(), _copyright(params.copyright), _version(params.version), _bg_two(params.bg_two),
      _font_family(params.font_family), _text_size(params.text_size),
      _text_description_color(params.text_description_color), _radius(params.radius),
      _padding(params.padding) {
    setup_ui();
}

void PyCredits::setup_ui() {
    widget_layout = new QHBoxLayout(this);
    widget_layout->setContentsMargins(0, 0, 0, 0);

    const QString sheet =
        fillTemplate(py_credits::style, {{u"_radius", QString::number(_radius)},
                                         {u"_bg_two", _bg_two},
                                         {u"_text_size", QString::number(_text_size)},
                                         {u"_font_family", _font_family},
                                         {u"_text_description_color", _text_description_color},
                                         {u"_padding", QString::number(_padding)}});

    bg_frame = new QFrame();
    // The name must match the #bg_frame selector in the template, or the frame loses its
    // background and rounded corners.
    bg_frame->setObjectName(QStringLiteral("bg_frame"));
    // Set on the frame, the sheet also reaches the labels placed inside it later, through its
    // .QLabel rule.
    bg_frame->setStyleSheet(sheet);
    widget_layout->addWidget(bg_frame);

    bg_layout = new QHBoxLayout(bg_frame);
    bg_layout->setContentsMargins(0, 0, 0, 0);

    copyright_label = new QLabel(_copyright);
    copyright_label->setAlignment(Qt::AlignVCenter);
    version_label = new QLabel(_version);
    version_label->setAlignment(Qt::AlignVCenter);
    // The expanding width takes up the free space between the labels; 20 pixels is the preferred
    // size.
    separator = new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);

    bg_layout->addWidget(copyright_label);
    bg_layout->addItem(separator);
    bg_layout->addWidget(version_label);
}
