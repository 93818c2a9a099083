# test_demo_video decodes the moving demo's video with the tools' video reader and replays
# it through the clips: it needs the generated demo, video I/O and the host NPU runtime.
target_link_libraries(test_demo_video PRIVATE vantra_tools)
if(TARGET vantra_demo AND VANTRA_TOOLS_VIDEO AND TARGET vantra_hostnpu)
  add_dependencies(test_demo_video vantra_demo)
  target_compile_definitions(test_demo_video PRIVATE VANTRA_DEMO_DIR="${VANTRA_DEMO_DIR}" VANTRA_TOOLS_VIDEO=1)
else()
  target_compile_definitions(test_demo_video PRIVATE VANTRA_DEMO_DIR="" VANTRA_TOOLS_VIDEO=0)
endif()
