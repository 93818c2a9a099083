// Decoder of the two-output model layout: one candidate tensor (box, class scores and mask
// coefficients per anchor position) and one prototype tensor. Recognises the layout from
// the tensor attributes, scans and filters the candidates, suppresses overlaps (per class,
// or across classes with a mask-aware replacement rule) and hands the kept detections to the
// mask stage.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <limits>
#include <vector>

#include "model/tensor_codes.h"
#include "postprocess/decode_common.h"
#include "postprocess/mask_stage.h"
#include "postprocess/output_geometry.h"
#include "postprocess/postprocess.h"
#include "postprocess/sort_nms.h"
#include "utils/kernels/best_class.h"
#include "utils/log.h"

namespace {

constexpr uint32_t kMaxDims = 16;  // capacity of the attribute's dims array
constexpr int kMinMaskChannels = 2;
constexpr int kMaxMaskChannels = 256;
constexpr int kMaxClasses = 80;
// Anchor positions the debug trace always shows, whatever their score (once past the
// threshold), so that two fixed cells can be followed from run to run.
constexpr size_t kTracedPositions[] = {28920, 13360};
// Lines of one kind (malformed candidates, trace, replacements, empty masks) a decode prints
// before it only counts them, so that no model can flood the log.
constexpr int kLinesPerKind = 10;

// Lets the first kLinesPerKind lines of one kind through and counts the rest.
struct LineCap {
  int printed = 0;
  int left_out = 0;
  bool take() {
    if (printed < kLinesPerKind) {
      printed++;
      return true;
    }
    left_out++;
    return false;
  }
  // One line with the count left out, when there is one.
  void close(const char* what) const {
    if (left_out > 0) log_printf("... %d more %s lines not shown\n", left_out, what);
  }
};

// Reads one element of an output tensor as float: 8-bit types dequantised with the
// tensor's own zero point and scale, everything else as 32-bit float.
struct TensorReader {
  const uint8_t* data = nullptr;
  int type = kTensorTypeFp32;
  int32_t zp = 0;
  float scale = 1.0f;

  // Bytes per element as fetched: 8-bit types as stored, everything else widened to float.
  static size_t element_size(int type) { return (type == kTensorTypeInt8 || type == kTensorTypeUint8) ? 1 : 4; }

  float at(size_t index) const {
    if (type == kTensorTypeInt8) {
      const int8_t q = static_cast<int8_t>(data[index]);
      return static_cast<float>(static_cast<int64_t>(q) - zp) * scale;
    }
    if (type == kTensorTypeUint8) {
      return static_cast<float>(static_cast<int64_t>(data[index]) - zp) * scale;
    }
    float value;
    std::memcpy(&value, data + index * sizeof(float), sizeof(float));
    return value;
  }
};

struct Layout {
  int mask_channels = 0;
  int num_classes = 0;
  int channels = 0;       // C = 4 + num_classes + mask_channels
  size_t positions = 0;   // N
  int proto_height = 0;
  int proto_width = 0;
  bool channel_major = false;
  bool proto_planar = false;
};

// Product of a tensor's dimensions, false when it does not fit 64 bits.
bool dims_product(const rknn_tensor_attr& attr, uint64_t* product) {
  uint64_t p = 1;
  for (uint32_t i = 0; i < attr.n_dims; ++i) {
    if (attr.dims[i] != 0 && p > UINT64_MAX / attr.dims[i]) return false;
    p *= attr.dims[i];
  }
  *product = p;
  return true;
}

// Matches the attributes against the two-output layout; false when they do not have it.
bool recognise_layout(const rknn_tensor_attr& cand, const rknn_tensor_attr& proto, Layout* layout) {
  if (cand.n_dims < 2 || proto.n_dims < 3) return false;
  int proto_axis = -1;
  for (uint32_t i = 0; i < proto.n_dims; ++i) {
    if (proto.dims[i] >= static_cast<uint32_t>(kMinMaskChannels) &&
        proto.dims[i] <= static_cast<uint32_t>(kMaxMaskChannels)) {
      proto_axis = static_cast<int>(i);
      break;
    }
  }
  if (proto_axis < 0) return false;
  const int mask_channels = static_cast<int>(proto.dims[proto_axis]);

  int cand_axis = -1;
  for (uint32_t i = 0; i < cand.n_dims; ++i) {
    if (cand.dims[i] >= static_cast<uint32_t>(mask_channels + 5) &&
        cand.dims[i] <= static_cast<uint32_t>(mask_channels + 4 + kMaxClasses)) {
      cand_axis = static_cast<int>(i);
      break;
    }
  }
  if (cand_axis < 0) return false;
  const int channels = static_cast<int>(cand.dims[cand_axis]);

  if (cand.n_elems < static_cast<uint32_t>(channels) || cand.n_elems % static_cast<uint32_t>(channels) != 0) {
    return false;
  }

  uint32_t spatial[2] = {0, 0};
  int spatial_count = 0;
  for (uint32_t i = 0; i < proto.n_dims; ++i) {
    if (static_cast<int>(i) == proto_axis || proto.dims[i] <= 1) continue;
    if (spatial_count < 2) spatial[spatial_count] = proto.dims[i];
    spatial_count++;
  }
  if (spatial_count != 2) return false;
  const uint64_t area = static_cast<uint64_t>(spatial[0]) * spatial[1];
  if (area > UINT32_MAX || static_cast<uint64_t>(mask_channels) * area != proto.n_elems) return false;

  layout->mask_channels = mask_channels;
  layout->channels = channels;
  layout->num_classes = channels - 4 - mask_channels;
  layout->positions = cand.n_elems / static_cast<uint32_t>(channels);
  layout->proto_height = static_cast<int>(spatial[0]);
  layout->proto_width = static_cast<int>(spatial[1]);
  layout->channel_major = static_cast<uint32_t>(cand_axis) < cand.n_dims - 1;
  layout->proto_planar = static_cast<uint32_t>(proto_axis) < proto.n_dims - 2;
  return true;
}

// Whether every element the attribute describes can be read from the fetched buffer: the
// dimensions must multiply to n_elems, and n_elems elements of the size that is read must
// fit the fetched bytes and, for the types read as they are stored (FP32, INT8, UINT8),
// the attribute's own byte size. Other types (FP16 and the like) are fetched widened to
// float32, so their attribute size describes the narrower stored tensor, not the buffer.
bool tensor_fits(const rknn_tensor_attr& attr, const rknn_output& output) {
  if (output.buf == nullptr) return false;
  uint64_t product = 0;
  if (!dims_product(attr, &product) || product != attr.n_elems) return false;
  const uint64_t bytes = static_cast<uint64_t>(attr.n_elems) * TensorReader::element_size(attr.type);
  if (bytes > output.size) return false;
  if ((attr.type == kTensorTypeFp32 || attr.type == kTensorTypeInt8 || attr.type == kTensorTypeUint8) && bytes > attr.size) {
    return false;
  }
  return true;
}

// State of one decode. Candidates are numbered by their place in the arrays (scan order).
struct Decoder {
  const rknn_app_context_t* ctx;
  Layout layout;
  TensorReader cand;
  TensorReader proto;
  int model_width;
  int model_height;
  bool debug;
  bool agnostic;
  mask_stage* masks;

  std::vector<float> candidate_boxes;  // x1, y1, w, h
  std::vector<float> candidate_scores;
  std::vector<int> candidate_classes;
  std::vector<uint64_t> candidate_positions;
  std::vector<float> candidate_coefficients;
  std::vector<int> has_mask_cache;

  // The prototypes as float planes, made on first use.
  prototype_planes planes{};

  LineCap malformed_lines;
  LineCap trace_lines;
  LineCap replaced_lines;
  LineCap empty_mask_lines;

  size_t candidate_count() const { return candidate_scores.size(); }

  float candidate_value(size_t n, int c) const {
    const size_t index = layout.channel_major ? static_cast<size_t>(c) * layout.positions + n
                                              : n * static_cast<size_t>(layout.channels) + c;
    return cand.at(index);
  }

  float proto_value(int j, size_t p) const {
    const size_t area = static_cast<size_t>(layout.proto_height) * layout.proto_width;
    const size_t index = layout.proto_planar ? static_cast<size_t>(j) * area + p
                                             : p * static_cast<size_t>(layout.mask_channels) + j;
    return proto.at(index);
  }

  float x1(size_t i) const { return candidate_boxes[4 * i + 0]; }
  float y1(size_t i) const { return candidate_boxes[4 * i + 1]; }
  float x2(size_t i) const { return candidate_boxes[4 * i + 0] + candidate_boxes[4 * i + 2]; }
  float y2(size_t i) const { return candidate_boxes[4 * i + 1] + candidate_boxes[4 * i + 3]; }

  mask_box crop_box(size_t i) const {
    return mask_box{clamp(x1(i), 0, model_width), clamp(y1(i), 0, model_height), clamp(x2(i), 0, model_width),
                    clamp(y2(i), 0, model_height)};
  }

  const float* coefficients_of(size_t i) const {
    return &candidate_coefficients[i * static_cast<size_t>(layout.mask_channels)];
  }

  // Float planes of the prototypes: the tensor itself when it holds them so, else a copy
  // converted once per decode into the mask stage's scratch.
  const prototype_planes& prototype_view() {
    if (planes.data != nullptr) return planes;
    const size_t area = static_cast<size_t>(layout.proto_height) * layout.proto_width;
    const bool as_stored = layout.proto_planar && proto.type != kTensorTypeInt8 && proto.type != kTensorTypeUint8 &&
                           reinterpret_cast<uintptr_t>(proto.data) % alignof(float) == 0;
    const float* data = reinterpret_cast<const float*>(proto.data);
    if (!as_stored) {
      float* planar = masks->prototype_scratch(area * layout.mask_channels);
      for (int j = 0; j < layout.mask_channels; ++j) {
        float* plane = planar + static_cast<size_t>(j) * area;
        for (size_t p = 0; p < area; ++p) plane[p] = proto_value(j, p);
      }
      data = planar;
    }
    planes = prototype_planes{data, layout.mask_channels, layout.proto_height, layout.proto_width, area};
    return planes;
  }

  // Whether candidate i has any positive logit inside its box; decoded at most once.
  bool candidate_has_mask(int i) {
    if (i < 0 || static_cast<size_t>(i) >= candidate_count()) return false;
    if (has_mask_cache[i] == 0 || has_mask_cache[i] == 1) return has_mask_cache[i] == 1;
    const bool found =
        masks->has_mask(prototype_view(), coefficients_of(static_cast<size_t>(i)), crop_box(static_cast<size_t>(i)));
    has_mask_cache[i] = found ? 1 : 0;
    return found;
  }

  void print_class_scores(size_t n) const {
    for (int k = 0; k < layout.num_classes; ++k) {
      log_printf(k == 0 ? "%.6f" : ",%.6f", candidate_value(n, 4 + k));
    }
    log_printf("]\n");
  }

  // The best class of every position: the first strictly greatest score (NaN never wins),
  // read along the tensor's own layout by the vector kernel of this processor.
  void best_classes(std::vector<float>* best, std::vector<int>* best_class) const {
    const size_t positions = layout.positions;
    best->resize(positions);
    best_class->resize(positions);
    const ScoreType type = cand.type == kTensorTypeInt8    ? ScoreType::kInt8
                           : cand.type == kTensorTypeUint8 ? ScoreType::kUint8
                                                           : ScoreType::kFloat32;
    const size_t element = TensorReader::element_size(cand.type);
    if (layout.channel_major) {
      const ScoreTensor scores{cand.data + 4 * positions * element, type, cand.zp, cand.scale};
      best_class_planes(scores, positions, layout.num_classes, positions, best->data(), best_class->data());
    } else {
      const ScoreTensor scores{cand.data + 4 * element, type, cand.zp, cand.scale};
      best_class_rows(scores, static_cast<size_t>(layout.channels), layout.num_classes, positions, best->data(),
                      best_class->data());
    }
  }

  void scan(float conf_threshold, int* malformed_count) {
    std::vector<float> best;
    std::vector<int> best_class;
    best_classes(&best, &best_class);
    // The candidate arrays take their final size at once: no growth slack beside them.
    size_t passing = 0;
    for (size_t n = 0; n < layout.positions; ++n) passing += conf_threshold > best[n] ? 0 : 1;
    candidate_boxes.reserve(4 * passing);
    candidate_scores.reserve(passing);
    candidate_classes.reserve(passing);
    candidate_positions.reserve(passing);
    candidate_coefficients.reserve(passing * static_cast<size_t>(layout.mask_channels));
    for (size_t n = 0; n < layout.positions; ++n) {
      const float score = best[n];
      const int class_id = best_class[n];
      if (conf_threshold > score) continue;

      const float cx = candidate_value(n, 0);
      const float cy = candidate_value(n, 1);
      const float w = candidate_value(n, 2);
      const float h = candidate_value(n, 3);
      const float bx1 = std::fmaf(-0.5f, w, cx);
      const float by1 = std::fmaf(-0.5f, h, cy);
      const float bx2 = std::fmaf(0.5f, w, cx);
      const float by2 = std::fmaf(0.5f, h, cy);

      if (debug && (score >= 0.7f || n == kTracedPositions[0] || n == kTracedPositions[1]) && trace_lines.take()) {
        log_printf("RK_SEG_CANDIDATE position=%zu class=%d score=%.6f box=(%.3f,%.3f,%.3f,%.3f) class_scores=[",
               n, class_id, score, bx1, by1, bx2, by2);
        print_class_scores(n);
      }

      const bool well_formed = std::fabs(score) <= FLT_MAX && model_width > 0 && model_height > 0 &&
                               std::isfinite(bx1) && std::isfinite(by1) && std::isfinite(bx2) &&
                               std::isfinite(by2) && bx2 - bx1 > 0.0f && by2 - by1 > 0.0f &&
                               bx2 - bx1 <= 2.0f * static_cast<float>(model_width) &&
                               by2 - by1 <= 2.0f * static_cast<float>(model_height);
      if (!well_formed) {
        (*malformed_count)++;
        if (malformed_lines.take()) {
          log_printf("filtered malformed segmentation candidate position=%zu score=%.6f size=(%.3f,%.3f)\n", n,
                     score, w, h);
        }
        continue;
      }

      candidate_boxes.insert(candidate_boxes.end(), {bx1, by1, w, h});
      candidate_scores.push_back(score);
      candidate_classes.push_back(class_id);
      candidate_positions.push_back(n);
      for (int j = 0; j < layout.mask_channels; ++j) {
        candidate_coefficients.push_back(candidate_value(n, 4 + layout.num_classes + j));
      }
    }
    trace_lines.close("RK_SEG_CANDIDATE");
    malformed_lines.close("filtered malformed segmentation candidate");
  }

  // Greedy suppression in score order; returns the kept candidates in output order. Only the
  // first OBJ_NUMB_MAX_SIZE entries are ever output, and a candidate's first matching entry
  // among them does not depend on the entries after them, so the list stops growing there:
  // each candidate meets at most that many entries.
  std::vector<int> suppress(const std::vector<int>& sorted, float nms_threshold) {
    const bool threshold_finite = std::isfinite(nms_threshold);
    has_mask_cache.assign(candidate_count(), -1);
    std::vector<int> kept_list;
    // Accepted boxes have finite corners. Two boxes a pixel or more apart on an axis have no
    // intersection even with the +1 of the pixel convention, so their overlap is 0, which
    // exceeds no threshold of 0 or more: no overlap is computed for them.
    const bool prune = threshold_finite && nms_threshold >= 0.0f;
    for (const int c : sorted) {
      bool matched = false;
      for (size_t s = 0; s < kept_list.size(); ++s) {
        const int k = kept_list[s];
        if (!agnostic && candidate_classes[k] != candidate_classes[c]) continue;
        if (prune && (std::min(x2(k), x2(c)) - std::max(x1(k), x1(c)) <= -1.0f ||
                      std::min(y2(k), y2(c)) - std::max(y1(k), y1(c)) <= -1.0f)) {
          continue;
        }
        const float overlap = box_overlap(x1(k), y1(k), x2(k), y2(k), x1(c), y1(c), x2(c), y2(c));
        if (!(std::isfinite(overlap) && threshold_finite && overlap > nms_threshold &&
              (agnostic || candidate_classes[k] == candidate_classes[c]))) {
          continue;
        }
        matched = true;
        if (agnostic && candidate_classes[k] != candidate_classes[c]) {
          replacement_test(kept_list, s, c, overlap);
        }
        break;
      }
      if (!matched && kept_list.size() < static_cast<size_t>(OBJ_NUMB_MAX_SIZE)) kept_list.push_back(c);
    }
    replaced_lines.close("mask-aware nms replaced candidate");
    return kept_list;
  }

  // Across classes, a near-equal-scored candidate takes the kept entry's slot when it has a
  // mask and the kept one has none, or when both agree and its class index is lower.
  void replacement_test(std::vector<int>& kept_list, size_t slot, int c, float overlap) {
    const int k = kept_list[slot];
    if (std::fabs(candidate_scores[k] - candidate_scores[c]) > 0.01f) return;
    const bool hk = candidate_has_mask(k);
    const bool hc = candidate_has_mask(c);
    const bool replace = (hc && !hk) || (hk == hc && candidate_classes[c] < candidate_classes[k]);
    if (!replace) return;
    kept_list[slot] = c;
    if (debug && replaced_lines.take()) {
      log_printf("mask-aware nms replaced candidate position=%zu class=%d score=%.6f with position=%zu class=%d "
             "score=%.6f overlap=%.6f\n",
             static_cast<size_t>(candidate_positions[k]), candidate_classes[k], candidate_scores[k],
             static_cast<size_t>(candidate_positions[c]), candidate_classes[c], candidate_scores[c], overlap);
    }
  }
};

// The empty-mask trace of one kept detection (debug only).
struct EmptyMaskTrace {
  Decoder* d;
  const std::vector<int>* kept_list;
  const object_detect_result_list* od_results;

  static void report(void* user, int slot, const box_mask_stats& stats) {
    const EmptyMaskTrace& t = *static_cast<const EmptyMaskTrace*>(user);
    if (stats.set != 0) return;
    Decoder& d = *t.d;
    if (!d.empty_mask_lines.take()) return;
    const int i = (*t.kept_list)[slot];
    const detection_entry& entry = t.od_results->results[slot];
    log_printf("empty segmentation mask candidate=%d position=%zu class=%d score=%.6f box=(%.3f,%.3f,%.3f,%.3f) "
               "logits=[%.6f,%.6f] class_scores=[",
               i, static_cast<size_t>(d.candidate_positions[i]), entry.class_id, entry.score, d.x1(i), d.y1(i),
               d.x2(i), d.y2(i), stats.least, stats.greatest);
    d.print_class_scores(d.candidate_positions[i]);
  }
};

// Everything after recognition. Returns normally on every decoder outcome; allocation
// failures surface as exceptions, which the caller turns into an empty list.
void decode(Decoder& d, const letterbox_t* letter_box, float conf_threshold, float nms_threshold,
            object_detect_result_list* od_results) {
  const Layout& layout = d.layout;
  int malformed_count = 0;
  d.scan(conf_threshold, &malformed_count);

  if (d.candidate_count() == 0) {
    log_printf("two-output segmentation adapter: positions=%zu classes=%d, no detections\n", layout.positions,
           layout.num_classes);
    return;
  }

  std::vector<int> sorted(d.candidate_count());
  for (size_t i = 0; i < sorted.size(); ++i) sorted[i] = static_cast<int>(i);
  std::sort(sorted.begin(), sorted.end(),
            [&d](int a, int b) { return d.candidate_scores[a] > d.candidate_scores[b]; });

  std::vector<int> kept_list = d.suppress(sorted, nms_threshold);
  if (kept_list.size() > static_cast<size_t>(OBJ_NUMB_MAX_SIZE)) kept_list.resize(OBJ_NUMB_MAX_SIZE);

  const int model_width = d.model_width;
  const int model_height = d.model_height;
  kept_detections kept;
  std::vector<float> coefficients;
  coefficients.reserve(kept_list.size() * static_cast<size_t>(layout.mask_channels));
  for (const int i : kept_list) {
    detection_entry& entry = od_results->results[kept.count];
    entry.box.left = to_source(d.x1(i), model_width, letter_box->x_pad, letter_box->scale);
    entry.box.top = to_source(d.y1(i), model_height, letter_box->y_pad, letter_box->scale);
    entry.box.right = to_source(d.x2(i), model_width, letter_box->x_pad, letter_box->scale);
    entry.box.bottom = to_source(d.y2(i), model_height, letter_box->y_pad, letter_box->scale);
    entry.score = d.candidate_scores[i];
    entry.class_id = d.candidate_classes[i];
    kept.boxes[kept.count] = d.crop_box(static_cast<size_t>(i));
    const float* coef = d.coefficients_of(static_cast<size_t>(i));
    coefficients.insert(coefficients.end(), coef, coef + layout.mask_channels);
    kept.count++;
  }
  od_results->count = kept.count;
  kept.coefficients = coefficients.data();
  kept.planes = d.prototype_view();
  kept.chain = mask_chain::logits;

  EmptyMaskTrace trace{&d, &kept_list, od_results};
  const int removed = d.masks->make_masks(kept, d.ctx, letter_box, od_results, d.debug ? EmptyMaskTrace::report : nullptr,
                                          &trace);
  if (removed < 0) return;
  d.empty_mask_lines.close("empty segmentation mask");
  log_printf("two-output segmentation adapter: positions=%zu classes=%d detections=%d proto=%dx%dx%d\n",
         layout.positions, layout.num_classes, od_results->count, layout.mask_channels, layout.proto_height,
         layout.proto_width);
  if (removed > 0) log_printf("filtered invalid segmentation results=%d\n", removed);
  if (malformed_count != 0) log_printf("filtered malformed segmentation candidates=%d\n", malformed_count);
}

}  // namespace

bool decode_two_output(rknn_app_context_t* app_ctx, rknn_output* outputs, letterbox_t* letter_box,
                       const infer_settings& settings, mask_stage& masks, object_detect_result_list* od_results) {
  if (app_ctx == nullptr || od_results == nullptr || letter_box == nullptr) return false;
  if (app_ctx->io_num.n_output != 2) return false;
  // The caller owns whatever masks an earlier use left here; they are not freed.
  std::memset(od_results, 0, sizeof(*od_results));

  // Attribute records that cannot even be read describe no usable model of any layout:
  // claim the outputs and report nothing.
  if (app_ctx->output_attrs == nullptr) return true;
  const rknn_tensor_attr& cand_attr = app_ctx->output_attrs[0];
  const rknn_tensor_attr& proto_attr = app_ctx->output_attrs[1];
  if (cand_attr.n_dims > kMaxDims || proto_attr.n_dims > kMaxDims) return true;

  Layout layout;
  if (!recognise_layout(cand_attr, proto_attr, &layout)) return false;

  // The layout is ours from here on. Tensors whose attributes do not fit the fetched
  // buffers are never read: the decode then has no results.
  if (outputs == nullptr || !tensor_fits(cand_attr, outputs[0]) || !tensor_fits(proto_attr, outputs[1])) {
    return true;
  }

  Decoder d{};
  d.ctx = app_ctx;
  d.layout = layout;
  d.cand = TensorReader{static_cast<const uint8_t*>(outputs[0].buf), cand_attr.type, cand_attr.zp, cand_attr.scale};
  d.proto =
      TensorReader{static_cast<const uint8_t*>(outputs[1].buf), proto_attr.type, proto_attr.zp, proto_attr.scale};
  d.model_width = app_ctx->model_width;
  d.model_height = app_ctx->model_height;
  d.debug = settings.trace;
  d.agnostic = settings.class_agnostic;
  d.masks = &masks;
  masks.prepare(layout.proto_width, layout.proto_height, app_ctx, letter_box);

  try {
    decode(d, letter_box, settings.conf_threshold, settings.nms_threshold, od_results);
  } catch (...) {
    // Out of memory: nothing may escape the decoder. Every mask in the list was stored by
    // this decode, so all of them go.
    drop_results(od_results);
  }
  return true;
}

bool two_output_geometry(const rknn_app_context_t* app_ctx, output_geometry* geometry) {
  if (app_ctx == nullptr || app_ctx->io_num.n_output != 2 || app_ctx->output_attrs == nullptr) return false;
  const rknn_tensor_attr& cand_attr = app_ctx->output_attrs[0];
  const rknn_tensor_attr& proto_attr = app_ctx->output_attrs[1];
  if (cand_attr.n_dims > kMaxDims || proto_attr.n_dims > kMaxDims) return false;
  Layout layout;
  if (!recognise_layout(cand_attr, proto_attr, &layout)) return false;
  const std::vector<rknn_output> outputs = stand_in_outputs(2);
  if (!tensor_fits(cand_attr, outputs[0]) || !tensor_fits(proto_attr, outputs[1])) return false;
  geometry->layout = 2;
  geometry->classes = layout.num_classes;
  geometry->proto_channels = layout.mask_channels;
  geometry->proto_height = layout.proto_height;
  geometry->proto_width = layout.proto_width;
  return true;
}
