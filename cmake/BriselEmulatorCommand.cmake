# brisel_emulator_command(<out> <emulator>...): the command line of an emulator given as a
# list (program, then its arguments), its words joined by spaces. The tests start programs
# through it with execv, which searches no PATH, so a program given by its bare name is
# looked up here, once; one that cannot be found ends the configure.
function(brisel_emulator_command out)
    set(words ${ARGN})
    list(POP_FRONT words program)
    if(NOT program MATCHES "/")
        find_program(found NAMES ${program} NO_CACHE)
        if(NOT found)
            message(FATAL_ERROR "emulator not found on PATH: ${program}")
        endif()
        set(program ${found})
    endif()
    list(PREPEND words ${program})
    list(JOIN words " " command)
    set(${out} "${command}" PARENT_SCOPE)
endfunction()
