# The panel and its widgets read images, themes and settings by relative path from the
# current directory; copy them next to the programs on every build.
set(_brisel_resource_dirs settings gui/themes gui/images image)
set(_brisel_resource_files icon.png icon.ico brisel.png)
set(_brisel_copy_commands)
foreach(dir IN LISTS _brisel_resource_dirs)
    list(APPEND _brisel_copy_commands
        COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR}/${dir}
                -DDST=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dir}
                -P ${CMAKE_SOURCE_DIR}/cmake/copy_if_present.cmake)
endforeach()
foreach(file IN LISTS _brisel_resource_files)
    list(APPEND _brisel_copy_commands
        COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR}/${file}
                -DDST=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${file}
                -P ${CMAKE_SOURCE_DIR}/cmake/copy_if_present.cmake)
endforeach()
add_custom_target(brisel_resources ALL ${_brisel_copy_commands}
    COMMENT "Copying resources next to the programs")
