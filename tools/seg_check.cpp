// vantra-seg --check: both mask paths compared on one image.
#include "tools/seg_check.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace seg_tool {

namespace {

// Runs one image through vantra_infer twice, first with VANTRA_DECODE unset and then with it set
// to "reference", and reports the first difference between the two outcomes. Each run copies its
// mask bytes out before the next call, so the comparison reads the copies and not the library's
// pointers. The variable belongs to the whole process, so it is put back before any comparing,
// whatever the runs returned.
struct Run {
  int ret = 0;
  std::unique_ptr<vantra_result> result{new vantra_result()};
  std::vector<std::vector<unsigned char>> masks;  // copied: the next call frees them
};

Run run_once(vantra_context* context, const vantra_image& image) {
  Run r;
  r.ret = vantra_infer(context, &image, r.result.get());
  for (int i = 0; i < r.result->object_count; ++i) {
    const vantra_object& o = r.result->objects[i];
    const unsigned char* data = o.mask_data;
    r.masks.emplace_back(data, data + static_cast<size_t>(o.mask_width) * o.mask_height);
  }
  return r;
}

}  // namespace

std::string check_mask_paths(vantra_context* context, const vantra_image& image, int* objects) {
  const char* saved = std::getenv("VANTRA_DECODE");
  // Copied because setenv and unsetenv may invalidate what getenv returned. After this, saved is
  // only tested for null, which tells an unset variable from an empty one.
  const std::string saved_value = saved != nullptr ? saved : "";
  unsetenv("VANTRA_DECODE");
  const Run fast = run_once(context, image);
  setenv("VANTRA_DECODE", "reference", 1);
  const Run reference = run_once(context, image);
  if (saved != nullptr) {
    setenv("VANTRA_DECODE", saved_value.c_str(), 1);
  } else {
    unsetenv("VANTRA_DECODE");
  }

  *objects = reference.result->object_count;
  if (fast.ret != reference.ret) {
    return "vantra_infer returned " + std::to_string(fast.ret) + " on the fast path, " +
           std::to_string(reference.ret) + " on the reference path";
  }
  if (fast.result->object_count != reference.result->object_count) {
    return std::to_string(fast.result->object_count) + " objects on the fast path, " +
           std::to_string(reference.result->object_count) + " on the reference path";
  }
  for (int i = 0; i < reference.result->object_count; ++i) {
    vantra_object a = fast.result->objects[i];
    vantra_object b = reference.result->objects[i];
    // The two runs' mask addresses say nothing about content, so they are cleared in these local
    // copies before the byte compare.
    a.mask_data = b.mask_data = nullptr;
    if (std::memcmp(&a, &b, sizeof a) != 0) return "object " + std::to_string(i) + ": the fields differ";
    if (fast.masks[i] != reference.masks[i]) return "object " + std::to_string(i) + ": the mask bytes differ";
  }
  return "";
}

}  // namespace seg_tool
