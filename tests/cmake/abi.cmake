# The libraries as hosts see them: the symbols each exports, and a C99 host built on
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
