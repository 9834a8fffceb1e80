/*
 * Puts an icon with a menu into the notification area and carries out the menu's actions. The
 * constructor installs the real dialogs, then builds the icon, the actions and the menu. Loading a
 * preset and the factory preset both go through Settings and, only on success, through
 * tearDownAndReload, which removes the icon and asks the window to reload. After that tray is
 * null, and the object shows no icon any more.
 */
#include "gui/uis/windows/main_window/trayIcon.h"

#include "gui/core/Console.h"
#include "gui/core/Settings.h"

#include <windows.h>

#include <QDir>
#include <QFileDialog>
#include <QPixmap>

#include <exception>

using brisel::consoleLine;

TrayIcon::TrayIcon(QWidget* parent) : QWidget(parent) {
    askFolder = [this](const QString& caption) {
        return QFileDialog::getExistingDirectory(this, caption);
    };
    showMessage = [this](QMessageBox::Icon kind, const QString& title, const QString& text) {
        QMessageBox box(kind, title, text, QMessageBox::Ok, this);
        box.exec();
    };

    tray = new QSystemTrayIcon();
    tray->setToolTip(QStringLiteral("Brisel Mixer"));
    icon.addPixmap(QPixmap(resource_path(QStringLiteral("icon.png"))), QIcon::Normal, QIcon::Off);
    tray->setIcon(icon);
    tray->setVisible(true);

    // The lambdas read the hook when they run; passing trayExit itself would copy the empty
    // default it holds at this point.
    quitAction = makeAction(QStringLiteral("&Quit"), [this] { trayExit(); });
    settingAction = makeAction(QStringLiteral("&Setting"), [this] { traySetting(); });
    showAction = makeAction(QStringLiteral("&Show"), [this] { trayShow(); });
    loadPresetAction = makeAction(QStringLiteral("&Load Preset"), [this] { loadPreset(); });
    factoryPresetAction =
        makeAction(QStringLiteral("&Factory Preset"), [this] { factoryPreset(); });
    savePresetAction = makeAction(QStringLiteral("&Save Preset"), [this] { savePreset(); });
    freshExplorerAction =
        makeAction(QStringLiteral("&Refresh  Device List"), [this] { freshExplorer(); });
    openWinSoundAction =
        makeAction(QStringLiteral("&Open Win Sound"), [this] { OpenWinSoundSetup(); });
    // Not put into the menu: only click_action triggers it.
    clickAction = makeAction(QStringLiteral("&Click"), [this] { trayShow(); });

    trayMenu = new QMenu(this);
    for (QAction* action :
         {quitAction, settingAction, showAction, loadPresetAction, factoryPresetAction,
          savePresetAction, freshExplorerAction, openWinSoundAction}) {
        trayMenu->addAction(action);
    }
    tray->setContextMenu(trayMenu);
    connect(tray, &QSystemTrayIcon::activated, this, &TrayIcon::click_action);
}

TrayIcon::~TrayIcon() {
    // Null after tearDownAndReload, where delete does nothing.
    delete tray;
}

// The action is a child of this widget, not of the menu, so trayMenu->clear() removes it from the
// menu without deleting it.
QAction* TrayIcon::makeAction(const QString& text, std::function<void()> run) {
    auto* action = new QAction(text, this);
    connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
    return action;
}

QString TrayIcon::resource_path(const QString& relative_path) {
    // Resolved against the working directory, not the program's own folder.
    return QDir::current().absoluteFilePath(relative_path);
}

void TrayIcon::click_action(QSystemTrayIcon::ActivationReason reason) {
    consoleLine(std::string_view("点击！！"));
    // Trigger is the plain click; a right click arrives as Context and leaves the window alone.
    if (reason == QSystemTrayIcon::Trigger) {
        clickAction->trigger();
    }
}

// Each program gets its own argument list, so no command interpreter is involved ("start"
// is an interpreter built-in; the shell is started as the program itself).
void TrayIcon::freshExplorer() {
    // This has to come first, as taskkill ends every process named explorer.exe, a newly started
    // one included.
    brisel::shell::run("taskkill", {"/f", "/im", "explorer.exe"});
    brisel::shell::run("explorer.exe", {});
}

void TrayIcon::OpenWinSoundSetup() {
    brisel::shell::run("control", {"mmsys.cpl"});
}

void TrayIcon::savePreset() {
    const QString folder = askFolder(QStringLiteral("Select  Directory"));
    // A cancelled dialog returns an empty string.
    if (folder.isEmpty()) {
        return;
    }
    try {
        Settings().saveUserPathFiles(folder);
    } catch (const std::exception& error) {
        consoleLine(std::string("Save Preset failed: ") + error.what());
        return;
    }
    showMessage(QMessageBox::Information, QStringLiteral("Success"),
                QStringLiteral("Save Preset Success"));
}

void TrayIcon::loadPreset() {
    const QString folder = askFolder(QStringLiteral("Select Directory"));
    if (folder.isEmpty()) {
        return;
    }
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                       QDir::System | QDir::NoDotAndDotDot);
    // Only names are looked at, and case counts: "a.JSON" is not a match.
    const auto jsonEntries = std::count_if(entries.begin(), entries.end(), [](const QString& name) {
        return name.endsWith(QStringLiteral(".json"), Qt::CaseSensitive);
    });
    if (jsonEntries == 0) {
        showMessage(QMessageBox::Warning, QStringLiteral("Warning"),
                    QStringLiteral("No Right json file in the folder"));
        return;
    }
    try {
        // If this throws, the return below keeps the icon and the window as they are.
        Settings().loadPresetPathFiles(folder);
    } catch (const std::exception& error) {
        consoleLine(std::string("Load Preset failed: ") + error.what());
        return;
    }
    tearDownAndReload();
}

// Uses the "settings" folder of the working directory, without a dialog or a look for .json files.
void TrayIcon::factoryPreset() {
    const QString applicationFolder = QDir(QDir::currentPath()).absoluteFilePath("settings");
    try {
        Settings().loadPresetPathFiles(applicationFolder);
    } catch (const std::exception& error) {
        consoleLine(std::string("Factory Preset failed: ") + error.what());
        return;
    }
    tearDownAndReload();
}

void TrayIcon::tearDownAndReload() {
    trayMenu->clear();
    // Hidden first, since deleteLater() acts only once the event loop runs again.
    tray->hide();
    tray->deleteLater();
    // Keeps the destructor from deleting the icon a second time.
    tray = nullptr;
    windowReload();
}
