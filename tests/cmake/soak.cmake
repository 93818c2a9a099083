# The soak program: valid, invalid and fault-injected calls on several contexts and threads,
# with create/destroy churn and a resident-memory check. Not a ctest entry (scripts/test.sh
# runs it for a bounded count); by hand: build/tests/vantra-soak --calls 10000 --threads 4
add_executable(vantra-soak ${CMAKE_CURRENT_LIST_DIR}/../soak/vantra_soak.cpp)
target_link_libraries(vantra-soak PRIVATE vantra_test_support Threads::Threads)
