# ThreadSanitizer builds (VANTRA_SANITIZE=thread): the concurrency tests and a short
# threaded soak run, labelled tsan, and the target vantra-tsan that builds only what they
# need. scripts/test.sh runs them:
#   cmake --build build-tsan --target vantra-tsan && ctest --test-dir build-tsan -L tsan
if(VANTRA_SANITIZE MATCHES "thread")
  set(tsan_env "TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/../tsan.supp halt_on_error=1 second_deadlock_stack=1")
  # Program and the cases of it that run threads: contexts on threads and one context
  # shared, the host runtime's contexts and its emulated cores, the host RGA library's
  # buffers and jobs, the per-thread settings, class names set beside running inferences,
  # the pool (a producer and a consumer thread, destruction mid-stream), clips replayed on
  # several contexts and duplicates.
  set(tsan_cases
      test_infer "Infer.ContextsOnThreads*"
      test_model_query "ClassNames.SettingNamesBesideRunningInferences"
      test_pool "Pool.*"
      test_hostnpu "HostNpuThreads.*"
      test_hostnpu_cores "HostNpuCoresThreads.*"
      test_hostnpu_clips "HostNpuClips.ContextsOnSeveralThreads*"
      test_hostrga "HostRga.Concurrent*"
      test_runtime_config "RuntimeConfig.*")
  add_custom_target(vantra-tsan)
  while(tsan_cases)
    list(POP_FRONT tsan_cases program filter)
    add_dependencies(vantra-tsan ${program})
    add_test(NAME tsan_${program} COMMAND ${program} --gtest_filter=${filter})
    # A filter that matches nothing would pass without running a case.
    set_tests_properties(tsan_${program} PROPERTIES LABELS tsan ENVIRONMENT "${tsan_env}"
                         FAIL_REGULAR_EXPRESSION "Running 0 tests|WARNING: ThreadSanitizer")
  endwhile()
  # Threads over shared and separate contexts, churn and injected faults; resident memory
  # under the sanitizer says nothing about leaks.
  add_dependencies(vantra-tsan vantra-soak)
  add_test(NAME tsan_soak COMMAND vantra-soak --calls 1000 --threads 4 --max-growth off)
  set_tests_properties(tsan_soak PROPERTIES LABELS tsan ENVIRONMENT "${tsan_env}"
                       FAIL_REGULAR_EXPRESSION "WARNING: ThreadSanitizer")
endif()
