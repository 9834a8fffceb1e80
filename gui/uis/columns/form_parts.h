#pragma once
// Pieces that the hand-written form classes share: named box layouts, the 40-pixel button
// rows and the centred caption labels of the column menus.

class QLabel;
class QScrollArea;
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

// A borderless, transparent scroll area named `name` that shows `content` at its own size
// and scrolls it vertically (and sideways only if it is wider) where the room is smaller,
// with a thin bar in the sections' look.
QScrollArea* makeScrollArea(QWidget* parent, QWidget* content, const char* name);

} // namespace form_parts
