#pragma once
// Side column of the main window: a title row (icon, title, close button) above a stack of
// menu pages. It passes its close button's press and release on as its own signals.

#include "gui/uis/columns/ui_left_column.h"

#include <QString>
#include <QWidget>
#include <memory>

class QFrame;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class PyIcon;
class PyLeftButton;

class PyLeftColumn : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QWidget* parent = nullptr; // owner window, not the Qt parent
        QWidget* app_parent = nullptr;
        QString text_title{};
        int text_title_size = 0;
        QString text_title_color{};
        QString dark_one{};
        QString bg_color{};
        QString btn_color{};
        QString btn_color_hover{};
        QString btn_color_pressed{};
        QString icon_path{};
        QString icon_color{};
        QString icon_color_hover{};
        QString icon_color_pressed{};
        QString context_color{};
        QString icon_close_path{};
        int radius = 8;
    };

    explicit PyLeftColumn(const Params& params);
    ~PyLeftColumn() override;

    // Receivers of clicked/released ask the column which button sent the signal they handle.
    using QObject::sender;

    QWidget* _parent = nullptr;
    QWidget* _app_parent = nullptr;
    QString _text_title;
    int _text_title_size = 0;
    QString _text_title_color;
    QString _dark_one;
    QString _bg_color;
    QString _btn_color;
    QString _btn_color_hover;
    QString _btn_color_pressed;
    QString _icon_path;
    QString _icon_color;
    QString _icon_color_hover;
    QString _icon_color_pressed;
    QString _context_color;
    QString _icon_close_path;
    int _radius = 8;

    QVBoxLayout* base_layout = nullptr;
    QFrame* title_frame = nullptr;
    QVBoxLayout* title_base_layout = nullptr;
    QFrame* title_bg_frame = nullptr;
    QHBoxLayout* title_bg_layout = nullptr;
    QFrame* icon_frame = nullptr;
    QVBoxLayout* icon_layout = nullptr;
    PyIcon* icon = nullptr;
    QLabel* title_label = nullptr;
    QFrame* btn_frame = nullptr;
    PyLeftButton* btn_close = nullptr;
    QFrame* content_frame = nullptr;
    std::unique_ptr<Ui_LeftColumn> menus;

signals:
    void clicked(QObject* button);
    void released(QObject* button);

public slots:
    void btn_clicked();
    void btn_released();

private:
    void setup_ui();
};
