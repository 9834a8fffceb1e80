# The panel program. main.cpp holds main() only; the main window is in brisel_panel_gui so
# that tests link it.
add_executable(BriselMixer ${PROJECT_SOURCE_DIR}/main.cpp)
target_link_libraries(BriselMixer PRIVATE brisel_panel_gui)
add_dependencies(BriselMixer brisel_resources)
