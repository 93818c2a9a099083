// Feeds arbitrary bytes to read_image as a JPEG, PNG, other or raw file. The first input
// byte picks the file name's extension and whether a (too small) caller buffer is given.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <turbojpeg.h>

#include "utils/image_utils.h"

namespace {

std::string g_path_base;

// Images beyond a few megapixels only exercise the allocator; leave them out so that the
// fuzzer's memory limit is not what it finds.
constexpr uint64_t kMaxPixels = 1u << 22;

bool too_large_jpeg(const uint8_t* data, size_t size) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return true;
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  bool large = tjDecompressHeader3(handle, data, static_cast<unsigned long>(size), &w, &h,
                                   &subsamp, &colorspace) == 0 &&
               static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxPixels;
  tjDestroy(handle);
  return large;
}

bool too_large_png(const uint8_t* data, size_t size) {
  if (size < 24) return false;
  auto be32 = [&](size_t at) {
    return (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) |
           (uint32_t{data[at + 2]} << 8) | uint32_t{data[at + 3]};
  };
  return static_cast<uint64_t>(be32(16)) * be32(20) > kMaxPixels;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reader's progress lines would drown the fuzzer's own output.
  if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
  const char* dir = getenv("VANTRA_TEST_TMP");
  if (dir == nullptr) dir = getenv("TMPDIR");
  if (dir == nullptr) dir = "/tmp";
  mkdir(dir, 0755);
  g_path_base = std::string(dir) + "/fuzz_read_image_" + std::to_string(getpid());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kExtensions[] = {".jpg", ".png", ".data", ".bin"};
  const uint8_t selector = data[0];
  const char* ext = kExtensions[selector & 3];
  data++;
  size--;
  if (too_large_jpeg(data, size) || too_large_png(data, size)) return 0;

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
  if (read_image(path.c_str(), &image) == 0 && image.data != small) free(image.data);
  unlink(path.c_str());
  return 0;
}
