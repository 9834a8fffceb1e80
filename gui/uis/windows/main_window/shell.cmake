# Application shell with widgets (library brisel_panel_gui): the tray icon and the quit
# signals.
list(APPEND BRISEL_PANEL_GUI_SOURCES
    uis/windows/main_window/trayIcon.cpp
    uis/windows/main_window/QuitSignals.cpp)
