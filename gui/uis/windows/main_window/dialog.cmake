# The audio settings dialog (library brisel_panel_gui).
list(APPEND BRISEL_PANEL_GUI_SOURCES uis/windows/main_window/AudioSetting.cpp)
