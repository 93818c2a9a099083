// libFuzzer target for vantra_infer: hostile image records (every format value, odd sizes,
// padded, short, zero and negative strides, damaged record headers) with host accelerator
// failures switched on by the input, against two small replay models made at start-up.
// Each call's status must be the one its arguments call for, every object must lie in the
// image with a 0/255 mask cropped to its pixels, and the fast and reference mask paths
// must give the same result.
//
// Input, in order:
//   u8 flags         bit 0 thirteen-output model, bit 1 null data, bit 2 record header raw,
//                    bits 3-6 VANTRA_RGA_FAIL: import, fill, process, resize, bit 7 the
//                    model's class-agnostic context
//   [u32 struct_size, u32 version when bit 2]
//   u8 format        below 224: that value % 8 (7 is no format), else i32 format raw
//   u8 size mode     even: u8 width, u8 height (1 + value % 64), odd: i32 width, i32 height
//   u8 stride mode   0 zero, 1 the row length, 2 padded by u8, 3 short by 1 + u8, 4 i32 raw
//   u8 fill          0 zeros, 1 the rest of the input repeated, else random from u32 seed
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "support/seg_models.h"
#include "vantra.h"

namespace {

// Two-output and thirteen-output, each with suppression per class and across classes.
vantra_context* g_models[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
vantra_result* g_fast_result = nullptr;
vantra_result* g_ref_result = nullptr;

// Images whose pixel buffer would exceed this are left out (the library would accept them).
constexpr int64_t kMaxImageBytes = 1 << 20;

void make_model(const SegModelSpec& params, const char* stem, vantra_context* contexts[2]) {
  const std::string path = fuzz::temp_path(stem) + ".vnpu";
  if (!write_seg_model(path, params)) fuzz::fail("cannot write %s", path.c_str());
  for (int agnostic = 0; agnostic < 2; ++agnostic) {
    if (vantra_create(path.c_str(), nullptr, agnostic, &contexts[agnostic], 0.25f, 0.45f) != 0) {
      fuzz::fail("cannot load %s", path.c_str());
    }
  }
  std::remove(path.c_str());
}

int bytes_per_pixel(int32_t format) {
  switch (format) {
    case VANTRA_PIXEL_GRAY8: case VANTRA_PIXEL_NV12: case VANTRA_PIXEL_NV21: return 1;
    case VANTRA_PIXEL_RGB888: case VANTRA_PIXEL_BGR888: return 3;
    case VANTRA_PIXEL_RGBA8888: case VANTRA_PIXEL_BGRA8888: return 4;
    default: return 0;
  }
}

struct MaskCopy {
  std::vector<uint8_t> bytes;
};

// Every object of a successful call: in the image, its mask a 0/255 crop to its pixels.
void check_result(const vantra_result& res, const vantra_image& img, std::vector<MaskCopy>* copies) {
  FUZZ_CHECK(res.object_count >= 0 && res.object_count <= VANTRA_MAX_OBJECTS, "object_count %d", res.object_count);
  FUZZ_CHECK(res.inference_ran == 1, "inference_ran %u", res.inference_ran);
  for (int i = 0; i < res.object_count; ++i) {
    const vantra_object& o = res.objects[i];
    char label[64];
    std::snprintf(label, sizeof label, "class_%d", o.class_id);
    FUZZ_CHECK(o.valid == 1 && std::strcmp(o.label, label) == 0, "object %d: valid %u label '%s'", i, o.valid,
               o.label);
    FUZZ_CHECK(o.box_x >= 0.0f && o.box_y >= 0.0f && o.box_w > 0.0f && o.box_h > 0.0f &&
                   o.box_x + o.box_w <= static_cast<float>(img.width) &&
                   o.box_y + o.box_h <= static_cast<float>(img.height),
               "object %d: box %g,%g %gx%g outside %dx%d", i, static_cast<double>(o.box_x),
               static_cast<double>(o.box_y), static_cast<double>(o.box_w), static_cast<double>(o.box_h), img.width,
               img.height);
    FUZZ_CHECK(o.mask_data != nullptr && o.mask_width > 0 && o.mask_height > 0 && o.mask_stride == o.mask_width &&
                   o.mask_offset_x >= 0 && o.mask_offset_y >= 0 && o.mask_offset_x + o.mask_width <= img.width &&
                   o.mask_offset_y + o.mask_height <= img.height,
               "object %d: mask %dx%d at (%d,%d) outside %dx%d", i, o.mask_width, o.mask_height, o.mask_offset_x,
               o.mask_offset_y, img.width, img.height);
    FUZZ_CHECK(o.mask_rect_x == static_cast<float>(o.mask_offset_x) &&
                   o.mask_rect_y == static_cast<float>(o.mask_offset_y) &&
                   o.mask_rect_w == static_cast<float>(o.mask_width) &&
                   o.mask_rect_h == static_cast<float>(o.mask_height),
               "object %d: mask rectangle disagrees with the mask", i);
    bool top = false, bottom = false, left = false, right = false;
    for (int y = 0; y < o.mask_height; ++y) {
      for (int x = 0; x < o.mask_width; ++x) {
        const uint8_t v = o.mask_data[static_cast<size_t>(y) * o.mask_stride + x];
        FUZZ_CHECK(v == 0 || v == 255, "object %d: mask byte %d", i, v);
        if (v == 0) continue;
        top = top || y == 0;
        bottom = bottom || y == o.mask_height - 1;
        left = left || x == 0;
        right = right || x == o.mask_width - 1;
      }
    }
    FUZZ_CHECK(top && bottom && left && right, "object %d: mask crop has an empty edge", i);
    if (copies != nullptr) {
      copies->push_back({std::vector<uint8_t>(o.mask_data,
                                              o.mask_data + static_cast<size_t>(o.mask_width) * o.mask_height)});
    }
  }
}

void compare_results(const vantra_result& fast, const std::vector<MaskCopy>& fast_masks, const vantra_result& ref) {
  FUZZ_CHECK(fast.object_count == ref.object_count, "object counts differ: fast %d, reference %d",
             fast.object_count, ref.object_count);
  for (int i = 0; i < fast.object_count; ++i) {
    vantra_object a = fast.objects[i];
    vantra_object b = ref.objects[i];
    FUZZ_CHECK(b.mask_data != nullptr &&
                   std::memcmp(fast_masks[i].bytes.data(), b.mask_data, fast_masks[i].bytes.size()) == 0,
               "object %d: mask bytes differ", i);
    a.mask_data = nullptr;
    b.mask_data = nullptr;
    FUZZ_CHECK(std::memcmp(&a, &b, sizeof a) == 0, "object %d: fields differ", i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  SegModelSpec two;
  two.model_w = 32;
  two.model_h = 32;
  two.objects = 12;
  two.min_box = 3.0f;
  two.max_box = 20.0f;
  two.classes = 4;
  two.mask_channels = 8;
  two.proto_w = 8;
  two.proto_h = 8;
  two.extra_positions = 20;
  two.twins = 0.3f;
  two.seed = 7;
  make_model(two, "fuzz_infer_two", g_models[0]);
  SegModelSpec thirteen;
  thirteen.thirteen = true;
  thirteen.type = "INT8";
  thirteen.model_w = 32;
  thirteen.model_h = 32;
  thirteen.objects = 6;
  thirteen.min_box = 3.0f;
  thirteen.max_box = 20.0f;
  thirteen.seed = 11;
  make_model(thirteen, "fuzz_infer_thirteen", g_models[1]);
  g_fast_result = static_cast<vantra_result*>(std::calloc(1, sizeof(vantra_result)));
  g_ref_result = static_cast<vantra_result*>(std::calloc(1, sizeof(vantra_result)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader r(data, size);
  const uint8_t flags = r.u8();
  vantra_image img;
  std::memset(&img, 0, sizeof img);
  img.struct_size = sizeof img;
  img.version = 1;
  if (flags & 4) {
    img.struct_size = r.u32();
    img.version = r.u32();
  }
  const uint8_t format_sel = r.u8();
  img.format = format_sel < 224 ? format_sel % 8 : r.i32();
  if (r.u8() & 1) {
    img.width = r.i32();
    img.height = r.i32();
  } else {
    img.width = 1 + r.u8() % 64;
    img.height = 1 + r.u8() % 64;
  }
  const int bpp = bytes_per_pixel(img.format);
  const bool semi_planar = img.format == VANTRA_PIXEL_NV12 || img.format == VANTRA_PIXEL_NV21;
  const int64_t row_length = static_cast<int64_t>(img.width) * bpp;
  switch (r.u8() % 5) {
    case 1: img.stride = static_cast<int32_t>(row_length); break;
    case 2: img.stride = static_cast<int32_t>(row_length + r.u8()); break;
    case 3: img.stride = static_cast<int32_t>(row_length - 1 - r.u8()); break;
    case 4: img.stride = r.i32(); break;
    default: img.stride = 0; break;
  }
  const uint8_t fill = r.u8();
  const uint32_t seed = r.u32();

  // The call's arguments as the interface documents them.
  const int64_t rows = semi_planar ? static_cast<int64_t>(img.height) * 3 / 2 : img.height;
  const int64_t stride = img.stride <= 0 ? row_length : img.stride;
  const bool refused = img.struct_size < 64 || img.version != 1 || (flags & 2) || img.width <= 0 ||
                       img.height <= 0 || bpp == 0 || row_length > INT32_MAX || row_length > stride ||
                       row_length * rows > INT32_MAX;
  // The bytes a correct reading touches: every row's pixels, the padding between rows.
  int64_t need = 1;
  if (!refused) {
    need = (rows - 1) * stride + row_length;
    if (need > kMaxImageBytes) return 0;
  }
  fuzz::ExactBuffer pixels;
  uint8_t* p = pixels.reset(static_cast<size_t>(need));
  fuzz::Xorshift rng(seed);
  for (int64_t i = 0; i < need; ++i) {
    if (fill == 0) p[i] = 0;
    else if (fill == 1) p[i] = r.remaining() > 0 ? r.rest()[i % static_cast<int64_t>(r.remaining())] : 0;
    else p[i] = static_cast<uint8_t>(rng.next() >> 24);
  }
  img.data = (flags & 2) ? nullptr : p;

  std::string fail_list;
  static const char* const kOps[] = {"import", "fill", "process", "resize"};
  for (int b = 0; b < 4; ++b) {
    if (flags & (8 << b)) fail_list += std::string(fail_list.empty() ? "" : ",") + kOps[b];
  }
  if (fail_list.empty()) unsetenv("VANTRA_RGA_FAIL");
  else setenv("VANTRA_RGA_FAIL", fail_list.c_str(), 1);

  vantra_context* ctx = g_models[flags & 1][(flags >> 7) & 1];
  std::memset(g_fast_result, 0, sizeof(vantra_result));
  unsetenv("VANTRA_DECODE");
  const int ret = vantra_infer(ctx, &img, g_fast_result);
  FUZZ_CHECK(ret == VANTRA_OK || ret == VANTRA_ERR_ARGUMENT || ret == VANTRA_ERR_INFERENCE, "status %d", ret);
  FUZZ_CHECK((ret == VANTRA_ERR_ARGUMENT) == refused, "status %d for an image the interface %s", ret,
             refused ? "refuses" : "accepts");
  if (ret != VANTRA_OK) {
    FUZZ_CHECK(g_fast_result->object_count == 0, "failed call with %d objects", g_fast_result->object_count);
    return 0;
  }
  std::vector<MaskCopy> masks;
  check_result(*g_fast_result, img, &masks);

  setenv("VANTRA_DECODE", "reference", 1);
  std::memset(g_ref_result, 0, sizeof(vantra_result));
  const int ref_ret = vantra_infer(ctx, &img, g_ref_result);
  unsetenv("VANTRA_DECODE");
  FUZZ_CHECK(ref_ret == VANTRA_OK, "reference path status %d where the fast path succeeded", ref_ret);
  check_result(*g_ref_result, img, nullptr);
  compare_results(*g_fast_result, masks, *g_ref_result);
  return 0;
}
