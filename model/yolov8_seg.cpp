// Model context: loading a compiled model into the NPU runtime, and one inference from the
// letterboxed model input to the decoded result list.
#include "model/yolov8_seg.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "model/model_budget.h"
#include "model/npu_record.h"
#include "model/runtime_config.h"
#include "model/tensor_codes.h"
#include "postprocess/decode_common.h"
#include "postprocess/postprocess.h"
#include "utils/file_utils.h"
#include "utils/log.h"

namespace {

// The runtime's query command parameter, whatever integer or enum type its header gives it.
template <typename F>
struct second_param;
template <typename R, typename A0, typename A1, typename... Rest>
struct second_param<R (*)(A0, A1, Rest...)> {
  using type = A1;
};
using query_cmd_t = second_param<decltype(&rknn_query)>::type;

int query(rknn_context ctx, int cmd, void* info, uint32_t size) {
  return rknn_query(ctx, static_cast<query_cmd_t>(cmd), info, size);
}

// A code's name, or UNKNOW for a code without one.
const char* name_or_unknown(const char* name) { return name != nullptr ? name : "UNKNOW"; }

void dump_tensor_attr(rknn_tensor_attr* attr) {
  attr->name[sizeof(attr->name) - 1] = '\0';  // never print past the record
  log_printf("  index=%d, name=%s, n_dims=%d, dims=[%d, %d, %d, %d], n_elems=%d, size=%d, fmt=%s, "
         "type=%s, qnt_type=%s, zp=%d, scale=%f\n",
         static_cast<int>(attr->index), attr->name, static_cast<int>(attr->n_dims),
         static_cast<int>(attr->dims[0]), static_cast<int>(attr->dims[1]),
         static_cast<int>(attr->dims[2]), static_cast<int>(attr->dims[3]),
         static_cast<int>(attr->n_elems), static_cast<int>(attr->size),
         name_or_unknown(tensor_format_name(static_cast<int>(attr->fmt))),
         name_or_unknown(tensor_type_name(static_cast<int>(attr->type))),
         name_or_unknown(tensor_qnt_name(static_cast<int>(attr->qnt_type))), static_cast<int>(attr->zp),
         static_cast<double>(attr->scale));
}

// Queries n attributes with command cmd into attrs, printing each line.
int query_attrs(rknn_context ctx, int cmd, uint32_t n, rknn_tensor_attr* attrs) {
  for (uint32_t i = 0; i < n; i++) {
    std::memset(&attrs[i], 0, sizeof(attrs[i]));
    attrs[i].index = i;
    int ret = query(ctx, cmd, &attrs[i], sizeof(rknn_tensor_attr));
    if (ret != 0) {
      log_printf("rknn_query fail! ret=%d\n", ret);
      return -1;
    }
    dump_tensor_attr(&attrs[i]);
  }
  return 0;
}

double elapsed_ms(int64_t start_us, int64_t stop_us) {
  return static_cast<double>(stop_us - start_us) / 1000.0;
}

// Thread value when set (>= 0), else the environment variable, else the default.
float settle_threshold(float thread_value, const char* env_name, float fallback) {
  if (thread_value >= 0.0f) return thread_value;
  const char* env = std::getenv(env_name);
  return env != nullptr ? std::strtof(env, nullptr) : fallback;
}

}  // namespace

int init_yolov8_seg_model(const char* model_path, rknn_app_context_t* app_ctx) {
  if (model_path == nullptr || app_ctx == nullptr) return -1;

  char* model = nullptr;
  int model_len = read_data_from_file(model_path, &model);
  if (model == nullptr) {
    log_printf("load_model fail!\n");
    return -1;
  }

  rknn_context ctx = 0;
  int ret = rknn_init(&ctx, model, static_cast<uint32_t>(model_len), 0, nullptr);
  free(model);
  if (ret < 0) {
    log_printf("rknn_init fail! ret=%d\n", ret);
    return -1;
  }

  rknn_input_output_num io_num;
  std::memset(&io_num, 0, sizeof(io_num));
  ret = query(ctx, kQueryInOutNum, &io_num, sizeof(io_num));
  if (ret != 0) {
    log_printf("rknn_query fail! ret=%d\n", ret);
    rknn_destroy(ctx);
    return -1;
  }
  log_printf("model input num: %d, output num: %d\n", static_cast<int>(io_num.n_input),
         static_cast<int>(io_num.n_output));

  // The geometry comes from input 0 and the quantisation from output 0: a model without
  // them cannot be used.
  if (io_num.n_input == 0 || io_num.n_output == 0) {
    log_printf("model has no input or no output tensors\n");
    rknn_destroy(ctx);
    return -1;
  }

  auto* input_attrs =
      static_cast<rknn_tensor_attr*>(calloc(io_num.n_input, sizeof(rknn_tensor_attr)));
  auto* output_attrs =
      static_cast<rknn_tensor_attr*>(calloc(io_num.n_output, sizeof(rknn_tensor_attr)));
  auto fail = [&]() {
    free(input_attrs);
    free(output_attrs);
    rknn_destroy(ctx);
    return -1;
  };
  if (input_attrs == nullptr || output_attrs == nullptr) {
    log_printf("malloc tensor attributes fail!\n");
    return fail();
  }

  log_printf("input tensors:\n");
  if (query_attrs(ctx, kQueryInputAttr, io_num.n_input, input_attrs) != 0) return fail();
  log_printf("output tensors:\n");
  if (query_attrs(ctx, kQueryOutputAttr, io_num.n_output, output_attrs) != 0) return fail();

  app_ctx->rknn_ctx = ctx;
  app_ctx->io_num = io_num;
  app_ctx->is_quant =
      output_attrs[0].qnt_type == kTensorQntAffine && output_attrs[0].type != kTensorTypeFp16;
  app_ctx->input_attrs = input_attrs;
  app_ctx->output_attrs = output_attrs;

  const rknn_tensor_attr& in0 = input_attrs[0];
  if (in0.fmt == kTensorFormatNchw) {
    log_printf("model is NCHW input fmt\n");
    app_ctx->model_channel = static_cast<int>(in0.dims[1]);
    app_ctx->model_height = static_cast<int>(in0.dims[2]);
    app_ctx->model_width = static_cast<int>(in0.dims[3]);
  } else {
    log_printf("model is NHWC input fmt\n");
    app_ctx->model_height = static_cast<int>(in0.dims[1]);
    app_ctx->model_width = static_cast<int>(in0.dims[2]);
    app_ctx->model_channel = static_cast<int>(in0.dims[3]);
  }
  log_printf("model input height=%d, width=%d, channel=%d\n", app_ctx->model_height,
         app_ctx->model_width, app_ctx->model_channel);
  // Nothing has been allocated for the model's tensors yet: one over the limits goes now.
  if (check_model_budget(app_ctx) != 0) {
    release_yolov8_seg_model(app_ctx);
    app_ctx->io_num = {};
    app_ctx->is_quant = false;
    app_ctx->model_channel = app_ctx->model_width = app_ctx->model_height = 0;
    return -1;
  }
  return 0;
}

int release_yolov8_seg_model(rknn_app_context_t* app_ctx) {
  if (app_ctx == nullptr) return 0;
  if (app_ctx->input_attrs != nullptr) {
    free(app_ctx->input_attrs);
    app_ctx->input_attrs = nullptr;
  }
  if (app_ctx->output_attrs != nullptr) {
    free(app_ctx->output_attrs);
    app_ctx->output_attrs = nullptr;
  }
  if (app_ctx->rknn_ctx != 0) {
    rknn_destroy(app_ctx->rknn_ctx);
    app_ctx->rknn_ctx = 0;
  }
  return 0;
}

int inference_yolov8_seg_model(rknn_app_context_t* app_ctx, image_buffer_t* src_img,
                               object_detect_result_list* od_results) {
  return run_inference(app_ctx, src_img, od_results, nullptr);
}

int run_inference(rknn_app_context_t* app_ctx, image_buffer_t* src_img, object_detect_result_list* od_results,
                  fast_masks* fast) {
  const float nms_threshold =
      settle_threshold(runtime_config_nms_threshold(), "YOLO_NMS_THRESHOLD", 0.45f);
  const float box_conf_threshold =
      settle_threshold(runtime_config_confidence_threshold(), "YOLO_CONF_THRESHOLD", 0.25f);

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
  runtime_config_reset_timings();
  if (inputs.empty() || outputs.empty()) return -1;

  const int64_t preprocess_start = now_us();

  dst_img.width = app_ctx->model_width;
  dst_img.height = app_ctx->model_height;
  dst_img.format = PIXEL_FORMAT_RGB888;
  app_ctx->src_width = src_img->width;
  app_ctx->src_height = src_img->height;
  dst_img.size = get_image_size(&dst_img);
  dst_img.data = dst_img.size > 0 ? static_cast<unsigned char*>(malloc(dst_img.size)) : nullptr;
  if (dst_img.data == nullptr) {
    log_printf("malloc buffer size:%d fail!\n", dst_img.size);
    return -1;
  }
  struct DstFree {
    image_buffer_t* img;
    ~DstFree() { free(img->data); }
  } dst_free{&dst_img};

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
  runtime_config_set_preprocess_ms(elapsed_ms(preprocess_start, now_us()));

  log_printf("rknn_run\n");
  const int64_t run_start = now_us();
  ret = rknn_run(app_ctx->rknn_ctx, nullptr);
  const int64_t run_stop = now_us();
  runtime_config_set_inference_ms(elapsed_ms(run_start, run_stop));
  const int64_t run_us = run_stop - run_start;
  const float run_ms = static_cast<float>(run_us) / 1000.0f;
  const float fps = run_us > 0 ? 1000000.0f / static_cast<float>(run_us) : 0.0f;
  log_printf("rknn_run time=%.2fms, FPS = %.2f\n", run_ms, fps);
  if (ret < 0) {
    log_printf("rknn_run fail! ret=%d\n", ret);
    return ret;
  }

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
  npu_record_outputs(app_ctx, outputs.data());

  const int64_t post_start = now_us();
  decode_outputs(app_ctx, outputs.data(), &letter_box, box_conf_threshold, nms_threshold, od_results, fast);
  const double post_ms = elapsed_ms(post_start, now_us());
  runtime_config_set_postprocess_ms(post_ms);
  log_printf("post_process time=%.2fms\n", static_cast<float>(post_ms));

  rknn_outputs_release(app_ctx->rknn_ctx, app_ctx->io_num.n_output, outputs.data());
  return ret;
}
