#pragma once
// A picture file recoloured to one colour: every pixel keeps its alpha and takes the colour.

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace py_icon {

// The file at `path`, at the size the file declares, tinted with `color` by source-in
// composition. Tinted pictures are cached by path and colour, so painting does not read the
// file again; a file that does not load gives a null pixmap and is not cached.
QPixmap tinted(const QString& path, const QString& color);

} // namespace py_icon

class PyIcon : public QWidget {
    Q_OBJECT
public:
    PyIcon(const QString& icon_path, const QString& icon_color);

    // Shows the picture at `icon_path`, tinted with `icon_color` or, without one, with the
    // colour given at construction. Neither stored path nor colour changes.
    void set_icon(const QString& icon_path, const std::optional<QString>& icon_color = {});

    QString _icon_path;
    QString _icon_color;
    QVBoxLayout* layout_ = nullptr; // `layout` would hide QWidget::layout()
    QLabel* icon = nullptr;

private:
    void setup_ui();
};
