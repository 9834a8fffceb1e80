#pragma once
// Title bar of a frameless window: logo, title, extra icon buttons and the window buttons.
// It drags the window by its passive parts and maximises or restores it on a double-click.

#include <QPoint>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

class QBoxLayout;
class QEvent;
class QFrame;
class QHBoxLayout;
class QLabel;
class QMouseEvent;
class QSvgWidget;
class QVBoxLayout;
class PyTitleButton;
class PyWindow;

namespace py_title_bar {

class PyDiv;

// Whether the window last switched by any title bar is maximised; shared by every title bar.
inline bool is_maximized = false;

// The frame around the main window's content that the title bar restyles.
struct FrameUi {
    QBoxLayout* central_widget_layout = nullptr;
    PyWindow* window = nullptr;
};

// What a window that carries a title bar offers it. The window sets `dragPos` to the global
// position of every mouse press on it.
class Host {
public:
    virtual ~Host() = default;
    // Hides the window.
    virtual void close() = 0;
    // Only the main window has a frame to restyle.
    virtual std::optional<FrameUi> frame_ui() const { return std::nullopt; }

    QPoint dragPos;
};

// One extra button of the bar.
struct MenuEntry {
    QString btn_icon{}; // SVG file name in the icon folder
    QString btn_id{};   // object name
    QString btn_tooltip{};
    bool is_active = false;
};

} // namespace py_title_bar

class PyTitleBar : public QWidget {
    Q_OBJECT
public:
    struct Params {
        // The controlled window; it should implement py_title_bar::Host. Not the Qt parent.
        QWidget* parent = nullptr;
        QWidget* app_parent = nullptr;
        QString logo_image = QStringLiteral("logo_top_100x22.svg");
        int logo_width = 100;
        QString dark_one = QStringLiteral("#1b1e23");
        QString bg_color = QStringLiteral("#343b48");
        QString div_color = QStringLiteral("#3c4454");
        QString btn_bg_color = QStringLiteral("#343b48");
        QString btn_bg_color_hover = QStringLiteral("#3c4454");
        QString btn_bg_color_pressed = QStringLiteral("#2c313c");
        QString icon_color = QStringLiteral("#c3ccdf");
        QString icon_color_hover = QStringLiteral("#dce1ec");
        QString icon_color_pressed = QStringLiteral("#edf0f5");
        QString icon_color_active = QStringLiteral("#f5f6f9");
        QString context_color = QStringLiteral("#6c99f4");
        QString text_foreground = QStringLiteral("#8a95aa");
        int radius = 8;
        QString font_family = QStringLiteral("Segoe UI");
        int title_size = 10;
        bool is_custom_title_bar = true;
    };

    explicit PyTitleBar(const Params& params);
    ~PyTitleBar() override;

    void add_menus(const std::vector<py_title_bar::MenuEntry>& parameters);
    void set_title(const QString& title);
    void maximize_restore();

    // Receivers of clicked/released ask the bar which button sent the signal they handle.
    using QObject::sender;

    QWidget* _parent = nullptr;
    QWidget* _app_parent = nullptr;
    QString _logo_image;
    QString _dark_one;
    QString _bg_color;
    QString _div_color;
    QString _btn_bg_color;
    QString _btn_bg_color_hover;
    QString _btn_bg_color_pressed;
    QString _icon_color;
    QString _icon_color_hover;
    QString _icon_color_pressed;
    QString _icon_color_active;
    QString _context_color;
    QString _text_foreground;
    QString _font_family;
    int _title_size = 10;
    bool _is_custom_title_bar = true;

    QVBoxLayout* title_bar_layout = nullptr;
    QFrame* bg = nullptr;
    QHBoxLayout* bg_layout = nullptr;
    py_title_bar::PyDiv* div_1 = nullptr;
    py_title_bar::PyDiv* div_2 = nullptr;
    py_title_bar::PyDiv* div_3 = nullptr;
    QLabel* top_logo = nullptr;
    QVBoxLayout* top_logo_layout = nullptr;
    QSvgWidget* logo_svg = nullptr;
    QLabel* title_label = nullptr;
    QHBoxLayout* custom_buttons_layout = nullptr;
    PyTitleButton* minimize_button = nullptr;
    PyTitleButton* maximize_restore_button = nullptr;
    PyTitleButton* close_button = nullptr;
    PyTitleButton* menu = nullptr;

signals:
    void clicked(QObject* button);
    void released(QObject* button);

public slots:
    void btn_clicked();
    void btn_released();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setup_ui();
    PyTitleButton* make_window_button(const QString& tooltip, const char* icon,
                                      const QString& pressed_bg, const QString& pressed_icon);
    void moveWindow(QMouseEvent* event);
    void change_ui();
    void close_window();
    py_title_bar::Host* host() const;

    // The widgets that drag the window, and those of them that also take double-clicks.
    std::vector<QWidget*> drag_widgets_;
    std::vector<QWidget*> double_click_widgets_;
};
