# The shared library as hosts see it: its exported symbols, and a C99 host built on it.
add_test(NAME exported_symbols
         COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:vantra>
                 -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/abi/exported_symbols.txt
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/abi/check_exports.cmake)

add_executable(abi_host_c99 abi/host_c99.c)
set_target_properties(abi_host_c99 PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(abi_host_c99 PRIVATE -pedantic-errors)
target_link_libraries(abi_host_c99 PRIVATE vantra)
add_test(NAME abi_host_c99 COMMAND abi_host_c99)
set_tests_properties(abi_host_c99 PROPERTIES PASS_REGULAR_EXPRESSION "\nabi 7\n|^abi 7\n")

# The host platform libraries export their interfaces and nothing else.
if(TARGET vantra_hostnpu)
  add_test(NAME hostnpu_exported_symbols
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:vantra_hostnpu>
                   -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/abi/hostnpu_symbols.txt
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/abi/check_exports.cmake)
endif()
if(TARGET vantra_hostrga)
  add_test(NAME hostrga_exported_symbols
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:vantra_hostrga>
                   -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/abi/hostrga_symbols.txt
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/abi/check_exports.cmake)
endif()
