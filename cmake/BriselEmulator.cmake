# Some kernels run no 32-bit programs (built without IA32 emulation). There the 32-bit
# build runs its test programs under qemu-user: ctest and test discovery through
# CMAKE_CROSSCOMPILING_EMULATOR, and the programs the tests start themselves through
# BRISEL_TEST_EMULATOR (platform/testing/brisel/child_process.h). An emulator given on the
# command line is used instead, found on PATH when it is given by name.
include(${CMAKE_CURRENT_LIST_DIR}/BriselEmulatorCommand.cmake)
set(BRISEL_TEST_EMULATOR "")
if(BRISEL_WITH_TESTS AND CMAKE_SIZEOF_VOID_P EQUAL 4 AND NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
    if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
        try_run(BRISEL_NATIVE_32BIT_RUN BRISEL_NATIVE_32BIT_BUILT
            ${CMAKE_BINARY_DIR}/_native_probe ${CMAKE_CURRENT_LIST_DIR}/native_probe.c)
        if(NOT BRISEL_NATIVE_32BIT_BUILT)
            message(FATAL_ERROR "cannot build a 32-bit program: is g++-multilib installed?")
        endif()
        if(NOT BRISEL_NATIVE_32BIT_RUN STREQUAL "0")
            find_program(BRISEL_QEMU_I386 qemu-i386)
            if(NOT BRISEL_QEMU_I386)
                message(FATAL_ERROR "this kernel does not run 32-bit programs and qemu-i386 "
                                    "is not installed (scripts/install-deps.sh installs qemu-user)")
            endif()
            set(CMAKE_CROSSCOMPILING_EMULATOR ${BRISEL_QEMU_I386})
        endif()
    endif()
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        brisel_emulator_command(BRISEL_TEST_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})
        message(STATUS "32-bit test programs run under: ${BRISEL_TEST_EMULATOR}")
    endif()
endif()
