# The tool's suite runs the vormak program built in tools/.
if(TARGET test_tool AND VORMAK_BUILD_TOOLS AND EXISTS ${PROJECT_SOURCE_DIR}/tools/CMakeLists.txt)
  # In a cross build the tool runs under the same emulator as the suite; its
  # words come first on the spawned command line (tool_launcher.h).
  set(launcher "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND launcher "\"${word}\", ")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/tool_launcher/tool_launcher.h
       CONTENT "// Generated: the words in front of the tool's path when it is spawned.\n#define VORMAK_TOOL_LAUNCHER ${launcher}\n")
  target_include_directories(test_tool PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/tool_launcher)
  target_compile_definitions(test_tool PRIVATE
    VORMAK_TOOL_PATH="$<TARGET_FILE:vormak-tool>"
    VORMAK_TOOL_VERSION="${PROJECT_VERSION}")
  add_dependencies(test_tool vormak-tool)
endif()
