// Model loading: a compiled model into the NPU runtime, its tensor attributes logged and the
// input geometry settled.
#include "model/yolov8_seg.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "model/model_budget.h"
#include "model/tensor_codes.h"
#include "utils/file_utils.h"
#include "utils/log.h"

namespace {

// The runtime's query command parameter, whatever integer or enum type its header gives it.
template <typename F>
struct second_param;
// Matches a pointer to a function with at least two parameters and picks out the second. The
// primary template has no definition, so other signatures fail to compile.
template <typename R, typename A0, typename A1, typename... Rest>
struct second_param<R (*)(A0, A1, Rest...)> {
  using type = A1;
};
using query_cmd_t = second_param<decltype(&rknn_query)>::type;

int query(rknn_context ctx, int cmd, void* info, uint32_t size) {
  // The cast is needed because C++ does not convert an int to an enum implicitly.
  return rknn_query(ctx, static_cast<query_cmd_t>(cmd), info, size);
}

// A code's name, or UNKNOW for a code without one.
const char* name_or_unknown(const char* name) { return name != nullptr ? name : "UNKNOW"; }

void dump_tensor_attr(rknn_tensor_attr* attr) {
  attr->name[sizeof(attr->name) - 1] = '\0';  // never print past the record
  // Four dims are printed whatever n_dims says; query_attrs() clears the record beforehand, so
  // those the runtime leaves alone read 0.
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
    // The index is an input of the query: it tells the runtime which tensor to describe, so it is
    // set after the clearing and before the call.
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

// A second runtime context over the model of `base` (rknn_dup_context: the loaded model is
// shared, not loaded again, and not printed again), with copies of its attribute arrays
// and geometry.
int duplicate_model(rknn_app_context_t* base, rknn_app_context_t* out) {
  // `base` must be loaded already: its counts give the lengths of the arrays copied below.
  const size_t in_bytes = base->io_num.n_input * sizeof(rknn_tensor_attr);
  const size_t out_bytes = base->io_num.n_output * sizeof(rknn_tensor_attr);
  auto* input_attrs = static_cast<rknn_tensor_attr*>(malloc(in_bytes));
  auto* output_attrs = static_cast<rknn_tensor_attr*>(malloc(out_bytes));
  rknn_context ctx = 0;
  // A failed allocation also gives -1, so one branch cleans up for both cases; free() accepts the
  // null pointer.
  const int ret = input_attrs != nullptr && output_attrs != nullptr ? rknn_dup_context(&base->rknn_ctx, &ctx) : -1;
  if (ret < 0) {
    free(input_attrs);
    free(output_attrs);
    log_printf("rknn_dup_context fail! ret=%d\n", ret);
    return -1;
  }
  std::memcpy(input_attrs, base->input_attrs, in_bytes);
  std::memcpy(output_attrs, base->output_attrs, out_bytes);
  // `out` is written only once nothing can fail any more, so a failed duplicate leaves it
  // untouched. It gets its own handle and arrays, which lets each context be released separately.
  out->rknn_ctx = ctx;
  out->io_num = base->io_num;
  out->input_attrs = input_attrs;
  out->output_attrs = output_attrs;
  out->model_channel = base->model_channel;
  out->model_width = base->model_width;
  out->model_height = base->model_height;
  out->is_quant = base->is_quant;
  reserve_model_input(out);
  return 0;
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
  // Freed before ret is checked, so success and failure both pass here. The code relies on the
  // runtime not needing the file's bytes after rknn_init returns.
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
    // From here on every failure must destroy ctx itself, because app_ctx does not hold it yet.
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
  // Cleanup for failures while the arrays and ctx are still local. It must not be used once
  // app_ctx has taken them over, or a later release would free them twice.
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

  // Ownership passes to app_ctx here; from now on release_yolov8_seg_model() is what frees the
  // handle and both arrays.
  app_ctx->rknn_ctx = ctx;
  app_ctx->io_num = io_num;
  // Output 0 decides for the whole model: INT8 with affine quantisation gives true, while FP16
  // gives false even when marked affine.
  app_ctx->is_quant =
      output_attrs[0].qnt_type == kTensorQntAffine && output_attrs[0].type != kTensorTypeFp16;
  app_ctx->input_attrs = input_attrs;
  app_ctx->output_attrs = output_attrs;

  const rknn_tensor_attr& in0 = input_attrs[0];
  // The layout decides which dims are read: NCHW [1, 3, 480, 640] and NHWC [1, 480, 640, 3] both
  // give channel 3, height 480 and width 640. Every fmt other than NCHW takes the second branch.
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
    // The release frees the handle and arrays but leaves counts and geometry, so these are reset
    // by hand. With a width of 0, reserve_model_input() then refuses the record.
    release_yolov8_seg_model(app_ctx);
    app_ctx->io_num = {};
    app_ctx->is_quant = false;
    app_ctx->model_channel = app_ctx->model_width = app_ctx->model_height = 0;
    return -1;
  }
  // Within the budget: the input buffer is made now, so that calls allocate none (should
  // memory run out here, the first call tries again).
  reserve_model_input(app_ctx);
  return 0;
}

// Context 0 is loaded first because the others are duplicated from it. If that load fails the loop
// never starts, and init_yolov8_seg_model() has already cleaned up after itself.
int open_model_contexts(const char* model_path, rknn_app_context_t* const* app_ctxs, int count) {
  if (model_path == nullptr || app_ctxs == nullptr || count <= 0) return -1;
  int ret = init_yolov8_seg_model(model_path, app_ctxs[0]);
  for (int i = 1; ret == 0 && i < count; i++) {
    ret = duplicate_model(app_ctxs[0], app_ctxs[i]);
    if (ret != 0) {
      // Only the contexts before i hold anything: a failure at i = 2 releases 0 and 1. The
      // non-zero ret then ends the outer loop.
      for (int k = 0; k < i; k++) release_yolov8_seg_model(app_ctxs[k]);
    }
  }
  return ret;
}

// Each pointer and the handle are cleared once freed, so a second call on the same record frees
// nothing again.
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
  // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
  // capacity.
  std::vector<uint8_t>().swap(app_ctx->model_input);
  return 0;
}

bool reserve_model_input(rknn_app_context_t* app_ctx) {
  // The sides are widened before multiplying, so the product is not computed in int: 640 x 640 x 3
  // gives 1228800. A negative side would convert to a huge value, but the next line returns before
  // it is used.
  const size_t bytes = static_cast<size_t>(app_ctx->model_width) * static_cast<size_t>(app_ctx->model_height) * 3;
  if (app_ctx->model_width <= 0 || app_ctx->model_height <= 0) return false;
  // A buffer of the right size is kept with its contents, so repeated calls neither allocate nor
  // clear it.
  if (app_ctx->model_input.size() == bytes) return true;
  try {
    // The exception stops here; callers learn of exhausted memory only from the false result,
    // which model loading ignores.
    app_ctx->model_input.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
