# 64-bit ARM, little-endian: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(VORMAK_CROSS_TRIPLET aarch64-linux-gnu)
set(VORMAK_CROSS_PROCESSOR aarch64)
set(VORMAK_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
