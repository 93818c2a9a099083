# The exhaustive check of exp_float (every float input, a few minutes on many threads) is
# run by hand: build/tests/exp-float-check. ctest runs it over 2^17 inputs around 1 only,
# labelled exp_float.
add_executable(exp-float-check ${CMAKE_CURRENT_LIST_DIR}/../exp_float_check.cpp)
target_link_libraries(exp-float-check PRIVATE vantra_static Threads::Threads)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  target_link_libraries(exp-float-check PRIVATE quadmath)
endif()
add_test(NAME exp_float_check_stretch COMMAND exp-float-check --first 0x3f7f0000 --count 0x20000)
set_tests_properties(exp_float_check_stretch PROPERTIES LABELS exp_float)
