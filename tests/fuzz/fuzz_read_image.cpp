// Feeds arbitrary bytes to read_image as a JPEG, PNG, other or raw file. The first input
// byte picks the file name's extension and whether a (too small) caller buffer is given.
// Whatever size a header declares, nothing over the pixel budget may be decoded.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "utils/image_utils.h"

namespace {

std::string g_path_base;

// The pixel budget the reader runs under: above the 4 Mpixel of most photographs, low
// enough that a file decoded up to it stays within the fuzzer's memory limit. Any size a
// header declares reaches the reader, which must refuse what is over the budget.
constexpr const char* kBudgetText = "24000000";
constexpr int64_t kBudgetPixels = 24000000;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reader's progress lines would drown the fuzzer's own output.
  if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
  const char* dir = getenv("VANTRA_TEST_TMP");
  if (dir == nullptr) dir = getenv("TMPDIR");
  if (dir == nullptr) dir = "/tmp";
  mkdir(dir, 0755);
  g_path_base = std::string(dir) + "/fuzz_read_image_" + std::to_string(getpid());
  setenv("VANTRA_MAX_IMAGE_PIXELS", kBudgetText, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kExtensions[] = {".jpg", ".png", ".data", ".bin"};
  const uint8_t selector = data[0];
  const char* ext = kExtensions[selector & 3];
  data++;
  size--;

  const std::string path = g_path_base + ext;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) fwrite(data, 1, size, f);
  fclose(f);

  image_buffer_t image = {};
  unsigned char small[64];
  if (selector & 4) {
    image.data = small;
    image.size = static_cast<int>(sizeof(small));
  }
  if (read_image(path.c_str(), &image) == 0) {
    if (static_cast<int64_t>(image.width) * image.height > kBudgetPixels) {
      fprintf(stderr, "fuzz check failed: %dx%d decoded over the budget\n", image.width, image.height);
      abort();
    }
    if (image.data != small) free(image.data);
  }
  unlink(path.c_str());
  return 0;
}
