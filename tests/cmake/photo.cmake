# test_photo_reader writes BMP, TIFF and WebP files with OpenCV's codecs when the library
# reads them through those codecs, and checks the refusal of a build without them otherwise.
if(VANTRA_HAVE_IMGCODECS)
  target_compile_definitions(test_photo_reader PRIVATE VANTRA_HAVE_IMGCODECS=1)
endif()
target_include_directories(test_photo_reader SYSTEM PRIVATE ${TURBOJPEG_INCLUDE_DIR})
