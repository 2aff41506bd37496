# 32-bit ARM (ARMv7, hard float), little-endian: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(VORMAK_CROSS_TRIPLET arm-linux-gnueabihf)
set(VORMAK_CROSS_PROCESSOR arm)
set(VORMAK_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

# GCC notes on 32-bit ARM that the passing of some aggregates changed in
# GCC 7.1; that matters only when code from compilers before and after it is
# mixed, and everything here comes from one compiler.
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
