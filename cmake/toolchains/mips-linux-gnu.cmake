# 32-bit MIPS, big-endian: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mips-linux-gnu.cmake
set(VORMAK_CROSS_TRIPLET mips-linux-gnu)
set(VORMAK_CROSS_PROCESSOR mips)
set(VORMAK_CROSS_QEMU qemu-mips)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
