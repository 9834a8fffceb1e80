# GoogleTest is built from the sources Debian ships, so the 32-bit build gets its own copy.
if(BRISEL_WITH_TESTS)
    set(BRISEL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    # GoogleTest's own sources are not held to our warning flags.
    add_subdirectory(${BRISEL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
    foreach(t gtest gtest_main gmock gmock_main)
        target_compile_options(${t} PRIVATE -Wno-error)
    endforeach()
    include(GoogleTest)
    include(${CMAKE_CURRENT_LIST_DIR}/BriselEmulator.cmake)
endif()

# brisel_gtest(NAME name SOURCES ... LIBS ...): one GoogleTest program per test folder.
# Each test case runs as its own process, so tests can run in parallel.
function(brisel_gtest)
    cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} gtest gmock gtest_main Threads::Threads)
    gtest_discover_tests(${ARG_NAME}
        WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# brisel_qtest(SOURCE file LIBS ...): one Qt Test program per test file, run offscreen.
function(brisel_qtest)
    cmake_parse_arguments(ARG "" "SOURCE" "LIBS" ${ARGN})
    get_filename_component(name ${ARG_SOURCE} NAME_WE)
    add_executable(${name} ${ARG_SOURCE})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test)
    add_dependencies(${name} brisel_resources)
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
