// The line read_image prints for an image over the pixel budget.
#include "utils/image_budget.h"

#include "utils/log.h"

// Holds a width and height against the pixel budget; zero or negative sizes are refused and logged
// too.
bool image_within_pixel_budget(const char* path, int64_t width, int64_t height) {
  const uint64_t budget = max_image_pixels();
  // Dividing instead of multiplying cannot overflow: at height 10000 the default allows width
  // 20000, not 20001.
  if (width > 0 && height > 0 && static_cast<uint64_t>(width) <= budget / static_cast<uint64_t>(height)) return true;
  log_printf("image %s is %lldx%lld (%llu pixels), more than the %llu pixels an image may have (%s)\n", path,
             static_cast<long long>(width), static_cast<long long>(height),
             static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height),
             static_cast<unsigned long long>(budget), kMaxImagePixelsVariable);
  return false;
}
