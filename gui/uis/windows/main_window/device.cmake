# Device control and mixer state: request codes, USB control frames, the mix matrix writer,
# the device connection and the process-wide records.
list(APPEND BRISEL_PANEL_CORE_SOURCES
    uis/windows/main_window/GLOBAL.cpp
    uis/windows/main_window/IoControl.cpp)
