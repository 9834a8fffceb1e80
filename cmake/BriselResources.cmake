# The panel and its widgets read images, themes and settings by relative path from the
# current directory; copy them next to the programs on every build. Each one is required.
set(_brisel_resource_dirs settings gui/themes gui/images image)
set(_brisel_resource_files icon.png icon.ico brisel.png)
set(_brisel_copy_commands)
foreach(dir IN LISTS _brisel_resource_dirs)
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${dir})
        message(FATAL_ERROR "Resource folder missing: ${dir}")
    endif()
    list(APPEND _brisel_copy_commands
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/${dir}
                ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${dir})
endforeach()
foreach(file IN LISTS _brisel_resource_files)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${file})
        message(FATAL_ERROR "Resource file missing: ${file}")
    endif()
    list(APPEND _brisel_copy_commands
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/${file}
                ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${file})
endforeach()
add_custom_target(brisel_resources ALL ${_brisel_copy_commands}
    COMMENT "Copying resources next to the programs")
