# Driver-to-panel pipe server, endpoint renaming and the AES class (library brisel_panel_core).
list(APPEND BRISEL_PANEL_CORE_SOURCES
    uis/windows/main_window/Pipe_ASIO.cpp
    uis/windows/main_window/RegEditSpMicName.cpp
    uis/windows/main_window/Win32Text.cpp
    uis/windows/main_window/crypt.cpp)
