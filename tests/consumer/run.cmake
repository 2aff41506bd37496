# Installs a build of libvormak into a scratch prefix, then builds and runs the
# consumer programs beside this script against that copy: once through
# find_package(vormak), once through pkg-config. Run by CTest with
#   -DBUILD_DIR= -DWORK_DIR= -DLIBDIR= -DBINDIR= -DVERSION= -DC_COMPILER= -DCXX_COMPILER=
#   -DFLAGS= (extra compile and link flags) -DMAKE= -DPKG_CONFIG= -DWITH_TOOL=ON|OFF
#   -DSTATIC=ON|OFF (libvormak.a is installed: link a C99 program with it, -static)
#   -DTOOLCHAIN_FILE= and -DEMULATOR= (a cross build: the consumers are built
#   with the same toolchain and run under the same emulator)
set(source_dir ${CMAKE_CURRENT_LIST_DIR})
set(prefix ${WORK_DIR}/prefix)

# run(): a command whose standard output lands in `output`; any failure fails the test.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/script_commands.cmake)

function(expect_output expected)
  run(${ARGN})
  if(NOT output STREQUAL expected)
    message(FATAL_ERROR "${ARGN} wrote\n${output}instead of\n${expected}")
  endif()
endfunction()

# A program built for the target: run under the emulator in a cross build.
function(expect_program_output expected)
  expect_output("${expected}" ${EMULATOR} ${ARGN})
endfunction()

function(expect_consumers dir)
  string(CONCAT c_lines
    "c: [{\"name\":\"consumer\",\"ports\":[80,8080]},70000]\n"
    "c: signature {ss: 1, image checked: 1\n"
    "c: first key: name\n")
  expect_program_output("${c_lines}" ${dir}/consumer_c)
  expect_program_output("c++: [[\"c++\",2.500000,1]], 32 bytes\n" ${dir}/consumer_cxx)
  if(STATIC)
    # Linked with libvormak.a alone: it needs no libvormak.so at run time.
    expect_program_output("${c_lines}" ${dir}/consumer_c_static)
    run(${CMAKE_COMMAND} -E env LANG=C readelf -d ${dir}/consumer_c_static)
    if(output MATCHES "NEEDED")
      message(FATAL_ERROR "${dir}/consumer_c_static is not linked statically:\n${output}")
    endif()
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The library with its SONAME link and the development link.
set(lib ${prefix}/${LIBDIR})
foreach(link libvormak.so libvormak.so.0)
  if(NOT IS_SYMLINK ${lib}/${link})
    message(FATAL_ERROR "${lib}/${link} is not a link")
  endif()
endforeach()
if(STATIC AND NOT EXISTS ${lib}/libvormak.a)
  message(FATAL_ERROR "${lib}/libvormak.a is not installed")
endif()
file(READ_SYMLINK ${lib}/libvormak.so.0 real)
if(NOT real STREQUAL "libvormak.so.${VERSION}" OR NOT EXISTS ${lib}/${real})
  message(FATAL_ERROR "libvormak.so.0 leads to '${real}', not libvormak.so.${VERSION}")
endif()

# find_package(vormak)
set(cross_args "")
if(TOOLCHAIN_FILE)
  # The toolchain looks for packages in the target's sysroot only: name the
  # installed package's directory itself.
  set(cross_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -Dvormak_DIR=${lib}/cmake/vormak)
endif()
run(${CMAKE_COMMAND} -S ${source_dir} -B ${WORK_DIR}/cmake-build ${cross_args}
    -DVORMAK_CONSUMER_STATIC=${STATIC}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Debug
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
expect_consumers(${WORK_DIR}/cmake-build)

# pkg-config, which must name the prefix installed to.
set(pc_env PKG_CONFIG_PATH=${lib}/pkgconfig)
expect_output("${lib}\n" ${CMAKE_COMMAND} -E env ${pc_env} ${PKG_CONFIG} --variable=libdir vormak)
file(MAKE_DIRECTORY ${WORK_DIR}/pkg-config-build)
run(${CMAKE_COMMAND} -E env ${pc_env}
    ${MAKE} -C ${WORK_DIR}/pkg-config-build -f ${source_dir}/Makefile SRCDIR=${source_dir}
    PKG_CONFIG=${PKG_CONFIG} CC=${C_COMPILER} CXX=${CXX_COMPILER} STATIC=${STATIC}
    "CFLAGS=${FLAGS}" "CXXFLAGS=${FLAGS}" "LDFLAGS=${FLAGS}")
expect_consumers(${WORK_DIR}/pkg-config-build)

# The installed tool finds the library installed with it.
if(WITH_TOOL)
  set(vormak ${prefix}/${BINDIR}/vormak)
  expect_program_output("vormak ${VERSION}\n" ${vormak} --version)
  file(WRITE ${WORK_DIR}/doc.json "{\"k\":[1,\"two\"]}")
  execute_process(COMMAND ${EMULATOR} ${vormak} encode ${WORK_DIR}/doc.json
                  COMMAND ${EMULATOR} ${vormak} decode
                  RESULTS_VARIABLE statuses OUTPUT_VARIABLE output ERROR_VARIABLE err)
  if(NOT statuses STREQUAL "0;0" OR NOT output STREQUAL "{\"k\":[1,\"two\"]}\n")
    message(FATAL_ERROR "installed vormak: ${statuses}\n${output}${err}")
  endif()
endif()
