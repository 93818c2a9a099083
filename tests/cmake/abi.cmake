# The libraries as hosts see them: the symbols each exports, and C99 hosts built on
# libvantra.

# Compares the dynamic symbols of target with the hand-written list abi/<list>.
function(vantra_add_export_test name target list)
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:${target}>
                   -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/abi/${list}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/abi/check_exports.cmake)
endfunction()

vantra_add_export_test(exported_symbols vantra exported_symbols.txt)
# The host platform libraries export their interfaces and nothing else.
if(TARGET vantra_hostnpu)
  vantra_add_export_test(hostnpu_exported_symbols vantra_hostnpu hostnpu_symbols.txt)
endif()
if(TARGET vantra_hostrga)
  vantra_add_export_test(hostrga_exported_symbols vantra_hostrga hostrga_symbols.txt)
endif()

add_executable(abi_host_c99 abi/host_c99.c)
set_target_properties(abi_host_c99 PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(abi_host_c99 PRIVATE -pedantic-errors)
target_link_libraries(abi_host_c99 PRIVATE vantra)
add_test(NAME abi_host_c99 COMMAND abi_host_c99)
set_tests_properties(abi_host_c99 PROPERTIES PASS_REGULAR_EXPRESSION "\nabi 7\n|^abi 7\n")

# A host that sizes its frame and its name table from vantra_get_model_info and gets its
# names back as labels (the demo model and its labels: a replay model, so the host NPU
# runtime only).
add_executable(abi_host_model_info abi/host_model_info.c)
set_target_properties(abi_host_model_info PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(abi_host_model_info PRIVATE -pedantic-errors)
target_link_libraries(abi_host_model_info PRIVATE vantra)
if(TARGET vantra_demo AND TARGET vantra_hostnpu)
  add_test(NAME abi_host_model_info
           COMMAND abi_host_model_info ${VANTRA_DEMO_DIR}/demo-two-output.vnpu ${VANTRA_DEMO_DIR}/demo-labels.txt)
  set_tests_properties(abi_host_model_info PROPERTIES
    ENVIRONMENT "VANTRA_LOG=quiet"
    PASS_REGULAR_EXPRESSION "model 640 x 640 x 3, 2 outputs, 80 classes, prototypes 32 x 160 x 160\nnamed:\n  0 circle\n  1 rectangle\n  2 triangle\ndefault:\n  0 class_0\n  1 class_1\n  2 class_2\n3 objects named, 3 with the default\n")
endif()
