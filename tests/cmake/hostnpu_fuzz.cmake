# libFuzzer target for the host NPU runtime's model reader. Built only on request with
# clang, against the host runtime's own sources so that they are instrumented; not run
# by CI. Run: ./fuzz_rknn_init -max_len=4096 -max_total_time=60
if(VANTRA_BUILD_FUZZERS AND CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT VANTRA_RKNN_ROOT)
  file(GLOB HOSTNPU_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/host/npu/src/*.cpp)
  add_executable(fuzz_rknn_init ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_rknn_init.cpp
                 ${HOSTNPU_FUZZ_SOURCES})
  target_include_directories(fuzz_rknn_init PRIVATE ${CMAKE_SOURCE_DIR}/host/npu/include ${CMAKE_SOURCE_DIR})
  target_include_directories(fuzz_rknn_init SYSTEM PRIVATE ${NLOHMANN_JSON_INCLUDE_DIR})
  target_compile_options(fuzz_rknn_init PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_rknn_init PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(fuzz_rknn_init PRIVATE ZLIB::ZLIB Threads::Threads)
endif()
if(TARGET fuzz_rknn_init)
  # New inputs go to a folder of the build, never into the committed seeds.
  set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz-smoke/fuzz_rknn_init)
  file(MAKE_DIRECTORY ${work}/corpus)
  add_test(NAME fuzz_rknn_init_smoke
           COMMAND fuzz_rknn_init -runs=2000 -seed=1 -artifact_prefix=${work}/ ${work}/corpus
                   ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/fuzz_rknn_init)
endif()
