# Device control and mixer state: the process-wide records.
list(APPEND BRISEL_PANEL_CORE_SOURCES
    uis/windows/main_window/GLOBAL.cpp)
