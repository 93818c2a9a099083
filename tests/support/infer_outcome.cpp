// vantra_infer outcomes for the end-to-end tests.
#include "support/infer_outcome.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/test_util.h"

// Wraps host pixels in an image record, runs one inference and keeps its outcome for comparing or
// hashing. infer_copied fills the result and one mask vector per object, so masks[i] belongs to
// result->objects[i]; the comparison and the hash both rely on that pairing. They blank mask_data
// in local copies of the objects, so mask contents count and addresses do not.
vantra_image host_image(const uint8_t* data, int width, int height, int format, int stride) {
  vantra_image image;
  std::memset(&image, 0, sizeof image);
  image.struct_size = sizeof image;
  image.version = 1;
  image.data = data;
  image.width = width;
  image.height = height;
  image.stride = stride;
  image.format = format;
  return image;
}

InferOutcome infer_copied(vantra_context* ctx, const vantra_image& image) {
  InferOutcome o;
  // If the call returns without writing the result, object_count stays 0 and no mask is copied.
  std::memset(o.result.get(), 0, sizeof(vantra_result));
  capture_stdout([&] { o.ret = vantra_infer(ctx, &image, o.result.get()); });
  for (int i = 0; i < o.result->object_count; ++i) {
    const vantra_object& obj = o.result->objects[i];
    // One byte per mask pixel: a 4 by 3 mask copies 12 bytes.
    o.masks.emplace_back(obj.mask_data, obj.mask_data + static_cast<size_t>(obj.mask_width) * obj.mask_height);
  }
  return o;
}

void expect_same_outcome(const InferOutcome& a, const InferOutcome& b, const std::string& what) {
  ASSERT_EQ(a.ret, b.ret) << what;
  EXPECT_EQ(a.result->inference_ran, b.result->inference_ran) << what;
  EXPECT_EQ(a.result->reserved0, b.result->reserved0) << what;
  EXPECT_EQ(a.result->reserved1, b.result->reserved1) << what;
  ASSERT_EQ(a.result->object_count, b.result->object_count) << what;
  // Runs over every slot, not just object_count of them, so differing leftovers past the count
  // fail too.
  for (int i = 0; i < VANTRA_MAX_OBJECTS; ++i) {
    vantra_object x = a.result->objects[i];
    vantra_object y = b.result->objects[i];
    x.mask_data = y.mask_data = nullptr;  // each context owns its own buffers
    ASSERT_EQ(0, std::memcmp(&x, &y, sizeof x)) << what << ", object " << i;
  }
  for (size_t i = 0; i < a.masks.size(); ++i) ASSERT_EQ(a.masks[i], b.masks[i]) << what << ", mask " << i;
}

namespace {

// Taking h lets calls chain: hashing two pieces in turn equals hashing them joined.
uint64_t fnv1a(uint64_t h, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

}  // namespace

uint64_t outcome_hash(const InferOutcome& o) {
  uint64_t h = fnv1a(1469598103934665603ull, &o.ret, sizeof o.ret);
  h = fnv1a(h, &o.result->object_count, sizeof o.result->object_count);
  for (int i = 0; i < o.result->object_count; ++i) {
    vantra_object obj = o.result->objects[i];
    obj.mask_data = nullptr;
    h = fnv1a(h, &obj, sizeof obj);
    h = fnv1a(h, o.masks[i].data(), o.masks[i].size());
  }
  return h;
}
