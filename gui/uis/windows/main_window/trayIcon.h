#pragma once
// The panel's notification-area icon: its context menu (quit, settings, show, presets,
// device-list refresh, sound settings), the left click that shows the window, and the
// preset actions. The window fills the four hooks right after constructing the tray; each
// action calls whatever its hook holds when it triggers.

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>

class TrayIcon : public QWidget {
    Q_OBJECT

public:
    explicit TrayIcon(QWidget* parent = nullptr);
    ~TrayIcon() override;

    static QString resource_path(const QString& relative_path);

    void click_action(QSystemTrayIcon::ActivationReason reason);
    void freshExplorer();
    void OpenWinSoundSetup();
    void loadPreset();
    void savePreset();
    void factoryPreset();

    // Filled by the main window.
    std::function<void()> trayShow = [] {};
    std::function<void()> traySetting = [] {};
    std::function<void()> trayExit = [] {};
    std::function<void()> windowReload = [] {};

    // The folder dialog and the message boxes; tests answer them in place of a user.
    std::function<QString(const QString& caption)> askFolder;
    std::function<void(QMessageBox::Icon icon, const QString& title, const QString& text)>
        showMessage;

    QSystemTrayIcon* tray = nullptr; // no parent: deleted with the tray widget or torn down
    QIcon icon;
    QMenu* trayMenu = nullptr;
    QAction* clickAction = nullptr;
    QAction* quitAction = nullptr;
    QAction* settingAction = nullptr;
    QAction* showAction = nullptr;
    QAction* loadPresetAction = nullptr;
    QAction* factoryPresetAction = nullptr;
    QAction* savePresetAction = nullptr;
    QAction* freshExplorerAction = nullptr;
    QAction* openWinSoundAction = nullptr;

private:
    QAction* makeAction(const QString& text, std::function<void()> run);
    void tearDownAndReload();
};
