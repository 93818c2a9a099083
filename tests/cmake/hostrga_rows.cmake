# The host RGA library's row passes are its own (it exports none of them): its fast-path test
# compiles them in to compare every level's passes with the portable loops directly.
if(TARGET test_hostrga_fast)
  set(hostrga_rows ${VANTRA_RGA_KERNEL_SOURCES})
  list(FILTER hostrga_rows EXCLUDE REGEX "/cpu_level\\.cpp$")
  target_sources(test_hostrga_fast PRIVATE ${hostrga_rows})
endif()
