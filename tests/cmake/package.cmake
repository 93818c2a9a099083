# The library as a package: cmake --install into a temporary prefix, then a C99 host
# (examples/c-host) built against it with find_package(vantra) and with pkg-config, and
# run on the demo model. In a cross build the host is cross-compiled with the same
# toolchain file and run through the emulator.
find_program(VANTRA_PKG_CONFIG pkg-config)
if(NOT VANTRA_PKG_CONFIG)
  message(STATUS "pkg-config not found: the package test is left out")
else()
  # The demo model is a replay model: it runs on the host NPU runtime only.
  set(package_model "")
  if(TARGET vantra_demo AND TARGET vantra_hostnpu)
    set(package_model ${VANTRA_DEMO_DIR}/demo-two-output.vnpu)
  endif()
  set(package_c_flags "")
  if(VANTRA_SANITIZE)
    set(package_c_flags "-fsanitize=${VANTRA_SANITIZE} -fno-omit-frame-pointer")
  endif()
  add_test(NAME package_install_and_use
           COMMAND ${CMAKE_COMMAND}
                   -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR}/tmp/package
                   -DLIBDIR=${CMAKE_INSTALL_LIBDIR} -DBINDIR=${CMAKE_INSTALL_BINDIR}
                   "-DGENERATOR=${CMAKE_GENERATOR}" "-DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}"
                   "-DC_COMPILER=${CMAKE_C_COMPILER}" "-DC_FLAGS=${package_c_flags}"
                   "-DTOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}"
                   "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
                   "-DPKG_CONFIG=${VANTRA_PKG_CONFIG}" "-DMODEL=${package_model}"
                   -P ${CMAKE_CURRENT_LIST_DIR}/../scripts/package_check.cmake)
  set_tests_properties(package_install_and_use PROPERTIES TIMEOUT 900)
endif()
