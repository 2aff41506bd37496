# 32-bit ARM (ARMv7, hard float), little-endian: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(VORMAK_CROSS_TRIPLET arm-linux-gnueabihf)
set(VORMAK_CROSS_PROCESSOR arm)
set(VORMAK_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
