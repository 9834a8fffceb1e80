#pragma once
// Pieces that the hand-written form classes share: named box layouts, the 40-pixel button
// rows and the centred caption labels of the column menus.

class QLabel;
class QVBoxLayout;
class QWidget;

namespace form_parts {

// A vertical layout installed on `on`, named, with the given spacing and equal margins.
QVBoxLayout* makeLayout(QWidget* on, const char* name, int spacing, int margin);

// An empty row of `page` whose height is held at 40 px, with an empty layout of its own.
QWidget* makeButtonRow(QWidget* page, const char* name, const char* layoutName,
                       QVBoxLayout*& rowLayout);

// A centred label of `page` in the given point size (font and style sheet both).
QLabel* makeCaption(QWidget* page, const char* name, int pointSize);

} // namespace form_parts
