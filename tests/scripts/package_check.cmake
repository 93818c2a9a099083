# Installs the build into a fresh prefix and uses it the way a host project does. Run with
# cmake -P and:
#   BUILD_DIR, SOURCE_DIR, WORK      the build to install, the sources, a scratch folder
#   LIBDIR, BINDIR                   the install's library and program folders (relative)
#   GENERATOR, MAKE_PROGRAM          for the host project's build
#   C_COMPILER, C_FLAGS              compiler and extra flags (sanitizers) of the host
#   TOOLCHAIN_FILE, EMULATOR         set in a cross build, else empty
#   PKG_CONFIG                       the pkg-config program
#   MODEL                            a replay model to run the hosts on (empty: no run)
set(prefix "${WORK}/prefix")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run what)
  cmake_parse_arguments(PARSE_ARGV 1 R "" "OUTPUT;EXPECT" "COMMAND")
  execute_process(COMMAND ${R_COMMAND} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${R_COMMAND}\n--- stdout:\n${out}--- stderr:\n${err}")
  endif()
  if(R_EXPECT AND NOT out MATCHES "${R_EXPECT}")
    message(FATAL_ERROR "${what}: output does not match ${R_EXPECT}:\n${out}")
  endif()
  if(R_OUTPUT)
    set(${R_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

run("cmake --install" COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
foreach(f include/vantra.h ${LIBDIR}/libvantra.so ${LIBDIR}/cmake/vantra/vantraConfig.cmake
          ${LIBDIR}/cmake/vantra/vantraConfigVersion.cmake ${LIBDIR}/pkgconfig/vantra.pc)
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "the install lacks ${f}")
  endif()
endforeach()

# The C host through find_package(vantra).
set(cross_args "")
if(TOOLCHAIN_FILE)
  list(APPEND cross_args "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
endif()
run("configure the C host" OUTPUT configure_out
    EXPECT "vantra 7\\.[0-9]+\\.[0-9]+ from ${prefix}/${LIBDIR}/cmake/vantra"
    COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples/c-host" -B "${WORK}/c-host" -G "${GENERATOR}"
            "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
            "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${C_FLAGS}"
            "-DCMAKE_PREFIX_PATH=${prefix}" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF ${cross_args})
run("build the C host" COMMAND ${CMAKE_COMMAND} --build "${WORK}/c-host")

# The same source through pkg-config and the C compiler alone, against this prefix only.
run("pkg-config" OUTPUT flags
    COMMAND ${CMAKE_COMMAND} -E env "PKG_CONFIG_LIBDIR=${prefix}/${LIBDIR}/pkgconfig" PKG_CONFIG_PATH=
            "${PKG_CONFIG}" --cflags --libs vantra)
string(STRIP "${flags}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra UNIX_COMMAND "${C_FLAGS}")
run("compile the C host with pkg-config's flags"
    COMMAND "${C_COMPILER}" -std=c99 -pedantic-errors -Wall -Wextra -Werror ${extra}
            "${SOURCE_DIR}/examples/c-host/main.c" ${flags} -o "${WORK}/c-host-pc")

# The installed tools (when the build has them) find the installed library by themselves.
if(EXISTS "${prefix}/${BINDIR}/vantra-seg")
  run("installed vantra-seg --help" EXPECT "usage: vantra-seg"
      COMMAND ${EMULATOR} "${prefix}/${BINDIR}/vantra-seg" --help)
endif()

if(MODEL)
  set(objects "3 objects\n  class_0 score 0\\.900 box 80 80 192 192 ")
  run("C host (find_package)" EXPECT "${objects}"
      COMMAND ${EMULATOR} "${WORK}/c-host/vantra-c-host" "${MODEL}")
  run("C host (pkg-config)" EXPECT "${objects}"
      COMMAND ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${prefix}/${LIBDIR}"
              ${EMULATOR} "${WORK}/c-host-pc" "${MODEL}")
  # Its name table sized by the model's class count, the demo's names as labels.
  get_filename_component(model_dir "${MODEL}" DIRECTORY)
  run("C host with labels"
      EXPECT "model input 640 x 640 x 3, 2 outputs, 80 classes\n.*3 objects\n  circle score 0\\.900 box 80 80 192 192 .*\n  rectangle .*\n  triangle "
      COMMAND ${EMULATOR} "${WORK}/c-host/vantra-c-host" --labels "${model_dir}/demo-labels.txt" "${MODEL}")
endif()
