# The device-buffer tests run against a test double of the DRM device, the DMA heap and
# the DRM user-space library, linked into that one program only: the other programs see
# the machine as it is (normally without either device).
if(TARGET test_device_buffers)
  target_sources(test_device_buffers PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../kernel_double/kernel_double.c)
  target_include_directories(test_device_buffers PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../kernel_double)
  # dlsym on the program itself must find the double's drmIoctl.
  target_link_options(test_device_buffers PRIVATE -Wl,--export-dynamic-symbol=drmIoctl)
  target_link_libraries(test_device_buffers PRIVATE ${CMAKE_DL_LIBS})
endif()
