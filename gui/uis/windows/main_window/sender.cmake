# The strips' ordered device sender and its units of work (library brisel_panel_core, Qt Core
# only, so the ThreadSanitizer build tests it).
list(APPEND BRISEL_PANEL_CORE_SOURCES
    uis/windows/main_window/DeviceSender.cpp)
