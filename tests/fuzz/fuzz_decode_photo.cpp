// Feeds arbitrary bytes to vantra_decode_photo: the content sniffing, the header sizes of
// every kind, the EXIF walk and the decoders. Whatever a header declares, nothing over the
// pixel budget may be decoded, and a refusal always says why.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vantra.h"

namespace {

// Above the few megapixels of most photographs, low enough to decode within the fuzzer's
// memory limit.
constexpr const char* kBudgetText = "24000000";
constexpr int64_t kBudgetPixels = 24000000;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("VANTRA_MAX_IMAGE_PIXELS", kBudgetText, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantra_photo photo;
  std::memset(&photo, 0, sizeof photo);
  photo.struct_size = sizeof photo;
  photo.version = 1;
  const int format = size > 0 && (data[0] & 1) ? VANTRA_PIXEL_BGR888 : VANTRA_PIXEL_RGB888;
  const int rc = vantra_decode_photo(data, size, format, &photo);
  if (rc == 0) {
    const int64_t pixels = static_cast<int64_t>(photo.width) * photo.height;
    if (photo.data == nullptr || pixels <= 0 || pixels > kBudgetPixels || photo.orientation < 1 ||
        photo.orientation > 8) {
      std::fprintf(stderr, "fuzz check failed: %dx%d, orientation %d\n", photo.width, photo.height, photo.orientation);
      std::abort();
    }
    // Every byte of the pixels is there to be read.
    volatile uint8_t sink = 0;
    for (int64_t i = 0; i < pixels * 3; i += 4093) sink = sink + photo.data[i];
    sink = sink + photo.data[pixels * 3 - 1];
  } else if (rc != -2 || photo.message[0] == '\0' || photo.data != nullptr) {
    std::fprintf(stderr, "fuzz check failed: status %d, message '%s'\n", rc, photo.message);
    std::abort();
  }
  vantra_photo_free(&photo);
  return 0;
}
