# Main window assembly: forms, mixer sections, window setup, monitor section, panel state,
# strip builders; and the least MainWindow these call (the shell completes it).
list(APPEND BRISEL_PANEL_GUI_SOURCES
    uis/columns/ui_right_column.h
    uis/columns/ui_right_column.cpp
    uis/pages/ui_main_pages.h
    uis/pages/ui_main_pages.cpp
    uis/windows/main_window/mixer.h
    uis/windows/main_window/mixer.cpp
    uis/windows/main_window/ui_main.h
    uis/windows/main_window/ui_main.cpp
    uis/windows/main_window/functions_main_window.h
    uis/windows/main_window/functions_main_window.cpp
    uis/windows/main_window/setup_main_window.h
    uis/windows/main_window/setup_main_window.cpp
    uis/windows/main_window/setup_panel_state.cpp
    uis/windows/main_window/setup_monitor.cpp
    uis/windows/main_window/setup_strips.cpp
    ${PROJECT_SOURCE_DIR}/main_window.h
    ${PROJECT_SOURCE_DIR}/main_window.cpp
)
