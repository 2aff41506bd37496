# Peer libraries for the comparison programs (bench_peers*.cpp) only; the
# library itself never links them. Each peer is optional: a missing one is
# left out of the comparison and reported here.
set(VORMAK_PEER_PROGRAMS bench_peers bench_peers_memory bench_peers_scale)

find_package(RapidJSON QUIET)
find_package(simdjson QUIET)
find_package(json-c QUIET)
find_package(msgpack QUIET)

set(_peer_defs "")
set(_peer_libs "")
set(_peer_incs "")
if(RapidJSON_FOUND OR RAPIDJSON_INCLUDE_DIRS)
  list(APPEND _peer_defs VORMAK_HAVE_RAPIDJSON)
  list(APPEND _peer_incs ${RAPIDJSON_INCLUDE_DIRS})
else()
  message(STATUS "bench: RapidJSON not found (apt-get install rapidjson-dev)")
endif()
if(TARGET simdjson::simdjson)
  list(APPEND _peer_defs VORMAK_HAVE_SIMDJSON)
  list(APPEND _peer_libs simdjson::simdjson)
else()
  message(STATUS "bench: simdjson not found (apt-get install libsimdjson-dev)")
endif()
if(TARGET json-c::json-c)
  list(APPEND _peer_defs VORMAK_HAVE_JSONC)
  list(APPEND _peer_libs json-c::json-c)
else()
  message(STATUS "bench: json-c not found (apt-get install libjson-c-dev)")
endif()
if(TARGET msgpackc)
  list(APPEND _peer_defs VORMAK_HAVE_MSGPACK)
  list(APPEND _peer_libs msgpackc)
else()
  message(STATUS "bench: msgpack-c not found (apt-get install libmsgpack-dev)")
endif()

foreach(prog IN LISTS VORMAK_PEER_PROGRAMS)
  if(TARGET ${prog})
    # The library's objects are linked directly, not only through the
    # archive: library.h references its functions weakly, and a weak
    # reference alone would not pull a member out of the archive.
    target_sources(${prog} PRIVATE $<TARGET_OBJECTS:vormak_objects>)
    target_compile_definitions(${prog} PRIVATE ${_peer_defs})
    target_include_directories(${prog} SYSTEM PRIVATE ${_peer_incs})
    target_link_libraries(${prog} PRIVATE ${_peer_libs})
  endif()
endforeach()
