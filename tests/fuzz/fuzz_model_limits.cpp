// libFuzzer target for the load-time limits: models of either output layout whose sizes
// come from the input (inputs up to 8192 a side, up to 2 M anchor positions, prototypes up to
// 4096 a side, classes and coefficients past what the layouts allow), their tensors
// without data (every element the zero point's value, so that gigabytes cost a few hundred
// bytes of file) or, when small, filled from the input; then one image of up to 12 Mpixel.
// A model over a documented limit must be refused by vantra_create; one that is created
// must be within them, and its call must succeed or fail cleanly with every object inside
// the image.
//
// Input, in order:
//   u8 flags     bit 0 thirteen-output, 1 quantised (INT8 affine), 2 candidates channel-last,
//                3 tensors filled from the input when small, 4 class-agnostic, 5 BGR image
//   u16 model w, u16 model h          (1 + value % 8192 each)
//   two-output:  u8 classes (1 + v % 96), u16 mask channels (1 + v % 300),
//                u32 positions (1 + v % 2^21), u16 prototype h, w (1 + v % 4096)
//   thirteen:    u8 bins (1 + v % 32), u16 grid (1 + v % 4096): branches of grid, /2, /4
//   i8 zp, f32 scale
//   u16 image w, u16 image h (1 + value % 8192 each; at most 36 MB of pixels)
//   the rest: tensor and pixel bytes, repeated
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "support/replay_model.h"
#include "vantra.h"

namespace {

// The output budget of the run: low enough that a model at it, its decoding and a large
// image stay inside the fuzzer's memory limit with the sanitizers' own overhead.
constexpr uint64_t kBudgetMb = 192;
constexpr uint64_t kBudgetBytes = kBudgetMb << 20;
constexpr uint64_t kMaxFilledElements = 1u << 16;
constexpr uint64_t kMaxImageBytes = 36u << 20;

vantra_result* g_result = nullptr;
std::string g_model_path;

uint64_t elements(const std::vector<int64_t>& dims) {
  uint64_t n = 1;
  for (int64_t d : dims) n *= static_cast<uint64_t>(d);
  return n;
}

// Tensor bytes from the input, repeated; none when the input has none left.
std::vector<uint8_t> fill_from(fuzz::Reader& r, uint64_t bytes) {
  std::vector<uint8_t> out;
  if (r.remaining() == 0) return out;
  out.resize(bytes);
  for (uint64_t i = 0; i < bytes; ++i) out[i] = r.rest()[i % r.remaining()];
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  setenv(VANTRA_MAX_OUTPUT_MB_ENV, std::to_string(kBudgetMb).c_str(), 1);
  g_model_path = fuzz::temp_path("fuzz_model_limits") + ".vnpu";
  g_result = static_cast<vantra_result*>(std::calloc(1, sizeof(vantra_result)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader r(data, size);
  const uint8_t flags = r.u8();
  const bool thirteen = flags & 1;
  const bool quant = flags & 2;
  const char* type = quant ? "INT8" : "FP32";
  const int model_w = 1 + r.u16() % 8192;
  const int model_h = 1 + r.u16() % 8192;

  std::vector<ReplayTensor> outputs;
  if (!thirteen) {
    const int classes = 1 + r.u8() % 96;
    const int mask_channels = 1 + r.u16() % 300;
    const uint32_t positions = 1 + r.u32() % (1u << 21);
    const int proto_h = 1 + r.u16() % 4096;
    const int proto_w = 1 + r.u16() % 4096;
    const int64_t channels = 4 + classes + mask_channels;
    const int64_t n = static_cast<int64_t>(positions);
    outputs.push_back(ReplayTensor{"output0", (flags & 4) ? std::vector<int64_t>{1, n, channels}
                                                          : std::vector<int64_t>{1, channels, n}, type});
    outputs.push_back(ReplayTensor{"output1", {1, mask_channels, proto_h, proto_w}, type});
  } else {
    const int bins = 1 + r.u8() % 32;
    const int grid = 1 + r.u16() % 4096;
    const int roles[4] = {4 * bins, 80, 1, 32};
    for (int b = 0; b < 3; ++b) {
      const int g = grid >> b > 0 ? grid >> b : 1;
      for (int role : roles) outputs.push_back(ReplayTensor{"o" + std::to_string(outputs.size()), {1, role, g, g}, type});
    }
    outputs.push_back(ReplayTensor{"proto", {1, 32, 160, 160}, type});
  }
  const int zp = static_cast<int8_t>(r.u8());
  const float scale = r.f32();
  const int image_w = 1 + r.u16() % 8192;
  const int image_h = 1 + r.u16() % 8192;

  uint64_t output_bytes = 0;
  for (ReplayTensor& t : outputs) {
    if (quant) t.qnt_type = "AFFINE";
    t.zp = zp;
    t.scale = scale;
    const uint64_t n = elements(t.dims);
    output_bytes += n * (quant ? 1 : 4);
    if ((flags & 8) && n <= kMaxFilledElements) t.data = fill_from(r, n * (quant ? 1 : 4));
  }
  ReplayTensor input{"images", {1, model_h, model_w, 3}, "UINT8"};
  input.fmt = "NHWC";
  // The runtime itself takes no tensor of 2^32 bytes or more.
  if (output_bytes >= (1ull << 36)) return 0;
  if (!write_replay_model(g_model_path, {input}, outputs)) fuzz::fail("cannot write %s", g_model_path.c_str());

  vantra_context* ctx = nullptr;
  const int created = vantra_create(g_model_path.c_str(), nullptr, (flags >> 4) & 1, &ctx, 0.25f, 0.45f);
  std::remove(g_model_path.c_str());
  const bool over = model_w > VANTRA_MAX_MODEL_SIDE || model_h > VANTRA_MAX_MODEL_SIDE ||
                    output_bytes > kBudgetBytes;
  FUZZ_CHECK(created == VANTRA_OK || created == VANTRA_ERR_CREATE, "vantra_create status %d", created);
  FUZZ_CHECK(!(over && created == VANTRA_OK), "model %dx%d with %llu output bytes created", model_w, model_h,
             static_cast<unsigned long long>(output_bytes));
  if (created != VANTRA_OK) return 0;

  const bool bgr = flags & 32;
  const uint64_t image_bytes = static_cast<uint64_t>(image_w) * image_h * 3;
  if (image_bytes <= kMaxImageBytes) {
    std::vector<uint8_t> pixels = fill_from(r, image_bytes);
    if (pixels.empty()) pixels.assign(image_bytes, 100);
    vantra_image img;
    std::memset(&img, 0, sizeof img);
    img.struct_size = sizeof img;
    img.version = 1;
    img.data = pixels.data();
    img.width = image_w;
    img.height = image_h;
    img.format = bgr ? VANTRA_PIXEL_BGR888 : VANTRA_PIXEL_RGB888;
    std::memset(g_result, 0, sizeof(vantra_result));
    const int ret = vantra_infer(ctx, &img, g_result);
    FUZZ_CHECK(ret == VANTRA_OK || ret == VANTRA_ERR_INFERENCE, "vantra_infer status %d", ret);
    FUZZ_CHECK(g_result->object_count >= 0 && g_result->object_count <= VANTRA_MAX_OBJECTS, "object_count %d",
               g_result->object_count);
    for (int i = 0; i < g_result->object_count; ++i) {
      const vantra_object& o = g_result->objects[i];
      FUZZ_CHECK(o.mask_offset_x >= 0 && o.mask_offset_y >= 0 && o.mask_offset_x + o.mask_width <= image_w &&
                     o.mask_offset_y + o.mask_height <= image_h,
                 "object %d: mask outside %dx%d", i, image_w, image_h);
    }
  }
  vantra_destroy(ctx);
  return 0;
}
