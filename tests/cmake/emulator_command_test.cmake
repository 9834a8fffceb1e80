# brisel_emulator_command: the tests start programs through its result with execv, so the
# program must come out as a path whatever the configure line gave.
# cmake -DWORK_DIR=<scratch folder> -P emulator_command_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/BriselEmulatorCommand.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/bin)
set(fake ${WORK_DIR}/bin/brisel-fake-emulator)
file(WRITE ${fake} "#!/bin/sh\nexec \"$@\"\n")
file(CHMOD ${fake} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ENV{PATH} "${WORK_DIR}/bin:$ENV{PATH}")

function(expect_command expected)
    brisel_emulator_command(command ${ARGN})
    if(NOT command STREQUAL expected)
        message(SEND_ERROR "${ARGN}: got \"${command}\", expected \"${expected}\"")
    endif()
endfunction()

expect_command("${fake}" brisel-fake-emulator)
expect_command("${fake} -L /usr/i686-linux-gnu" brisel-fake-emulator -L /usr/i686-linux-gnu)
# Each name is looked up anew: an earlier lookup's result is not taken for another name.
set(other ${WORK_DIR}/bin/brisel-other-emulator)
file(COPY_FILE ${fake} ${other})
expect_command("${other} -cpu max" brisel-other-emulator -cpu max)
expect_command("${fake}" brisel-fake-emulator)
expect_command("/opt/qemu/bin/qemu-i386 -L /x" /opt/qemu/bin/qemu-i386 -L /x)

# A name that is nowhere on PATH ends the configure, naming it.
file(WRITE ${WORK_DIR}/missing.cmake
    "include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/BriselEmulatorCommand.cmake)\n"
    "brisel_emulator_command(command brisel-no-such-emulator)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -P ${WORK_DIR}/missing.cmake
    RESULT_VARIABLE status ERROR_VARIABLE error)
if(status EQUAL 0 OR NOT error MATCHES "emulator not found on PATH: brisel-no-such-emulator")
    message(SEND_ERROR "a missing emulator was taken: status ${status}, ${error}")
endif()
