// The inference pipeline: letterbox -> NPU runtime -> decoder -> masks -> result list, with
// the settings of the call as a value and its phase times handed back. Above both model
// loading and decoding; the exported inference_yolov8_seg_model is its thread-settings form.
#include "model/pipeline.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "model/npu_record.h"
#include "model/runtime_config.h"
#include "model/tensor_codes.h"
#include "model/yolov8_seg.h"
#include "postprocess/decode_common.h"
#include "postprocess/mask_stage.h"
#include "postprocess/postprocess.h"
#include "utils/image_utils.h"
#include "utils/log.h"

namespace {

double elapsed_ms(int64_t start_us, int64_t stop_us) {
  return static_cast<double>(stop_us - start_us) / 1000.0;
}

// The host runtime tells which recorded frame a run replayed; when that frame was recorded
// for an input far from this one, the result is not this input's, and the line says so.
// The board's runtime has no such query: there this does nothing.
void report_far_replay(rknn_context ctx) {
#ifdef RKNN_QUERY_HOST_REPLAY_FRAME
  rknn_host_replay_frame f;
  std::memset(&f, 0, sizeof f);
  if (rknn_query(ctx, RKNN_QUERY_HOST_REPLAY_FRAME, &f, sizeof f) != 0 || !f.far) return;
  log_printf("replayed frame %u of %u was recorded for another input (fingerprint distance %u, above %u): "
             "this input is not in the recording\n",
             f.frame, f.n_frames, f.distance, f.far_distance);
#else
  (void)ctx;
#endif
}

}  // namespace

int run_pipeline(rknn_app_context_t* app_ctx, image_buffer_t* src_img, const infer_settings& settings,
                 mask_stage& masks, object_detect_result_list* od_results, phase_times* times) {
  *times = phase_times{};
  if (app_ctx == nullptr || src_img == nullptr || od_results == nullptr) return -1;

  std::memset(od_results, 0, sizeof(*od_results));
  std::vector<rknn_input> inputs;
  std::vector<rknn_output> outputs;
  try {
    inputs.resize(app_ctx->io_num.n_input);
    outputs.resize(app_ctx->io_num.n_output);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  std::memset(inputs.data(), 0, inputs.size() * sizeof(rknn_input));
  letterbox_t letter_box;
  std::memset(&letter_box, 0, sizeof(letter_box));
  image_buffer_t dst_img;
  std::memset(&dst_img, 0, sizeof(dst_img));
  if (inputs.empty() || outputs.empty()) return -1;

  const int64_t preprocess_start = now_us();

  dst_img.width = app_ctx->model_width;
  dst_img.height = app_ctx->model_height;
  dst_img.format = PIXEL_FORMAT_RGB888;
  app_ctx->src_width = src_img->width;
  app_ctx->src_height = src_img->height;
  dst_img.size = get_image_size(&dst_img);
  if (dst_img.size <= 0 || !reserve_model_input(app_ctx)) {
    log_printf("malloc buffer size:%d fail!\n", dst_img.size);
    return -1;
  }
  dst_img.data = app_ctx->model_input.data();

  int ret = convert_image_with_letterbox(src_img, &dst_img, &letter_box, 114);
  if (ret < 0) {
    log_printf("convert_image_with_letterbox fail! ret=%d\n", ret);
    return ret;
  }

  // The input is sent as width x height x channels bytes; a model asking for more than the
  // RGB888 buffer holds is refused rather than letting the runtime read past it.
  const int64_t input_bytes = static_cast<int64_t>(app_ctx->model_width) * app_ctx->model_height *
                              app_ctx->model_channel;
  if (input_bytes <= 0 || input_bytes > dst_img.size) {
    log_printf("rknn_input_set fail! ret=%d\n", -1);
    return -1;
  }
  inputs[0].index = 0;
  inputs[0].buf = dst_img.data;
  inputs[0].size = static_cast<uint32_t>(input_bytes);
  inputs[0].pass_through = 0;
  inputs[0].type = static_cast<decltype(inputs[0].type)>(kTensorTypeUint8);
  inputs[0].fmt = static_cast<decltype(inputs[0].fmt)>(kTensorFormatNhwc);
  ret = rknn_inputs_set(app_ctx->rknn_ctx, app_ctx->io_num.n_input, inputs.data());
  if (ret < 0) {
    log_printf("rknn_input_set fail! ret=%d\n", ret);
    return ret;
  }
  times->preprocess_ms = elapsed_ms(preprocess_start, now_us());

  log_printf("rknn_run\n");
  const int64_t run_start = now_us();
  ret = rknn_run(app_ctx->rknn_ctx, nullptr);
  const int64_t run_stop = now_us();
  times->inference_ms = elapsed_ms(run_start, run_stop);
  const int64_t run_us = run_stop - run_start;
  const float run_ms = static_cast<float>(run_us) / 1000.0f;
  const float fps = run_us > 0 ? 1000000.0f / static_cast<float>(run_us) : 0.0f;
  log_printf("rknn_run time=%.2fms, FPS = %.2f\n", run_ms, fps);
  if (ret < 0) {
    log_printf("rknn_run fail! ret=%d\n", ret);
    return ret;
  }
  report_far_replay(app_ctx->rknn_ctx);

  std::memset(outputs.data(), 0, outputs.size() * sizeof(rknn_output));
  for (uint32_t i = 0; i < app_ctx->io_num.n_output; i++) {
    outputs[i].index = i;
    outputs[i].want_float = app_ctx->is_quant ? 0 : 1;
  }
  ret = rknn_outputs_get(app_ctx->rknn_ctx, app_ctx->io_num.n_output, outputs.data(), nullptr);
  if (ret < 0) {
    log_printf("rknn_outputs_get fail! ret=%d\n", ret);
    return ret;
  }
  npu_record_outputs(app_ctx, outputs.data(), dst_img.data, static_cast<size_t>(input_bytes));

  const int64_t post_start = now_us();
  decode_model_outputs(app_ctx, outputs.data(), &letter_box, settings, masks, od_results);
  times->postprocess_ms = elapsed_ms(post_start, now_us());
  log_printf("post_process time=%.2fms\n", static_cast<float>(times->postprocess_ms));

  rknn_outputs_release(app_ctx->rknn_ctx, app_ctx->io_num.n_output, outputs.data());
  return ret;
}

int inference_yolov8_seg_model(rknn_app_context_t* app_ctx, image_buffer_t* src_img,
                               object_detect_result_list* od_results) {
  const infer_settings settings =
      settle_call_settings(runtime_config_confidence_threshold(), runtime_config_nms_threshold(),
                           yolo_adapter_get_class_agnostic_nms() != 0, mask_form::full_size);
  if (app_ctx == nullptr || src_img == nullptr || od_results == nullptr) return -1;
  mask_stage masks(settings.masks, nullptr);
  phase_times times;
  const int ret = run_pipeline(app_ctx, src_img, settings, masks, od_results, &times);
  runtime_config_publish_timings(times);
  return ret;
}
