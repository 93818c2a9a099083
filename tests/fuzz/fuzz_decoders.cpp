// libFuzzer target for both output decoders: tensor attributes and output buffers built
// from the input (every buffer exactly as large as its record says), decoded by the
// full-size path (post_process) and the fast path (decode_outputs with fast masks), each
// result checked on its own and both compared object for object and mask byte for byte.
//
// Input, in order (see fuzz_input.h for the reader; the seed generator writes the same):
//   u8 flags        bit 0 thirteen-output layout, 1 class-agnostic, 2 quantised (thirteen),
//                   3 YOLO_SEG_DEBUG, 4 letterbox given raw, 5 thresholds given raw,
//                   6 output count given raw
//   u8 model w, h, source w, h (each 1 + value % 32)
//   letterbox: raw i8 x_pad, i8 y_pad, f32 scale, or nothing (the image's own letterbox)
//   thresholds: raw f32 conf, f32 nms, or u8 conf, u8 nms (/ 255)
//   [u8 output count when flag 6]
//   layout: two-output: u8 classes, u8 mask channels, u16 positions, u8 prototype h, w,
//           u8 element type, u8 orders; thirteen-output: u8 bins, 3 x (u8 grid h, w)
//   per output: u8 mode, then what the mode asks for (see read_output)
//   the rest: the payload that "payload" fills copy from
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "model/tensor_codes.h"
#include "postprocess/fast_masks.h"
#include "postprocess/postprocess.h"
#include "vantra.h"

namespace {

constexpr int kMaxOutputs = 16;
constexpr int kMaxSide = 32;
// Buffers beyond these are refused: the full-size path would only spend time on them. The
// thirteen-output layout needs its fixed prototype (32 x 160 x 160, 4 bytes in float).
constexpr uint64_t kMaxTwoOutputBytes = 512u << 10;
constexpr uint64_t kMaxThirteenOutputBytes = 4u << 20;
// Thirteen-output grids are at most this many cells a side: every kept object costs a
// product over the whole prototype on the full-size path.
constexpr uint32_t kMaxGridSide = 4;

fast_masks* g_fast = nullptr;
// VANTRA_FUZZ_STATS set: one line per input on stderr (layout, objects, masks, path), to
// see what a corpus reaches.
bool g_stats = false;

struct OutputPlan {
  rknn_tensor_attr attr;
  bool has_buf;
  uint64_t buf_size;
  uint8_t fill;      // 0 zeros, 1 constant, 2 payload copy, 3 random bytes, 4 payload as
                     // small floats, 5 random small floats
  uint32_t fill_arg;
  bool floats;       // the fill writes 4-byte floats (fetched type of the tensor)
};

// Each output's buffer is kept from input to input and refilled only when its size or
// contents change: the large prototype tensor is then not rewritten on every run.
struct CachedBuffer {
  fuzz::ExactBuffer block;
  bool valid = false;
  uint64_t key[4] = {0, 0, 0, 0};
  std::vector<uint8_t> payload_used;
};
CachedBuffer g_buffers[kMaxOutputs];

void set_dims(rknn_tensor_attr* attr, std::initializer_list<uint32_t> dims) {
  attr->n_dims = 0;
  for (uint32_t d : dims) attr->dims[attr->n_dims++] = d;
}

uint64_t product(const rknn_tensor_attr& attr) {
  uint64_t p = 1;
  for (uint32_t i = 0; i < attr.n_dims && i < RKNN_MAX_DIMS; ++i) {
    p *= attr.dims[i];
    if (p > 0xFFFFFFFFull) return 0;
  }
  return p;
}

size_t stored_size(int type) {
  return (type == kTensorTypeInt8 || type == kTensorTypeUint8) ? 1 : (type == kTensorTypeFp16 ? 2 : 4);
}
size_t fetched_size(int type) { return (type == kTensorTypeInt8 || type == kTensorTypeUint8) ? 1 : 4; }

// One output: its canonical shape (dims given), then the mode byte's changes to it.
//   mode bits 0-1: 0 canonical, 1 one dimension replaced, 2 dims given whole (u8 count,
//                  u16 or u32 each), 3 canonical with a leading dimension added
//   bit 2: n_elems given raw (u32)      bit 3: element type given raw (u8)
//   bit 4: zp i32, scale f32 given raw, else u8 zp (as i8) and u8 scale (/ 64)
//   bit 5: attribute size given raw      bit 6: buffer size off by an i8 delta
//   bit 7: no buffer
//   then u8 fill, u32 fill argument
void read_output(fuzz::Reader& r, OutputPlan* o, std::initializer_list<uint32_t> dims, int type) {
  std::memset(&o->attr, 0, sizeof o->attr);
  rknn_tensor_attr& a = o->attr;
  set_dims(&a, dims);
  const uint8_t mode = r.u8();
  switch (mode & 3) {
    case 1: {
      const uint32_t at = r.u8() % (a.n_dims == 0 ? 1 : a.n_dims);
      a.dims[at] = r.u16();
      break;
    }
    case 2: {
      a.n_dims = r.u8() % 20;
      const bool wide = r.bit();
      for (uint32_t i = 0; i < a.n_dims && i < RKNN_MAX_DIMS; ++i) a.dims[i] = wide ? r.u32() : r.u16();
      break;
    }
    case 3:
      if (a.n_dims < RKNN_MAX_DIMS) {
        std::memmove(&a.dims[1], &a.dims[0], a.n_dims * sizeof(uint32_t));
        a.dims[0] = 1 + r.u8() % 2;
        a.n_dims++;
      }
      break;
    default:
      break;
  }
  a.n_elems = (mode & 4) ? r.u32() : static_cast<uint32_t>(product(a));
  a.type = (mode & 8) ? r.u8() : type;
  if (mode & 16) {
    a.zp = r.i32();
    a.scale = r.f32();
  } else {
    a.zp = static_cast<int8_t>(r.u8());
    a.scale = static_cast<float>(1 + r.u8()) / 64.0f;
  }
  a.qnt_type = (a.type == kTensorTypeInt8 || a.type == kTensorTypeUint8) ? kTensorQntAffine : kTensorQntNone;
  a.fmt = kTensorFormatNchw;
  const uint64_t elems = a.n_elems;
  a.size = (mode & 32) ? r.u32() : static_cast<uint32_t>(elems * stored_size(a.type));
  uint64_t bytes = elems * fetched_size(a.type);
  if (mode & 64) {
    const int delta = static_cast<int8_t>(r.u8());
    bytes = delta < 0 && static_cast<uint64_t>(-delta) > bytes ? 0 : bytes + delta;
  }
  o->has_buf = (mode & 128) == 0;
  o->buf_size = bytes;
  o->fill = r.u8() % 6;
  o->fill_arg = r.u32();
  o->floats = fetched_size(a.type) == 4;
}

void fill_buffer(uint8_t* p, size_t n, const OutputPlan& o, const uint8_t* payload, size_t payload_size) {
  fuzz::Xorshift rng(o.fill_arg);
  switch (o.fill) {
    case 1:
      std::memset(p, static_cast<int>(o.fill_arg & 0xFF), n);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) p[i] = payload_size > 0 ? payload[(i + o.fill_arg) % payload_size] : 0;
      break;
    case 3:
      for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng.next() >> 24);
      break;
    case 4:
    case 5: {
      if (!o.floats) {
        // Byte tensors: the same bytes as 2 and 3.
        for (size_t i = 0; i < n; ++i) {
          p[i] = o.fill == 4 ? (payload_size > 0 ? payload[(i + o.fill_arg) % payload_size] : 0)
                             : static_cast<uint8_t>(rng.next() >> 24);
        }
        break;
      }
      size_t i = 0;
      for (; i + 4 <= n; i += 4) {
        const uint8_t b = o.fill == 4 ? (payload_size > 0 ? payload[(i / 4 + o.fill_arg) % payload_size] : 0)
                                      : static_cast<uint8_t>(rng.next() >> 24);
        const float v = static_cast<float>(static_cast<int8_t>(b)) / 16.0f;
        std::memcpy(p + i, &v, sizeof v);
      }
      for (; i < n; ++i) p[i] = 0;
      break;
    }
    default:
      std::memset(p, 0, n);
      break;
  }
}

// The output's buffer, filled as its plan says; reused when nothing changed.
uint8_t* buffer_for(int index, const OutputPlan& o, const uint8_t* payload, size_t payload_size) {
  CachedBuffer& c = g_buffers[index];
  const bool uses_payload = o.fill == 2 || o.fill == 4;
  const uint64_t key[4] = {o.buf_size, o.fill, o.fill_arg, o.floats ? 1u : 0u};
  const bool same = c.valid && std::memcmp(key, c.key, sizeof key) == 0 &&
                    (!uses_payload || (c.payload_used.size() == payload_size &&
                                       (payload_size == 0 ||
                                        std::memcmp(c.payload_used.data(), payload, payload_size) == 0)));
  if (!same) {
    if (c.block.size != o.buf_size || c.block.data == nullptr) c.block.reset(o.buf_size);
    fill_buffer(c.block.data, o.buf_size, o, payload, payload_size);
    std::memcpy(c.key, key, sizeof key);
    c.payload_used.assign(payload, payload + (uses_payload ? payload_size : 0));
    c.valid = true;
  }
  return c.block.data;
}

struct MaskRect {
  int x = 0, y = 0, w = 0, h = 0;  // w == 0: no pixel set
};

// Non-zero rectangle of a full-size mask (null: none).
MaskRect nonzero_rect(const uint8_t* mask, int width, int height) {
  MaskRect r;
  if (mask == nullptr) return r;
  int x0 = width, y0 = height, x1 = -1, y1 = -1;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = mask + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      if (row[x] == 0) continue;
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      if (y > y1) y1 = y;
    }
  }
  if (x1 < 0) return r;
  r.x = x0;
  r.y = y0;
  r.w = x1 - x0 + 1;
  r.h = y1 - y0 + 1;
  return r;
}

void check_list(const object_detect_result_list& list, int src_w, int src_h, const char* path) {
  FUZZ_CHECK(list.count >= 0 && list.count <= OBJ_NUMB_MAX_SIZE, "%s: count %d", path, list.count);
  for (int i = 0; i < list.count; ++i) {
    const detection_box& b = list.results[i].box;
    FUZZ_CHECK(b.left >= 0 && b.left < b.right && b.right <= src_w && b.top >= 0 && b.top < b.bottom &&
                   b.bottom <= src_h,
               "%s: object %d box (%d,%d)-(%d,%d) outside %dx%d", path, i, b.left, b.top, b.right, b.bottom,
               src_w, src_h);
  }
  for (int i = list.count; i < OBJ_NUMB_MAX_SIZE; ++i) {
    FUZZ_CHECK(list.masks[i] == nullptr, "%s: mask %d past the count %d", path, i, list.count);
  }
}

// A fast crop inside the image, 0/255, its first and last row and column set.
void check_crop(const fast_masks* fm, const mask_crop& crop, int src_w, int src_h, int object) {
  if (crop.width == 0) return;
  FUZZ_CHECK(crop.width > 0 && crop.height > 0 && crop.x >= 0 && crop.y >= 0 && crop.x + crop.width <= src_w &&
                 crop.y + crop.height <= src_h,
             "fast: object %d crop %dx%d at (%d,%d) outside %dx%d", object, crop.width, crop.height, crop.x,
             crop.y, src_w, src_h);
  const uint8_t* bytes = fast_mask_bytes(fm, crop);
  bool top = false, bottom = false, left = false, right = false;
  for (int y = 0; y < crop.height; ++y) {
    for (int x = 0; x < crop.width; ++x) {
      const uint8_t v = bytes[static_cast<size_t>(y) * crop.width + x];
      FUZZ_CHECK(v == 0 || v == 255, "fast: object %d mask byte %d", object, v);
      if (v == 0) continue;
      top = top || y == 0;
      bottom = bottom || y == crop.height - 1;
      left = left || x == 0;
      right = right || x == crop.width - 1;
    }
  }
  FUZZ_CHECK(top && bottom && left && right, "fast: object %d crop has an empty edge", object);
}

// The fast crop equals the binarised non-zero rectangle of the full-size mask.
void compare_masks(const fast_masks* fm, const mask_crop& crop, const uint8_t* full, int src_w, int src_h,
                   int object) {
  const MaskRect rect = nonzero_rect(full, src_w, src_h);
  FUZZ_CHECK(rect.w == crop.width && (rect.w == 0 || (rect.x == crop.x && rect.y == crop.y && rect.h == crop.height)),
             "object %d: full-size mask rectangle %dx%d at (%d,%d), fast crop %dx%d at (%d,%d)", object, rect.w,
             rect.h, rect.x, rect.y, crop.width, crop.height, crop.x, crop.y);
  if (rect.w == 0) return;
  const uint8_t* bytes = fast_mask_bytes(fm, crop);
  for (int y = 0; y < rect.h; ++y) {
    const uint8_t* row = full + static_cast<size_t>(rect.y + y) * src_w + rect.x;
    for (int x = 0; x < rect.w; ++x) {
      const uint8_t want = row[x] != 0 ? 255 : 0;
      FUZZ_CHECK(bytes[static_cast<size_t>(y) * rect.w + x] == want, "object %d: mask byte (%d,%d) differs",
                 object, x, y);
    }
  }
}

void compare(const object_detect_result_list& ref, const object_detect_result_list& fast, const fast_masks* fm,
             int src_w, int src_h) {
  FUZZ_CHECK(ref.count == fast.count, "counts differ: reference %d, fast %d", ref.count, fast.count);
  for (int i = 0; i < ref.count; ++i) {
    const detection_entry& a = ref.results[i];
    const detection_entry& b = fast.results[i];
    FUZZ_CHECK(std::memcmp(&a.box, &b.box, sizeof a.box) == 0 && a.class_id == b.class_id &&
                   std::memcmp(&a.score, &b.score, sizeof a.score) == 0,
               "object %d differs: class %d/%d score %.9g/%.9g", i, a.class_id, b.class_id,
               static_cast<double>(a.score), static_cast<double>(b.score));
    if (fm->active) {
      FUZZ_CHECK(fast.masks[i] == nullptr, "fast: object %d has a full-size mask", i);
      const int slot = fm->slot_crop[i];
      FUZZ_CHECK(slot >= 0 && slot < OBJ_NUMB_MAX_SIZE, "fast: object %d crop slot %d", i, slot);
      check_crop(fm, fm->crops[slot], src_w, src_h, i);
      compare_masks(fm, fm->crops[slot], ref.masks[i], src_w, src_h, i);
    } else {
      const bool both = ref.masks[i] != nullptr && fast.masks[i] != nullptr;
      FUZZ_CHECK(both || ref.masks[i] == fast.masks[i], "object %d: only one path has a mask", i);
      FUZZ_CHECK(!both || std::memcmp(ref.masks[i], fast.masks[i], static_cast<size_t>(src_w) * src_h) == 0,
                 "object %d: full-size masks differ", i);
    }
  }
}

void free_masks(object_detect_result_list* list) {
  for (uint8_t*& m : list->masks) {
    std::free(m);
    m = nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  g_fast = fast_masks_create();
  g_stats = std::getenv("VANTRA_FUZZ_STATS") != nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader r(data, size);
  const uint8_t flags = r.u8();
  const bool thirteen = flags & 1;

  rknn_app_context_t ctx;
  ctx.model_width = 1 + r.u8() % kMaxSide;
  ctx.model_height = 1 + r.u8() % kMaxSide;
  ctx.src_width = 1 + r.u8() % kMaxSide;
  ctx.src_height = 1 + r.u8() % kMaxSide;
  ctx.model_channel = 3;
  ctx.is_quant = thirteen && (flags & 4);

  letterbox_t lb{};
  if (flags & 16) {
    lb.x_pad = static_cast<int8_t>(r.u8());
    lb.y_pad = static_cast<int8_t>(r.u8());
    lb.scale = r.f32();
  } else {
    const float sx = static_cast<float>(ctx.model_width) / static_cast<float>(ctx.src_width);
    const float sy = static_cast<float>(ctx.model_height) / static_cast<float>(ctx.src_height);
    lb.scale = sx < sy ? sx : sy;
    const int w = static_cast<int>(static_cast<float>(ctx.src_width) * lb.scale);
    const int h = static_cast<int>(static_cast<float>(ctx.src_height) * lb.scale);
    lb.x_pad = (ctx.model_width - w) / 2;
    lb.y_pad = (ctx.model_height - h) / 2;
  }
  float conf, nms;
  if (flags & 32) {
    conf = r.f32();
    nms = r.f32();
  } else {
    conf = static_cast<float>(r.u8()) / 255.0f;
    nms = static_cast<float>(r.u8()) / 255.0f;
  }
  int n_outputs = thirteen ? 13 : 2;
  if (flags & 64) n_outputs = r.u8() % (kMaxOutputs + 1);

  OutputPlan plans[kMaxOutputs];
  if (thirteen) {
    const uint32_t bins = 1 + r.u8() % 16;
    uint32_t gh[3], gw[3];
    for (int b = 0; b < 3; ++b) {
      gh[b] = 1 + r.u8() % std::min<uint32_t>(static_cast<uint32_t>(ctx.model_height), kMaxGridSide);
      gw[b] = 1 + r.u8() % std::min<uint32_t>(static_cast<uint32_t>(ctx.model_width), kMaxGridSide);
    }
    const int type = ctx.is_quant ? kTensorTypeInt8 : kTensorTypeFp32;
    for (int i = 0; i < n_outputs; ++i) {
      const int b = (i / 4) % 3;
      if (i == 12) {
        read_output(r, &plans[i], {1, PROTO_CHANNEL, PROTO_HEIGHT, PROTO_WIDTH}, type);
        continue;
      }
      switch (i % 4) {
        case 0: read_output(r, &plans[i], {1, 4 * bins, gh[b], gw[b]}, type); break;
        case 1: read_output(r, &plans[i], {1, OBJ_CLASS_NUM, gh[b], gw[b]}, type); break;
        case 2: read_output(r, &plans[i], {1, 1, gh[b], gw[b]}, type); break;
        default: read_output(r, &plans[i], {1, PROTO_CHANNEL, gh[b], gw[b]}, type); break;
      }
    }
  } else {
    const uint32_t classes = 1 + r.u8() % 80;
    const uint32_t masks = 2 + r.u8() % 31;
    const uint32_t positions = 1 + r.u16() % 768;
    const uint32_t ph = 1 + r.u8() % 32;
    const uint32_t pw = 1 + r.u8() % 32;
    static const int kTypes[] = {kTensorTypeFp32, kTensorTypeInt8, kTensorTypeUint8, kTensorTypeFp16};
    const int type = kTypes[r.u8() % 4];
    const uint8_t orders = r.u8();
    const uint32_t channels = 4 + classes + masks;
    for (int i = 0; i < n_outputs; ++i) {
      if (i % 2 == 0) {
        if (orders & 1) read_output(r, &plans[i], {1, channels, positions}, type);
        else read_output(r, &plans[i], {1, positions, channels}, type);
      } else {
        if (orders & 2) read_output(r, &plans[i], {1, masks, ph, pw}, type);
        else read_output(r, &plans[i], {1, ph, pw, masks}, type);
      }
    }
  }

  uint64_t total = 0;
  for (int i = 0; i < n_outputs; ++i) total += plans[i].has_buf ? plans[i].buf_size : 0;
  if (total > (thirteen ? kMaxThirteenOutputBytes : kMaxTwoOutputBytes)) return 0;

  const uint8_t* payload = r.rest();
  const size_t payload_size = r.remaining();
  std::vector<rknn_tensor_attr> attrs(static_cast<size_t>(n_outputs));
  std::vector<rknn_output> outputs(static_cast<size_t>(n_outputs));
  for (int i = 0; i < n_outputs; ++i) {
    attrs[i] = plans[i].attr;
    attrs[i].index = static_cast<uint32_t>(i);
    outputs[i] = rknn_output{};
    outputs[i].index = static_cast<uint32_t>(i);
    outputs[i].want_float = ctx.is_quant ? 0 : 1;
    if (plans[i].has_buf) {
      outputs[i].buf = buffer_for(i, plans[i], payload, payload_size);
      outputs[i].size = static_cast<uint32_t>(plans[i].buf_size);
    }
  }
  // Exactly n_outputs records each: a decoder reading one more is caught.
  rknn_tensor_attr* attr_block = n_outputs > 0 ? attrs.data() : nullptr;
  ctx.io_num.n_output = static_cast<uint32_t>(n_outputs);
  ctx.io_num.n_input = 1;
  ctx.output_attrs = attr_block;

  yolo_adapter_set_class_agnostic_nms((flags & 2) ? 1 : 0);
  if (flags & 8) setenv("YOLO_SEG_DEBUG", "1", 1);
  else unsetenv("YOLO_SEG_DEBUG");

  static object_detect_result_list ref, fast;
  rknn_output* outs = n_outputs > 0 ? outputs.data() : nullptr;
  post_process(&ctx, outs, &lb, conf, nms, &ref);
  fast_masks_begin(g_fast);
  decode_outputs(&ctx, outs, &lb, conf, nms, &fast, g_fast);

  check_list(ref, ctx.src_width, ctx.src_height, "reference");
  check_list(fast, ctx.src_width, ctx.src_height, "fast");
  compare(ref, fast, g_fast, ctx.src_width, ctx.src_height);
  if (g_stats) {
    int masks = 0;
    for (int i = 0; i < ref.count; ++i) masks += nonzero_rect(ref.masks[i], ctx.src_width, ctx.src_height).w > 0;
    std::fprintf(stderr, "layout=%s objects=%d with_mask=%d fast=%d\n", thirteen ? "thirteen" : "two", ref.count,
                 masks, g_fast->active ? 1 : 0);
  }
  fast_masks_commit(g_fast);
  free_masks(&ref);
  free_masks(&fast);
  return 0;
}
