// The C entry points: context lifecycle, and one inference from the host's image to the
// host's result record with masks cropped into context-owned buffers.
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "api/class_labels.h"
#include "api/context_setup.h"
#include "api/host_image.h"
#include "model/model_budget.h"
#include "model/runtime_config.h"
#include "model/yolov8_seg.h"
#include "model/pipeline.h"
#include "postprocess/fast_masks.h"
#include "postprocess/mask_stage.h"
#include "postprocess/output_geometry.h"
#include "utils/log.h"
#include "utils/image_utils.h"
#include "vantra.h"

namespace {

// One fixed text with static lifetime, whatever failed: the host must not free it, and it needs no
// lock.
constexpr const char* kLastError = "RKNN backend did not provide detailed error information";

rknn_app_context_t* as_app(vantra_context* context) {
  return reinterpret_cast<rknn_app_context_t*>(context);
}

// The masks come from malloc, hence free. Clearing the list keeps a later call from freeing the
// same pointers again.
void free_stored_masks(rknn_app_context_t* app) {
  for (uint8_t* mask : app->stored_masks) free(mask);
  app->stored_masks.clear();
}

double monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

void fill_object(vantra_object* obj, const detection_entry& det, const object_mask& crop,
                 const std::vector<class_label>& labels) {
  obj->valid = 1;
  obj->class_id = det.class_id;
  write_object_label(labels, det.class_id, obj->label);
  obj->score = det.score;
  obj->box_x = static_cast<float>(det.box.left);
  obj->box_y = static_cast<float>(det.box.top);
  // The subtraction is done in 64 bits because the difference of two extreme 32-bit edges could
  // overflow. Edges 10 and 50 give a width of 40.
  obj->box_w = static_cast<float>(static_cast<int64_t>(det.box.right) - det.box.left);
  obj->box_h = static_cast<float>(static_cast<int64_t>(det.box.bottom) - det.box.top);
  obj->mask_rect_x = static_cast<float>(crop.x);
  obj->mask_rect_y = static_cast<float>(crop.y);
  obj->mask_rect_w = static_cast<float>(crop.width);
  obj->mask_rect_h = static_cast<float>(crop.height);
  obj->mask_data = crop.data;
  obj->mask_width = crop.width;
  obj->mask_height = crop.height;
  // Crop rows lie back to back, so the stride is the crop's width and the mask takes mask_width x
  // mask_height bytes, the size keep_result in the pool counts on.
  obj->mask_stride = crop.width;
  obj->mask_offset_x = crop.x;
  obj->mask_offset_y = crop.y;
}

// Turns the internal list into the host's objects with the crops the mask stage gives. The
// new crops replace the context's stored masks only when all of them could be made, so that
// a failure leaves the previous call's masks readable. Returns false on allocation failure.
bool build_objects(rknn_app_context_t* app, object_detect_result_list* list, int width, int height,
                   mask_stage& masks, vantra_result* result) {
  const int count = list->count < OBJ_NUMB_MAX_SIZE ? (list->count > 0 ? list->count : 0)
                                                    : OBJ_NUMB_MAX_SIZE;
  std::vector<uint8_t*> crops;  // the crops this call allocated
  bool alloc_failed = false;
  try {
    // Reserving before any crop exists puts the one throwing step where there is nothing to
    // release yet.
    crops.reserve(count);
  } catch (const std::bad_alloc&) {
    alloc_failed = true;
  }
  int object_count = 0;
  for (int i = 0; i < count && !alloc_failed; i++) {
    object_mask crop;
    if (!masks.take_crop(list, i, width, height, &crop)) {
      alloc_failed = true;
      break;
    }
    // A detection without a crop is left out and the objects stay contiguous: if detections 0 and
    // 2 have crops and 1 has none, they become objects[0] and objects[1], and object_count is 2.
    if (crop.data == nullptr) continue;
    // Crops not marked owned are not recorded here, so neither the failure path below nor
    // free_stored_masks will free them.
    if (crop.owned) crops.push_back(crop.data);  // capacity reserved: cannot throw
    fill_object(&result->objects[object_count], list->results[i], crop, app->class_labels);
    object_count++;
  }
  if (alloc_failed) {
    for (uint8_t* crop : crops) free(crop);
    // Some objects may already point at crops just freed, so the whole array is wiped before the
    // host can see it.
    std::memset(result->objects, 0, sizeof(result->objects));
    result->object_count = 0;
    return false;
  }
  // Nothing below can fail. The old masks go first, which empties stored_masks; the swap then
  // hands the new crops to the context. From here on, mask pointers the host kept from the
  // previous call are invalid.
  free_stored_masks(app);
  app->stored_masks.swap(crops);
  masks.commit();
  result->object_count = object_count;
  return true;
}

// The model's description and one empty label per class, settled at creation; false when
// there is no memory for them.
bool describe_model(rknn_app_context_t* app) {
  try {
    const output_geometry outputs = model_output_geometry(app);
    vantra_model_info& info = app->model_info;
    info.input_width = app->model_width;
    info.input_height = app->model_height;
    info.input_channels = app->model_channel;
    info.output_layout = outputs.layout;
    info.class_count = outputs.classes;
    info.quantized = app->is_quant ? 1 : 0;
    info.prototype_channels = outputs.proto_channels;
    info.prototype_height = outputs.proto_height;
    info.prototype_width = outputs.proto_width;
    // This fixes the table's length for the context's life: vantra_set_class_names rewrites
    // entries but never resizes. While an entry is empty, write_object_label falls back to the
    // default, such as class_3 for id 3.
    app->class_labels.assign(static_cast<size_t>(outputs.classes), class_label{});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

bool complete_loaded_context(rknn_app_context_t* app) {
  if (!describe_model(app)) return false;
  // Set only after describe_model succeeded. vantra_destroy releases the model part only when this
  // flag is set, so after a false return the caller has to release it.
  app->initialized = true;
  app->fast = fast_masks_create();  // without it every call takes the reference path
  return true;
}

extern "C" {

int vantra_get_abi_version(void) { return VANTRA_ABI_VERSION; }

const char* vantra_last_error(void) { return kLastError; }

// *out_context is written on success only; every failure path frees what was built so far.
int vantra_create(const char* model_path, void* reserved, int class_agnostic,
                  vantra_context** out_context, float conf_threshold, float nms_threshold) {
  (void)reserved;
  if (model_path == nullptr || out_context == nullptr) return VANTRA_ERR_ARGUMENT;

  const log_sink sink = log_sink_from_environment();
  scoped_log_sink log_scope(sink);
  auto* app = new (std::nothrow) rknn_app_context_t();
  if (app == nullptr) return VANTRA_ERR_CREATE;
  app->log = sink;
  app->class_agnostic = class_agnostic != 0;
  app->conf_threshold = conf_threshold;
  app->nms_threshold = nms_threshold;

  if (init_yolov8_seg_model(model_path, app) != 0) {
    // A plain delete is enough here, while a failure after loading must call
    // release_yolov8_seg_model first.
    delete app;
    return VANTRA_ERR_CREATE;
  }
  if (!complete_loaded_context(app)) {
    release_yolov8_seg_model(app);
    delete app;
    return VANTRA_ERR_CREATE;
  }
  report_unrecognised_layout(app);
  *out_context = reinterpret_cast<vantra_context*>(app);
  return VANTRA_OK;
}

// Does not take the context's lock, so the caller must make sure no other call is using the
// context. The pool joins its threads before it comes here.
void vantra_destroy(vantra_context* context) {
  if (context == nullptr) return;
  rknn_app_context_t* app = as_app(context);
  scoped_log_sink log_scope(app->log);
  if (app->initialized) release_yolov8_seg_model(app);
  free_stored_masks(app);
  fast_masks_destroy(app->fast);
  delete app;
}

int vantra_infer(vantra_context* context, const vantra_image* image, vantra_result* result) {
  if (context == nullptr) return VANTRA_ERR_ARGUMENT;
  rknn_app_context_t* app = as_app(context);
  if (image == nullptr || !app->initialized) return VANTRA_ERR_ARGUMENT;
  if (!host_image_acceptable(image) || result == nullptr) return VANTRA_ERR_ARGUMENT;

  // Held to the end of the call: one inference at a time per context, and the labels cannot change
  // while objects are being filled.
  std::lock_guard<std::mutex> guard(app->lock);
  scoped_log_sink log_scope(app->log);
  // From here on a failure leaves a zeroed record, whereas the argument checks above return
  // without touching it.
  std::memset(result, 0, sizeof(*result));

  host_image_layout layout;
  if (!host_image_layout_of(image, &layout)) return VANTRA_ERR_ARGUMENT;
  const int64_t total = layout.total;

  uint8_t* copy = nullptr;
  const uint8_t* pixels = image->data;
  // RGB888 rows 100 pixels wide with a stride of 300 are read in place; a stride of 320, or BGR888
  // at any stride, goes through the copy.
  if (layout.swap_red_blue || !layout.packed) {
    copy = static_cast<uint8_t*>(malloc(static_cast<size_t>(total)));
    if (copy == nullptr) return VANTRA_ERR_INFERENCE;
    host_image_pack(image, layout, copy);
    pixels = copy;
  }

  image_buffer_t src;
  std::memset(&src, 0, sizeof(src));
  src.width = image->width;
  src.height = image->height;
  src.width_stride = image->width;
  src.height_stride = image->height;
  src.format = layout.internal_format;
  src.data = const_cast<unsigned char*>(pixels);  // only read
  // The cast loses nothing, since host_image_layout_of refuses totals above INT32_MAX.
  src.size = static_cast<int>(total);
  src.fd = 0;

  // The clock starts after the packed copy, so total_ms leaves that copy out but includes
  // build_objects.
  const double start_ns = monotonic_ns();
  object_detect_result_list list;
  std::memset(&list, 0, sizeof(list));
  // The call's settings come from the context alone; the thread is left holding them, as
  // hosts that read the per-thread settings after a call expect.
  const infer_settings settings =
      settle_call_settings(app->conf_threshold, app->nms_threshold, app->class_agnostic, mask_form::windowed);
  yolo_adapter_set_thresholds(app->conf_threshold, app->nms_threshold);
  yolo_adapter_set_class_agnostic_nms(app->class_agnostic ? 1 : 0);
  mask_stage masks(settings.masks, app->fast);
  phase_times times;
  int ret = run_pipeline(app, &src, settings, masks, &list, &times);
  runtime_config_publish_timings(times);
  // Set whether or not the pipeline succeeded; a failed allocation of the copy returned earlier
  // with 0 here.
  result->inference_ran = 1;
  if (ret == 0 && !build_objects(app, &list, image->width, image->height, masks, result)) {
    ret = -1;
  }
  for (uint8_t* mask : list.masks) free(mask);  // whatever the objects did not take
  result->total_ms = (monotonic_ns() - start_ns) / 1000000.0;
  result->preprocess_ms = times.preprocess_ms;
  result->inference_ms = times.inference_ms;
  result->postprocess_ms = times.postprocess_ms;
  // Freed only now because src points into it during the pipeline. It is null when the host's
  // pixels were read in place, which free accepts.
  free(copy);
  return ret == 0 ? VANTRA_OK : VANTRA_ERR_INFERENCE;
}

int vantra_get_model_info(const vantra_context* context, vantra_model_info* info) {
  if (context == nullptr || info == nullptr) return VANTRA_ERR_ARGUMENT;
  const auto* app = reinterpret_cast<const rknn_app_context_t*>(context);
  // The caller must fill in struct_size and version beforehand. They are saved and put back around
  // the copy, since describe_model does not set them in model_info.
  if (!app->initialized || info->struct_size < sizeof(vantra_model_info) || info->version != 1) {
    return VANTRA_ERR_ARGUMENT;
  }
  // Set at creation and never written again: no lock needed beside a running inference.
  const uint32_t struct_size = info->struct_size;
  const uint32_t version = info->version;
  *info = app->model_info;
  info->struct_size = struct_size;
  info->version = version;
  return VANTRA_OK;
}

int vantra_set_class_names(vantra_context* context, const char* const* names, int count) {
  if (context == nullptr || count < 0 || (names == nullptr && count > 0)) return VANTRA_ERR_ARGUMENT;
  rknn_app_context_t* app = as_app(context);
  if (!app->initialized) return VANTRA_ERR_ARGUMENT;
  // Waits for a running inference, so one result never mixes old and new names.
  std::lock_guard<std::mutex> guard(app->lock);
  // The table has one entry per class of the model: names past it could label no object.
  for (size_t k = 0; k < app->class_labels.size(); k++) {
    // names[k] is read only below count. With three classes and a count of 2, entry 2 is cleared
    // and shows as class_2; a count of 0 clears every name, and names may then be null.
    const char* name = static_cast<int64_t>(k) < count ? names[k] : nullptr;
    if (name == nullptr) {
      app->class_labels[k].fill('\0');
    } else {
      // The text is copied, so the host may release its strings after the call.
      copy_class_label(name, &app->class_labels[k]);
    }
  }
  return VANTRA_OK;
}

}  // extern "C"
