# Settings store, colour theme and resource paths (library brisel_config).
list(APPEND BRISEL_CONFIG_SOURCES
    core/Console.cpp
    core/Functions.cpp
    core/JsonFile.cpp
    core/PathText.cpp
    core/Settings.cpp
    core/StateFileWriter.cpp
    core/Themes.cpp
    core/WholeFile.cpp)
