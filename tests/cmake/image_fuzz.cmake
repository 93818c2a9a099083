# libFuzzer target for the image file readers; built with VANTRA_BUILD_FUZZERS=ON and clang.
# The readers are compiled into the target itself, instrumented for coverage and with
# AddressSanitizer + UndefinedBehaviorSanitizer, whatever the rest of the build uses.
if(VANTRA_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(WARNING "VANTRA_BUILD_FUZZERS needs clang: fuzz_read_image is not built")
  else()
    add_executable(fuzz_read_image
      ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_read_image.cpp
      ${CMAKE_SOURCE_DIR}/utils/image_io.cpp
      ${CMAKE_SOURCE_DIR}/utils/image_budget.cpp
      ${CMAKE_SOURCE_DIR}/utils/stb_impl.cpp
      ${CMAKE_SOURCE_DIR}/utils/file_utils.cpp
      ${CMAKE_SOURCE_DIR}/utils/image_geometry.cpp
      ${CMAKE_SOURCE_DIR}/utils/kernels/image_scale.cpp
      ${CMAKE_SOURCE_DIR}/utils/kernels/x86/image_scale_avx2.cpp
      ${CMAKE_SOURCE_DIR}/utils/kernels/arm/image_scale_neon.cpp
      ${CMAKE_SOURCE_DIR}/utils/kernels/cpu_level.cpp
      ${CMAKE_SOURCE_DIR}/utils/log.cpp
      ${CMAKE_SOURCE_DIR}/utils/image_utils.cpp
      ${CMAKE_SOURCE_DIR}/utils/image_convert_rga.cpp)
    target_compile_options(fuzz_read_image PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_read_image PRIVATE -fsanitize=fuzzer,address,undefined)
    target_include_directories(fuzz_read_image PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
    target_include_directories(fuzz_read_image SYSTEM PRIVATE ${TURBOJPEG_INCLUDE_DIR} ${STB_INCLUDE_DIR})
    target_link_libraries(fuzz_read_image PRIVATE vantra_rga_runtime ${TURBOJPEG_LIB})
    # stb copies zero bytes to a null pointer for an empty IDAT chunk: harmless, not ours.
    set_source_files_properties(${CMAKE_SOURCE_DIR}/utils/stb_impl.cpp PROPERTIES
                                COMPILE_OPTIONS -fno-sanitize=nonnull-attribute)
    # A short fixed-seed run keeps the target working; long runs are done by hand with the
    # same limits: stb grows its PNG data buffer to a chunk's stated length (up to 2 GiB)
    # before it finds the file shorter, an allocation that is never touched.
    add_test(NAME fuzz_read_image_smoke
             COMMAND fuzz_read_image -runs=2000 -seed=1 -malloc_limit_mb=4096 -rss_limit_mb=4096)
    set_tests_properties(fuzz_read_image_smoke PROPERTIES
                         ENVIRONMENT "VANTRA_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}/tmp")
  endif()
endif()

# libFuzzer target for vantra_decode_photo, its sources compiled in as above.
if(VANTRA_BUILD_FUZZERS AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_decode_photo
    ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_decode_photo.cpp
    ${CMAKE_SOURCE_DIR}/utils/photo_reader.cpp
    ${CMAKE_SOURCE_DIR}/utils/photo_format.cpp
    ${CMAKE_SOURCE_DIR}/utils/stb_impl.cpp)
  target_compile_options(fuzz_decode_photo PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_decode_photo PRIVATE -fsanitize=fuzzer,address,undefined)
  target_include_directories(fuzz_decode_photo PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
  target_include_directories(fuzz_decode_photo SYSTEM PRIVATE ${TURBOJPEG_INCLUDE_DIR} ${STB_INCLUDE_DIR})
  target_link_libraries(fuzz_decode_photo PRIVATE vantra_opencv ${TURBOJPEG_LIB})
  if(VANTRA_HAVE_IMGCODECS)
    target_compile_definitions(fuzz_decode_photo PRIVATE VANTRA_HAVE_IMGCODECS=1)
    target_link_libraries(fuzz_decode_photo PRIVATE ${OPENCV_IMGCODECS_LIB})
  endif()
  add_test(NAME fuzz_decode_photo_smoke
           COMMAND fuzz_decode_photo -runs=2000 -seed=1 -malloc_limit_mb=4096 -rss_limit_mb=4096)
endif()
