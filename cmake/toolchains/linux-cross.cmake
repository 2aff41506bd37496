# Shared part of the cross toolchain files: Debian's g++-<triplet> cross
# compiler, its sysroot /usr/<triplet>, and qemu-user to run what is built
# (ctest runs every test program through CMAKE_CROSSCOMPILING_EMULATOR).
# The including file sets VORMAK_CROSS_TRIPLET, VORMAK_CROSS_PROCESSOR and
# VORMAK_CROSS_QEMU.
#
# Libraries, headers and packages are looked up in the sysroot only, so no
# host library or host package config is picked up; the host's /usr/include
# is never put on the cross compiler's search path. A dependency that ships
# headers only on the host (under /usr/include/<name>) is to be added by its
# own directory, not by the whole /usr/include.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${VORMAK_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${VORMAK_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VORMAK_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${VORMAK_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(VORMAK_CROSS_QEMU_PATH ${VORMAK_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VORMAK_CROSS_QEMU_PATH} -L /usr/${VORMAK_CROSS_TRIPLET})
