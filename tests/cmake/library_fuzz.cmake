# libFuzzer targets for the library's surfaces that take outside input: the two output
# decoders, vantra_infer, the load-time limits of model files, the label readers, the replay
# model through a whole run, the recorder, the tool's command line and its COCO ground-truth
# reader. Built with VANTRA_BUILD_FUZZERS=ON and clang, against one instrumented copy of the library and host platform sources. Each target gets
# a short fixed-seed ctest and one ctest that replays its regression inputs
# (tests/fuzz/regressions/<target>/). Long runs: scripts/fuzz.sh.
if(VANTRA_BUILD_FUZZERS AND CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND NOT VANTRA_RKNN_ROOT
   AND NOT VANTRA_RGA_ROOT)
  set(VANTRA_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  set(VANTRA_FUZZ_LINK_FLAGS -fsanitize=fuzzer,address,undefined)

  # The recorder is left out: fuzz_npu_record compiles it into its own unit (its
  # recording must be reset between inputs); the others get it beside the objects.
  set(VANTRA_FUZZ_LIBRARY_SOURCES ${VANTRA_SOURCES})
  list(FILTER VANTRA_FUZZ_LIBRARY_SOURCES EXCLUDE REGEX "/model/npu_record\\.cpp$")
  file(GLOB VANTRA_FUZZ_HOST_SOURCES CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/host/npu/src/*.cpp ${CMAKE_SOURCE_DIR}/host/rga/src/*.cpp)
  # The host RGA library's kernels; the level dispatcher is among the library's already.
  list(APPEND VANTRA_FUZZ_HOST_SOURCES ${VANTRA_RGA_KERNEL_SOURCES})
  list(REMOVE_ITEM VANTRA_FUZZ_HOST_SOURCES ${CMAKE_SOURCE_DIR}/utils/kernels/cpu_level.cpp)
  # The decoders and mask kernels spend their time in loops over whole tensors: comparison
  # tracing there would only slow every run (their shapes come from the inputs' encoding).
  file(GLOB VANTRA_FUZZ_UNTRACED CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/postprocess/*.cpp
       ${CMAKE_SOURCE_DIR}/utils/kernels/*.cpp ${CMAKE_SOURCE_DIR}/utils/kernels/x86/*.cpp ${CMAKE_SOURCE_DIR}/utils/kernels/arm/*.cpp)
  set_source_files_properties(${VANTRA_FUZZ_UNTRACED} PROPERTIES
                              COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp)
  add_library(vantra_fuzz_objects OBJECT ${VANTRA_FUZZ_LIBRARY_SOURCES} ${VANTRA_FUZZ_HOST_SOURCES}
              ${CMAKE_SOURCE_DIR}/model/replay/replay_writer.cpp ${CMAKE_SOURCE_DIR}/model/replay/clip_writer.cpp)
  target_compile_options(vantra_fuzz_objects PRIVATE ${VANTRA_FUZZ_FLAGS})
  target_compile_definitions(vantra_fuzz_objects PRIVATE VANTRA_BUILDING_LIBRARY)
  target_include_directories(vantra_fuzz_objects PUBLIC
    ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/tests
    ${CMAKE_SOURCE_DIR}/host/npu/include ${CMAKE_SOURCE_DIR}/host/rga/include)
  target_include_directories(vantra_fuzz_objects SYSTEM PUBLIC
    ${TURBOJPEG_INCLUDE_DIR} ${STB_INCLUDE_DIR} ${LIBDRM_INCLUDE_DIR} ${NLOHMANN_JSON_INCLUDE_DIR})
  target_link_libraries(vantra_fuzz_objects PUBLIC vantra_opencv ZLIB::ZLIB Threads::Threads)

  # vantra_add_fuzzer(NAME RUNS SOURCES... [NO_RECORDER]): the target, its smoke test and
  # its regression test.
  function(vantra_add_fuzzer name runs)
    cmake_parse_arguments(ARG "NO_RECORDER" "" "" ${ARGN})
    set(sources ${ARG_UNPARSED_ARGUMENTS})
    if(NOT ARG_NO_RECORDER)
      list(APPEND sources ${CMAKE_SOURCE_DIR}/model/npu_record.cpp)
    endif()
    add_executable(${name} ${sources} $<TARGET_OBJECTS:vantra_fuzz_objects>)
    target_compile_options(${name} PRIVATE ${VANTRA_FUZZ_FLAGS})
    target_link_options(${name} PRIVATE ${VANTRA_FUZZ_LINK_FLAGS})
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:vantra_fuzz_objects,INTERFACE_INCLUDE_DIRECTORIES>)
    target_link_libraries(${name} PRIVATE vantra_opencv ${TURBOJPEG_LIB} ZLIB::ZLIB Threads::Threads ${CMAKE_DL_LIBS})
    set(env "VANTRA_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}/tmp")
    # New inputs go to a folder of the build, never into the committed seeds.
    set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz-smoke/${name})
    file(MAKE_DIRECTORY ${work}/corpus)
    add_test(NAME ${name}_smoke COMMAND ${name} -runs=${runs} -seed=1 -artifact_prefix=${work}/
             ${work}/corpus ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
    set_tests_properties(${name}_smoke PROPERTIES ENVIRONMENT "${env}")
    file(GLOB regressions CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/regressions/${name}/*)
    if(regressions)
      add_test(NAME ${name}_regressions COMMAND ${name} ${regressions})
      set_tests_properties(${name}_regressions PROPERTIES ENVIRONMENT "${env}")
    endif()
  endfunction()

  set(fuzz_dir ${CMAKE_SOURCE_DIR}/tests/fuzz)
  vantra_add_fuzzer(fuzz_decoders 2000 ${fuzz_dir}/fuzz_decoders.cpp)
  vantra_add_fuzzer(fuzz_infer 300 ${fuzz_dir}/fuzz_infer.cpp
                    ${CMAKE_SOURCE_DIR}/tests/support/seg_models.cpp
                    ${CMAKE_SOURCE_DIR}/tests/support/replay_model.cpp)
  vantra_add_fuzzer(fuzz_model_limits 100 ${fuzz_dir}/fuzz_model_limits.cpp
                    ${CMAKE_SOURCE_DIR}/tests/support/replay_model.cpp)
  vantra_add_fuzzer(fuzz_labels 2000 ${fuzz_dir}/fuzz_labels.cpp)
  vantra_add_fuzzer(fuzz_replay_run 2000 ${fuzz_dir}/fuzz_replay_run.cpp)
  vantra_add_fuzzer(fuzz_npu_record 2000 ${fuzz_dir}/fuzz_npu_record.cpp NO_RECORDER)
  vantra_add_fuzzer(fuzz_seg_options 5000 ${fuzz_dir}/fuzz_seg_options.cpp
                    ${CMAKE_SOURCE_DIR}/tools/seg_options.cpp)
  vantra_add_fuzzer(fuzz_coco_gt 5000 ${fuzz_dir}/fuzz_coco_gt.cpp ${CMAKE_SOURCE_DIR}/tools/seg_coco_gt.cpp)

  # The seed corpora under tests/fuzz/corpus/ are written by this program (run it with
  # that folder to make them anew).
  add_executable(fuzz_make_seeds ${fuzz_dir}/make_seeds.cpp ${CMAKE_SOURCE_DIR}/tests/support/seg_models.cpp
                 ${CMAKE_SOURCE_DIR}/tests/support/replay_model.cpp)
  target_include_directories(fuzz_make_seeds PRIVATE $<TARGET_PROPERTY:vantra_fuzz_objects,INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(fuzz_make_seeds PRIVATE vantra_static vantra_replay_writer)
endif()
