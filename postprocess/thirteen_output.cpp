// Decoder of the thirteen-output layout: three detection branches (box distribution, class
// scores, score sum, mask coefficients) plus one prototype tensor. The kept detections go to
// the mask stage.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "postprocess/decode_common.h"
#include "postprocess/mask_stage.h"
#include "postprocess/output_geometry.h"
#include "postprocess/postprocess.h"
#include "utils/exp_float.h"
#include "utils/log.h"

namespace {

constexpr int kOutputCount = 13;
constexpr int kBranchCount = 3;
constexpr int kPrototypeOutput = 12;
constexpr int kPrototypePixels = PROTO_HEIGHT * PROTO_WIDTH;         // 25,600
constexpr int kPrototypeValues = PROTO_CHANNEL * kPrototypePixels;    // 819,200
// Model inputs are a few hundred to a few thousand pixels a side; anything beyond this
// is a broken context, and the bound keeps N x height x width far from overflowing.
constexpr int kMaxModelSide = 8192;

// One output tensor as the decoder reads it: channel-major, batch 1.
struct TensorView {
  const void* data = nullptr;
  int channels = 0;
  int height = 0;
  int width = 0;
  size_t plane = 0;  // height * width
  int32_t zp = 0;
  float scale = 1.0f;
};

struct Layout {
  TensorView tensors[kOutputCount];
  bool has_score_sum[kBranchCount] = {false, false, false};
  int bins = 0;  // L, values per box side
};

// Checks that one output is a 4-d [1, C, H, W] tensor whose buffer holds all of its
// elements, and describes it.
bool describe_tensor(const rknn_tensor_attr& attr, const rknn_output& output, size_t element_size,
                     TensorView* view) {
  if (output.buf == nullptr) return false;
  if (attr.n_dims != 4) return false;
  if (attr.dims[0] != 1) return false;
  uint64_t elements = 1;
  for (int d = 1; d < 4; ++d) {
    if (attr.dims[d] == 0) return false;
    elements *= attr.dims[d];
    if (elements > UINT32_MAX) return false;
  }
  if (attr.n_elems != elements) return false;
  if (elements * element_size > output.size) return false;
  view->data = output.buf;
  view->channels = static_cast<int>(attr.dims[1]);
  view->height = static_cast<int>(attr.dims[2]);
  view->width = static_cast<int>(attr.dims[3]);
  view->plane = static_cast<size_t>(attr.dims[2]) * attr.dims[3];
  view->zp = attr.zp;
  view->scale = attr.scale;
  return true;
}

// The model's part of check_layout: its input size and every output the decoder reads.
bool check_outputs(const rknn_app_context_t* ctx, const rknn_output* outputs, Layout* layout) {
  if (ctx->io_num.n_output < static_cast<uint32_t>(kOutputCount)) return false;
  if (ctx->output_attrs == nullptr) return false;
  if (ctx->model_width <= 0 || ctx->model_width > kMaxModelSide) return false;
  if (ctx->model_height <= 0 || ctx->model_height > kMaxModelSide) return false;

  const size_t element_size = ctx->is_quant ? sizeof(int8_t) : sizeof(float);
  for (int b = 0; b < kBranchCount; ++b) {
    for (int role = 0; role < 4; ++role) {
      const int i = 4 * b + role;
      // A branch without a score-sum buffer is decoded without the gate.
      if (role == 2 && outputs[i].buf == nullptr) continue;
      if (!describe_tensor(ctx->output_attrs[i], outputs[i], element_size, &layout->tensors[i])) {
        return false;
      }
    }
    layout->has_score_sum[b] = outputs[4 * b + 2].buf != nullptr;
  }
  if (!describe_tensor(ctx->output_attrs[kPrototypeOutput], outputs[kPrototypeOutput], element_size,
                       &layout->tensors[kPrototypeOutput])) {
    return false;
  }
  const TensorView& proto = layout->tensors[kPrototypeOutput];
  if (proto.channels != PROTO_CHANNEL || proto.height != PROTO_HEIGHT || proto.width != PROTO_WIDTH) {
    return false;
  }

  layout->bins = layout->tensors[0].channels / 4;
  if (layout->bins == 0) return false;
  for (int b = 0; b < kBranchCount; ++b) {
    const TensorView& box = layout->tensors[4 * b];
    const TensorView& cls = layout->tensors[4 * b + 1];
    const TensorView& coef = layout->tensors[4 * b + 3];
    if (box.channels / 4 != layout->bins) return false;
    if (cls.channels != OBJ_CLASS_NUM || coef.channels != PROTO_CHANNEL) return false;
    // A grid finer than one input pixel gives no stride.
    if (box.height > ctx->model_height || box.width > ctx->model_width) return false;
    if (cls.height != box.height || cls.width != box.width) return false;
    if (coef.height != box.height || coef.width != box.width) return false;
    if (layout->has_score_sum[b]) {
      const TensorView& sum = layout->tensors[4 * b + 2];
      if (sum.channels != 1 || sum.height != box.height || sum.width != box.width) return false;
    }
  }
  return true;
}

// Everything the decoder reads must be there and agree with the fixed layout; a model
// that does not fit decodes to nothing rather than being read out of bounds.
bool check_layout(const rknn_app_context_t* ctx, const rknn_output* outputs,
                  const letterbox_t* letter_box, Layout* layout) {
  if (ctx->src_width <= 0 || ctx->src_height <= 0) return false;
  if (!std::isfinite(letter_box->scale) || !(letter_box->scale > 0.0f)) return false;
  if (letter_box->x_pad < 0 || letter_box->x_pad > ctx->model_width) return false;
  if (letter_box->y_pad < 0 || letter_box->y_pad > ctx->model_height) return false;
  return check_outputs(ctx, outputs, layout);
}

inline float dequantize(int8_t q, int32_t zp, float scale) {
  return (static_cast<float>(q) - static_cast<float>(zp)) * scale;
}

// Value of channel c at a cell, dequantized for quantized tensors.
inline float read_value(const TensorView& t, bool is_quant, size_t offset, int c) {
  const size_t at = offset + static_cast<size_t>(c) * t.plane;
  if (is_quant) {
    const int8_t* q = static_cast<const int8_t*>(t.data);
    return dequantize(q[at], t.zp, t.scale);
  }
  return static_cast<const float*>(t.data)[at];
}

// The confidence threshold on a tensor's raw 8-bit scale. A NaN threshold (which no
// float score exceeds) becomes the top of the range, so no quantized score passes either.
int8_t quantize_threshold(float conf_threshold, int32_t zp, float scale) {
  const float t = conf_threshold / scale + static_cast<float>(zp);
  if (t <= -128.0f) return -128;
  if (t >= 127.0f) return 127;
  if (std::isnan(t)) return 127;
  return static_cast<int8_t>(static_cast<int>(t));
}

// -zp wrapped into a signed byte (computed unsigned so that no zero point overflows).
int8_t negated_zero_point(int32_t zp) {
  const int v = static_cast<int>((0u - static_cast<uint32_t>(zp)) & 0xFFu);
  return static_cast<int8_t>(v >= 128 ? v - 256 : v);
}

// Distance of one box side from its L-bin distribution; e holds bins values of scratch.
float decode_distance(const float* logits, int bins, float* e) {
  float sum = 0.0f;
  for (int k = 0; k < bins; ++k) {
    e[k] = exp_float(logits[k]);
    sum += e[k];
  }
  float d = 0.0f;
  for (int k = 0; k < bins; ++k) d += (e[k] / sum) * static_cast<float>(k);
  return d;
}

// Cells of a model of this input size with the usual strides of 8, 16 and 32 (8,400 at
// 640 x 640), and never more than a 1280 x 1280 input has: the candidate count up to which
// the sort keeps its exact order of ties.
size_t exact_order_limit(int model_width, int model_height) {
  size_t cells = 0;
  for (int stride = 8; stride <= 32; stride *= 2) {
    cells += static_cast<size_t>(model_width / stride) * static_cast<size_t>(model_height / stride);
  }
  const size_t largest = 160 * 160 + 80 * 80 + 40 * 40;
  return cells < largest ? cells : largest;
}

struct Candidates {
  std::vector<float> boxes;         // left, top, width, height per candidate
  std::vector<float> scores;
  std::vector<int> class_ids;
  std::vector<float> coefficients;  // PROTO_CHANNEL per candidate
};

void scan_branch(const rknn_app_context_t* ctx, const Layout& layout, int branch, float conf_threshold,
                 Candidates* out) {
  const bool is_quant = ctx->is_quant;
  const TensorView& box = layout.tensors[4 * branch];
  const TensorView& cls = layout.tensors[4 * branch + 1];
  const TensorView& sum = layout.tensors[4 * branch + 2];
  const TensorView& coef = layout.tensors[4 * branch + 3];
  const bool gated = layout.has_score_sum[branch];
  const int grid_h = box.height;
  const int grid_w = box.width;
  const int stride = ctx->model_height / grid_h;
  const int bins = layout.bins;

  int8_t score_threshold_q = 0;
  int8_t sum_threshold_q = 0;
  if (is_quant) {
    score_threshold_q = quantize_threshold(conf_threshold, cls.zp, cls.scale);
    if (gated) sum_threshold_q = quantize_threshold(conf_threshold, sum.zp, sum.scale);
  }
  const int8_t* cls_q = static_cast<const int8_t*>(cls.data);
  const float* cls_f = static_cast<const float*>(cls.data);

  std::vector<float> distribution(static_cast<size_t>(4) * bins);
  std::vector<float> exponentials(static_cast<size_t>(bins));
  for (int y = 0; y < grid_h; ++y) {
    for (int x = 0; x < grid_w; ++x) {
      const size_t offset = static_cast<size_t>(y) * grid_w + x;

      if (gated) {
        if (is_quant) {
          if (static_cast<const int8_t*>(sum.data)[offset] < sum_threshold_q) continue;
        } else {
          if (static_cast<const float*>(sum.data)[offset] < conf_threshold) continue;
        }
      }

      int best_class = -1;
      float score = 0.0f;
      if (is_quant) {
        int8_t best = negated_zero_point(cls.zp);
        for (int c = 0; c < OBJ_CLASS_NUM; ++c) {
          const int8_t v = cls_q[offset + static_cast<size_t>(c) * cls.plane];
          if (v > score_threshold_q && v > best) {
            best = v;
            best_class = c;
          }
        }
        // The start value alone (no class above it) is not an object.
        if (best_class < 0 || !(best > score_threshold_q)) continue;
        score = dequantize(best, cls.zp, cls.scale);
      } else {
        float best = 0.0f;
        for (int c = 0; c < OBJ_CLASS_NUM; ++c) {
          const float v = cls_f[offset + static_cast<size_t>(c) * cls.plane];
          if (v > conf_threshold && v > best) {
            best = v;
            best_class = c;
          }
        }
        if (best_class < 0 || !(best > conf_threshold)) continue;
        score = best;
      }

      for (int k = 0; k < PROTO_CHANNEL; ++k) {
        out->coefficients.push_back(read_value(coef, is_quant, offset, k));
      }
      for (int j = 0; j < 4 * bins; ++j) distribution[j] = read_value(box, is_quant, offset, j);
      float* e = exponentials.data();
      const float d_left = decode_distance(&distribution[0], bins, e);
      const float d_top = decode_distance(&distribution[static_cast<size_t>(bins)], bins, e);
      const float d_right = decode_distance(&distribution[static_cast<size_t>(2) * bins], bins, e);
      const float d_bottom = decode_distance(&distribution[static_cast<size_t>(3) * bins], bins, e);

      // Cell index and distance meet in single precision; the half-cell offset and the
      // stride are applied in double, and each corner is kept in single precision.
      const float fx = static_cast<float>(x);
      const float fy = static_cast<float>(y);
      const double s = static_cast<double>(stride);
      const float left = static_cast<float>((static_cast<double>(fx - d_left) + 0.5) * s);
      const float top = static_cast<float>((static_cast<double>(fy - d_top) + 0.5) * s);
      const float right = static_cast<float>((static_cast<double>(fx + d_right) + 0.5) * s);
      const float bottom = static_cast<float>((static_cast<double>(fy + d_bottom) + 0.5) * s);

      out->boxes.push_back(left);
      out->boxes.push_back(top);
      out->boxes.push_back(right - left);
      out->boxes.push_back(bottom - top);
      out->scores.push_back(score);
      out->class_ids.push_back(best_class);
    }
  }
}

// Row readers of a prototype tensor (a TensorView) not held as aligned float planes: 8-bit
// values dequantized, or floats at an address they cannot be read at in place.
void read_quantized_row(const void* source, int k, int y, int x0, int x1, float* out) {
  const TensorView& t = *static_cast<const TensorView*>(source);
  const int8_t* row = static_cast<const int8_t*>(t.data) + static_cast<size_t>(k) * t.plane +
                      static_cast<size_t>(y) * t.width;
  for (int x = x0; x < x1; ++x) *out++ = dequantize(row[x], t.zp, t.scale);
}

void read_unaligned_row(const void* source, int k, int y, int x0, int x1, float* out) {
  const TensorView& t = *static_cast<const TensorView*>(source);
  const size_t at = static_cast<size_t>(k) * t.plane + static_cast<size_t>(y) * t.width + static_cast<size_t>(x0);
  memcpy(out, static_cast<const unsigned char*>(t.data) + sizeof(float) * at, sizeof(float) * (x1 - x0));
}

// The prototypes as float planes: the tensor itself when it holds aligned floats; else the
// windowed form reads the cells its windows need through a row reader, and the full-size
// form gets the whole stack converted into the mask stage's scratch. `proto` must outlive
// the masks' making.
prototype_planes prototype_view(const rknn_app_context_t* ctx, const TensorView& proto, mask_stage& masks) {
  prototype_planes planes{static_cast<const float*>(proto.data), PROTO_CHANNEL, PROTO_HEIGHT, PROTO_WIDTH,
                          kPrototypePixels};
  if (!ctx->is_quant && reinterpret_cast<uintptr_t>(proto.data) % alignof(float) == 0) return planes;
  const prototype_row_reader read_row = ctx->is_quant ? read_quantized_row : read_unaligned_row;
  if (masks.form() == mask_form::windowed) {
    planes.data = nullptr;
    planes.read_row = read_row;
    planes.source = &proto;
    return planes;
  }
  float* buffer = masks.prototype_scratch(kPrototypeValues);
  for (int k = 0; k < PROTO_CHANNEL; ++k) {
    for (int y = 0; y < PROTO_HEIGHT; ++y) {
      read_row(&proto, k, y, 0, PROTO_WIDTH,
               buffer + static_cast<size_t>(k) * kPrototypePixels + static_cast<size_t>(y) * PROTO_WIDTH);
    }
  }
  planes.data = buffer;
  return planes;
}

// Steps after the candidate scan: suppression, results and boxes, then the masks.
void decode_multi_branch(rknn_app_context_t* ctx, const Layout& layout, const letterbox_t* letter_box,
                         const infer_settings& settings, mask_stage& masks, object_detect_result_list* od_results) {
  Candidates cand;
  for (int b = 0; b < kBranchCount; ++b) scan_branch(ctx, layout, b, settings.conf_threshold, &cand);
  const int n = static_cast<int>(cand.scores.size());
  if (n == 0) return;

  std::vector<int> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  // The quicksort's order of tied scores is kept up to as many candidates as a model of this
  // input size has cells; beyond that (no real model gets there) ties stay in candidate
  // order, and the sort is n log n whatever the scores.
  if (static_cast<size_t>(n) <= exact_order_limit(ctx->model_width, ctx->model_height)) {
    quick_sort_indice_inverse(cand.scores, 0, n - 1, order);
  } else {
    sort_scores_stable(cand.scores, order);
  }
  nms_first_survivors(n, cand.boxes, cand.class_ids, order, settings.nms_threshold, settings.class_agnostic,
                      OBJ_NUMB_MAX_SIZE);

  std::vector<float> kept_coefficients;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const int m = order[i];
    if (m == -1 || count >= OBJ_NUMB_MAX_SIZE) continue;
    detection_entry& entry = od_results->results[count];
    const float* b = &cand.boxes[static_cast<size_t>(4) * m];
    entry.box.left = truncate_to_int(b[0]);
    entry.box.top = truncate_to_int(b[1]);
    entry.box.right = truncate_to_int(b[0] + b[2]);
    entry.box.bottom = truncate_to_int(b[1] + b[3]);
    entry.score = cand.scores[i];
    entry.class_id = cand.class_ids[m];
    const float* coef = &cand.coefficients[static_cast<size_t>(PROTO_CHANNEL) * m];
    kept_coefficients.insert(kept_coefficients.end(), coef, coef + PROTO_CHANNEL);
    ++count;
  }
  od_results->count = count;
  if (count == 0) return;

  // Each box in model-input pixels for its mask, then in source pixels for its result.
  const int model_w = ctx->model_width;
  const int model_h = ctx->model_height;
  kept_detections kept;
  kept.count = count;
  for (int r = 0; r < count; ++r) {
    detection_box& box = od_results->results[r].box;
    const float left = static_cast<float>(box.left);
    const float top = static_cast<float>(box.top);
    const float right = static_cast<float>(box.right);
    const float bottom = static_cast<float>(box.bottom);
    kept.boxes[r] = mask_box{clamp(left, 0, model_w), clamp(top, 0, model_h), clamp(right, 0, model_w),
                             clamp(bottom, 0, model_h)};
    box.left = to_source(left, model_w, letter_box->x_pad, letter_box->scale);
    box.top = to_source(top, model_h, letter_box->y_pad, letter_box->scale);
    box.right = to_source(right, model_w, letter_box->x_pad, letter_box->scale);
    box.bottom = to_source(bottom, model_h, letter_box->y_pad, letter_box->scale);
  }

  masks.prepare(PROTO_WIDTH, PROTO_HEIGHT, ctx, letter_box);
  kept.coefficients = kept_coefficients.data();
  kept.planes = prototype_view(ctx, layout.tensors[kPrototypeOutput], masks);
  kept.chain = mask_chain::signs;
  masks.make_masks(kept, ctx, letter_box, od_results);
}

}  // namespace

void decode_thirteen_output(rknn_app_context_t* app_ctx, rknn_output* outputs, letterbox_t* letter_box,
                            const infer_settings& settings, mask_stage& masks, object_detect_result_list* od_results) {
  memset(od_results, 0, sizeof(*od_results));
  Layout layout;
  if (!check_layout(app_ctx, outputs, letter_box, &layout)) return;
  decode_multi_branch(app_ctx, layout, letter_box, settings, masks, od_results);
}

bool thirteen_output_geometry(const rknn_app_context_t* app_ctx, output_geometry* geometry) {
  if (app_ctx == nullptr) return false;
  const std::vector<rknn_output> outputs = stand_in_outputs(kOutputCount);  // all that is read
  Layout layout;
  if (!check_outputs(app_ctx, outputs.data(), &layout)) return false;
  geometry->layout = kOutputCount;
  geometry->classes = OBJ_CLASS_NUM;
  geometry->proto_channels = PROTO_CHANNEL;
  geometry->proto_height = PROTO_HEIGHT;
  geometry->proto_width = PROTO_WIDTH;
  return true;
}
