// The pixel budget of decoded image files: the most pixels (width x height) an image read
// from a file may have, checked from the file's header before anything is decoded.
// VANTRA_MAX_IMAGE_PIXELS (a whole number above 0) replaces the default for a process.
#ifndef VANTRA_UTILS_IMAGE_BUDGET_H
#define VANTRA_UTILS_IMAGE_BUDGET_H

#include <climits>
#include <cstdint>
#include <cstdlib>

// 200 Mpixel: a 16384 x 12208 panorama fits, a decompression bomb does not.
constexpr uint64_t kDefaultMaxImagePixels = 200000000;
constexpr const char* kMaxImagePixelsVariable = "VANTRA_MAX_IMAGE_PIXELS";

// The budget in force: VANTRA_MAX_IMAGE_PIXELS when it holds a whole number above 0, else
// the default.
inline uint64_t max_image_pixels() {
  const char* text = std::getenv(kMaxImagePixelsVariable);
  if (text == nullptr || *text < '0' || *text > '9') return kDefaultMaxImagePixels;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (*end != '\0' || v == 0 || v == ULLONG_MAX) return kDefaultMaxImagePixels;
  return static_cast<uint64_t>(v);
}

// Whether a width x height image fits the budget; when not, prints one line naming the file,
// its size and the budget.
bool image_within_pixel_budget(const char* path, int64_t width, int64_t height);

#endif  // VANTRA_UTILS_IMAGE_BUDGET_H
