# Application shell parts without widgets (library brisel_panel_core): the three worker
# threads and the list of those let go, the single-instance guard and the start-up helpers.
list(APPEND BRISEL_PANEL_CORE_SOURCES
    uis/windows/main_window/DroppedThreads.cpp
    uis/windows/main_window/MixerMeterThread.cpp
    uis/windows/main_window/ReadMasterVolumeThread.cpp
    uis/windows/main_window/PipeThread.cpp
    uis/windows/main_window/SingleInstance.cpp
    uis/windows/main_window/startup.cpp)
