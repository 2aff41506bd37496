# The tool's suite runs the vormak program built in tools/.
if(TARGET test_tool AND VORMAK_BUILD_TOOLS AND EXISTS ${PROJECT_SOURCE_DIR}/tools/CMakeLists.txt)
  target_compile_definitions(test_tool PRIVATE
    VORMAK_TOOL_PATH="$<TARGET_FILE:vormak-tool>"
    VORMAK_TOOL_VERSION="${PROJECT_VERSION}")
  add_dependencies(test_tool vormak-tool)
endif()
