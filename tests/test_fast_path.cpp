// The fast mask path of vantra_infer against the reference path (VANTRA_DECODE=reference):
// seeded random models of both layouts and every element type, per-class and class-agnostic
// suppression, random source sizes from 1 x 1 to 4096 x 2160. Every field and every mask
// byte must agree. Each case's hash goes to a file so that builds for different
// architectures can be compared with each other.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/infer_outcome.h"
#include "support/seg_models.h"
#include "support/test_util.h"
#include "vantra.h"

namespace {

constexpr int kShards = 8;

struct Rng {
  std::mt19937 engine;
  explicit Rng(uint32_t seed) : engine(seed * 2654435761u + 17u) {}
  double unit() { return static_cast<double>(engine()) / 4294967296.0; }
  int range(int lo, int hi) { return lo + static_cast<int>(unit() * (hi - lo + 1)); }  // [lo, hi]
  bool chance(double p) { return unit() < p; }
  template <typename T, size_t N>
  const T& pick(const T (&items)[N]) { return items[static_cast<size_t>(unit() * N)]; }
};

struct Case {
  SegModelSpec params;
  int width = 0, height = 0;
  int format = VANTRA_PIXEL_RGB888;
  float nms = 0.45f;
  int agnostic = 0;
};

Case make_case(uint32_t seed) {
  Rng rng(seed);
  Case c;
  SegModelSpec& s = c.params;
  s.seed = seed;
  s.thirteen = rng.chance(0.45);
  const char* types[] = {"FP32", "FP16", "INT8"};
  s.type = rng.pick(types);
  if (s.thirteen) {
    s.model_w = 32 * rng.range(2, 20);
    s.model_h = rng.chance(0.6) ? s.model_w : 32 * rng.range(2, 20);
  } else {
    s.model_w = rng.range(16, 640);
    s.model_h = rng.chance(0.5) ? s.model_w : rng.range(16, 640);
    s.classes = rng.range(1, 80);
    s.mask_channels = rng.range(2, 32);
    s.proto_w = rng.chance(0.2) ? s.model_w / 2 : rng.range(4, 160);
    s.proto_h = rng.chance(0.5) ? s.proto_w : rng.range(4, 160);
    if (rng.chance(0.08)) {  // prototypes channel-last: only sizes above 256 leave the channel axis found
      s.mask_channels = rng.range(2, 4);
      s.proto_w = rng.range(257, 300);
      s.proto_h = rng.range(257, 300);
      s.proto_planar = false;
    }
    s.channel_major = rng.chance(0.7);
    s.extra_positions = rng.range(s.mask_channels + 90, 400);
  }
  // Sizes: tiny, small, medium, typical and prime frames, the model's own size, a few large.
  const double size_kind = rng.unit();
  if (size_kind < 0.08) {
    c.width = rng.range(1, 8), c.height = rng.range(1, 8);
  } else if (size_kind < 0.45) {
    c.width = rng.range(9, 400), c.height = rng.range(9, 400);
  } else if (size_kind < 0.75) {
    c.width = rng.range(400, 1300), c.height = rng.range(300, 1000);
  } else if (size_kind < 0.9) {
    const int sizes[][2] = {{1920, 1080}, {1280, 720}, {641, 479}, {997, 991}, {1283, 727}, {640, 360}, {2048, 1}};
    const auto& p = rng.pick(sizes);
    c.width = p[0], c.height = p[1];
  } else if (size_kind < 0.96) {
    c.width = s.model_w, c.height = s.model_h;
  } else {
    c.width = rng.range(2000, 4096), c.height = rng.range(1000, 2160);
  }
  const bool large = static_cast<long>(c.width) * c.height > 3000000;
  s.objects = large ? rng.range(0, 6) : (rng.chance(0.12) ? rng.range(130, 260) : rng.range(0, 40));
  s.min_box = static_cast<float>(rng.range(1, 40));
  s.max_box = s.min_box + static_cast<float>(rng.range(0, std::max(s.model_w, s.model_h)));
  s.grid = s.objects > 128 && rng.chance(0.5);
  s.outside = rng.chance(0.3) ? 0.3f : 0.05f;
  s.empty_masks = rng.chance(0.3) ? 0.5f : 0.1f;
  c.agnostic = rng.chance(0.35) ? 1 : 0;
  s.twins = c.agnostic ? 0.4f : 0.1f;
  const float thresholds[] = {0.45f, 0.45f, 0.7f, 1.0f, 0.2f};
  c.nms = s.objects > 128 ? 1.0f : rng.pick(thresholds);
  c.format = rng.chance(0.1) ? VANTRA_PIXEL_NV12 : VANTRA_PIXEL_RGB888;
  return c;
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

class FastPath : public ::testing::TestWithParam<int> {};

// VANTRA_DIFF_CASES (default 320) cases from seed VANTRA_DIFF_SEED (default 1), split over
// the shards; the hashes go to VANTRA_DIFF_HASH_DIR (default fast_path_hashes in the build).
TEST_P(FastPath, MatchesTheReferencePathByteForByte) {
  const int total = env_int("VANTRA_DIFF_CASES", 320);
  const uint32_t first = static_cast<uint32_t>(env_int("VANTRA_DIFF_SEED", 1));
  const char* hash_dir = std::getenv("VANTRA_DIFF_HASH_DIR");
  const std::string dir = hash_dir != nullptr && *hash_dir != '\0' ? std::string(hash_dir)
                                                                    : std::string(VANTRA_BINARY_DIR) + "/fast_path_hashes";
  mkdir(dir.c_str(), 0755);
  char name[64];
  std::snprintf(name, sizeof name, "/shard-%02d.txt", GetParam());
  FILE* hashes = std::fopen((dir + name).c_str(), "w");
  ASSERT_NE(nullptr, hashes);

  for (int i = GetParam(); i < total; i += kShards) {
    const uint32_t seed = first + static_cast<uint32_t>(i);
    const Case c = make_case(seed);
    const std::string model = test_temp_path(".vnpu");
    ASSERT_TRUE(write_seg_model(model, c.params));
    vantra_context* ctx = nullptr;
    capture_stdout([&] { ASSERT_EQ(0, vantra_create(model.c_str(), nullptr, c.agnostic, &ctx, 0.25f, c.nms)); });
    ASSERT_NE(nullptr, ctx);

    const int rows = c.format == VANTRA_PIXEL_NV12 ? c.height * 3 / 2 : c.height;
    const int row_bytes = c.format == VANTRA_PIXEL_NV12 ? c.width : 3 * c.width;
    std::vector<uint8_t> pixels(static_cast<size_t>(rows) * row_bytes);
    for (size_t p = 0; p < pixels.size(); ++p) pixels[p] = static_cast<uint8_t>(p * 7 + seed);
    const vantra_image image = host_image(pixels.data(), c.width, c.height, c.format);

    const InferOutcome fast = infer_copied(ctx, image);
    InferOutcome ref;
    {
      ScopedEnv reference("VANTRA_DECODE", "reference");
      ref = infer_copied(ctx, image);
    }
    // A second fast call on the same context: the reused buffers give the same bytes.
    const InferOutcome again = infer_copied(ctx, image);
    vantra_destroy(ctx);
    std::remove(model.c_str());

    const std::string what = "seed " + std::to_string(seed);
    expect_same_outcome(fast, ref, what);
    expect_same_outcome(again, ref, what);
    std::fprintf(hashes, "%u %016llx %d %d\n", seed, static_cast<unsigned long long>(outcome_hash(ref)), ref.ret,
                 ref.result->object_count);
    if (HasFatalFailure()) break;
  }
  std::fclose(hashes);
}

INSTANTIATE_TEST_SUITE_P(Seeds, FastPath, ::testing::Range(0, kShards));

}  // namespace
