# The bilinear kernels against cv::resize once more with OpenCV held to its SSE2 baseline
# (none of its dispatched SSE4 / AVX code): its optional instruction sets must not change
# the bytes it computes on x86-64. OpenCV spells the features as listed here.
if(TARGET test_bilinear)
  add_test(NAME bilinear_opencv_baseline COMMAND test_bilinear --gtest_filter=BilinearVsOpenCV.*)
  set_tests_properties(bilinear_opencv_baseline PROPERTIES ENVIRONMENT
    "OPENCV_CPU_DISABLE=SSE3,SSSE3,SSE4.1,SSE4.2,POPCNT,FP16,AVX,AVX2,FMA3,AVX512F,AVX512-SKX")
endif()
