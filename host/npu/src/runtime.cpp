// Model operations of the host NPU runtime. A model is a replay model: every run returns
// the outputs recorded in it (of a clip: the frame recorded for the input nearest to the
// one given, frames.cpp). All entry points catch everything; a bad call gets a
// status code, never an exception or a crash.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "hostnpu_internal.h"

using hostnpu::ModelContext;
using hostnpu::ReplayModel;
using hostnpu::TensorDesc;
using hostnpu::registry;

namespace {

// The fault listed for this query, or 0.
int32_t query_fault(const ReplayModel& m, int32_t cmd, uint32_t index) {
  for (const hostnpu::QueryFault& f : m.faults.query) {
    if (f.cmd == cmd && (cmd == RKNN_QUERY_IN_OUT_NUM || f.index == index)) return f.ret;
  }
  return 0;
}

void fill_attr(const TensorDesc& d, uint32_t index, rknn_tensor_attr* attr) {
  std::memset(attr, 0, sizeof *attr);
  attr->index = index;
  attr->n_dims = static_cast<uint32_t>(d.dims.size());
  for (size_t i = 0; i < d.dims.size() && i < RKNN_MAX_DIMS; ++i) attr->dims[i] = d.dims[i];
  std::memcpy(attr->name, d.name.data(), d.name.size() < RKNN_MAX_NAME_LEN ? d.name.size() : RKNN_MAX_NAME_LEN - 1);
  attr->n_elems = d.n_elems;
  attr->size = d.size;
  attr->fmt = d.fmt;
  attr->type = d.type;
  attr->qnt_type = d.qnt_type;
  attr->zp = d.zp;
  attr->scale = d.scale;
}

// The file VANTRA_NPU_INPUT_DUMP names, or null.
const char* input_dump_path() {
  const char* path = std::getenv("VANTRA_NPU_INPUT_DUMP");
  return path == nullptr || path[0] == '\0' ? nullptr : path;
}

// Writes the bytes of input 0 last set to the file named by VANTRA_NPU_INPUT_DUMP, when
// they were kept: the variable named a file when they were set.
void dump_input(ModelContext& ctx) {
  const char* path = input_dump_path();
  if (path == nullptr || !ctx.input0_set || !ctx.input0_kept) return;
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return;
  if (!ctx.input0.empty()) std::fwrite(ctx.input0.data(), 1, ctx.input0.size(), f);
  std::fclose(f);
}

// A kept buffer of the context for `bytes` (at least one byte) that no caller holds: the
// smallest free one large enough, else the largest free one grown, else a new one.
// Returns its index, or -1 when memory runs out. The caller holds ctx.mu.
int acquire_output_buffer(ModelContext& ctx, size_t bytes) {
  if (bytes == 0) bytes = 1;
  int fit = -1, largest = -1;
  for (size_t i = 0; i < ctx.output_bufs.size(); ++i) {
    const hostnpu::OutputBuffer& b = ctx.output_bufs[i];
    if (b.in_use) continue;
    if (b.capacity >= bytes && (fit < 0 || b.capacity < ctx.output_bufs[fit].capacity))
      fit = static_cast<int>(i);
    if (largest < 0 || b.capacity > ctx.output_bufs[largest].capacity)
      largest = static_cast<int>(i);
  }
  if (fit < 0) {
    // The old contents do not matter: a fresh block rather than a copying realloc.
    void* data = std::malloc(bytes);
    if (data == nullptr) return -1;
    if (largest >= 0) {
      std::free(ctx.output_bufs[largest].data);
      fit = largest;
    } else {
      try {
        ctx.output_bufs.emplace_back();
      } catch (...) {
        std::free(data);
        return -1;
      }
      fit = static_cast<int>(ctx.output_bufs.size() - 1);
    }
    ctx.output_bufs[fit].data = data;
    ctx.output_bufs[fit].capacity = bytes;
  }
  ctx.output_bufs[fit].in_use = true;
  return fit;
}

// True when the elements a record asks for are the stored bytes themselves.
bool asks_for_stored(const TensorDesc& d, bool want_float) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return !want_float || d.type == RKNN_TENSOR_FLOAT32;
#else
  return !want_float;
#endif
}

// Takes back a buffer or a view handed out by rknn_outputs_get; both may serve a later
// fetch. False when `buf` is not one the context has handed out.
// The caller holds ctx.mu.
bool give_back(ModelContext& ctx, void* buf) {
  for (hostnpu::OutputBuffer& b : ctx.output_bufs) {
    if (b.in_use && b.data == buf) {
      b.in_use = false;
      return true;
    }
  }
  return hostnpu::take_back_view(ctx, buf);
}

// Fills one output record. Returns 0 or a negative status; `taken` receives the buffer or
// view this call handed out, or null. The caller holds ctx.mu.
int fill_output(ModelContext& ctx, rknn_output* out, void** taken) {
  *taken = nullptr;
  const ReplayModel& m = ctx.model;
  if (out->index >= m.outputs.size()) return RKNN_ERR_OUTPUT_INVALID;
  const TensorDesc& d = m.outputs[out->index];
  const bool want_float = out->want_float != 0;
  uint64_t bytes = want_float ? static_cast<uint64_t>(d.n_elems) * sizeof(float) : d.size;
  if (bytes > UINT32_MAX) return RKNN_ERR_OUTPUT_INVALID;
  const hostnpu::OutputSource source = hostnpu::frame_output(ctx, out->index);

  void* dst;
  if (out->is_prealloc) {
    if (out->buf == nullptr || out->size < bytes) return RKNN_ERR_PARAM_INVALID;
    dst = out->buf;
  } else {
    if (bytes > 0 && asks_for_stored(d, want_float)) {
      if (void* view = hostnpu::lend_view(ctx, source, static_cast<size_t>(bytes))) {
        *taken = out->buf = view;
        out->size = static_cast<uint32_t>(bytes);
        return RKNN_SUCC;
      }
    }
    const int kept = acquire_output_buffer(ctx, static_cast<size_t>(bytes));
    if (kept < 0) return RKNN_ERR_MALLOC_FAIL;
    *taken = dst = ctx.output_bufs[static_cast<size_t>(kept)].data;
  }

  const uint8_t* raw = source.bytes != nullptr ? source.bytes->data() + source.offset : nullptr;
  if (want_float) {
    hostnpu::tensor_to_float(d, raw, static_cast<uint8_t*>(dst));
  } else if (raw != nullptr) {
    std::memcpy(dst, raw, d.size);
  } else {
    std::memset(dst, 0, d.size);
  }
  out->buf = dst;
  out->size = static_cast<uint32_t>(bytes);
  return RKNN_SUCC;
}

}  // namespace

HOSTNPU_EXPORT int rknn_init(rknn_context* context, void* model, uint32_t size, uint32_t flag,
                             void* extend) {
  (void)flag;
  (void)extend;
  try {
    if (context == nullptr) return RKNN_ERR_PARAM_INVALID;
    *context = 0;
    if (model == nullptr || size == 0) return RKNN_ERR_PARAM_INVALID;
    auto loaded = std::make_shared<ReplayModel>();
    int ret = hostnpu::parse_replay_model(static_cast<const uint8_t*>(model), size, loaded.get());
    if (ret != RKNN_SUCC) return ret < 0 ? ret : RKNN_ERR_MODEL_INVALID;
    if (loaded->faults.init != 0) return loaded->faults.init;
    *context = registry().add_model(std::make_shared<ModelContext>(std::move(loaded)));
    return RKNN_SUCC;
  } catch (const std::bad_alloc&) {
    return RKNN_ERR_MALLOC_FAIL;
  } catch (...) {
    return RKNN_ERR_FAIL;
  }
}

HOSTNPU_EXPORT int rknn_destroy(rknn_context context) {
  try {
    return registry().remove_model(context) ? RKNN_SUCC : RKNN_ERR_CTX_INVALID;
  } catch (...) {
    return RKNN_ERR_FAIL;
  }
}

HOSTNPU_EXPORT int rknn_query(rknn_context context, rknn_query_cmd cmd, void* info, uint32_t size) {
  try {
    std::shared_ptr<ModelContext> ctx = registry().find_model(context);
    if (!ctx) return RKNN_ERR_CTX_INVALID;
    if (info == nullptr) return RKNN_ERR_PARAM_INVALID;
    const ReplayModel& m = ctx->model;
    switch (cmd) {
      case RKNN_QUERY_IN_OUT_NUM: {
        if (size < sizeof(rknn_input_output_num)) return RKNN_ERR_PARAM_INVALID;
        if (int32_t fault = query_fault(m, cmd, 0)) return fault;
        rknn_input_output_num num{};
        num.n_input = static_cast<uint32_t>(m.inputs.size());
        num.n_output = static_cast<uint32_t>(m.outputs.size());
        std::memcpy(info, &num, sizeof num);
        return RKNN_SUCC;
      }
      case RKNN_QUERY_INPUT_ATTR:
      case RKNN_QUERY_OUTPUT_ATTR: {
        if (size < sizeof(rknn_tensor_attr)) return RKNN_ERR_PARAM_INVALID;
        uint32_t index;
        std::memcpy(&index, info, sizeof index);  // `index` leads the record
        if (int32_t fault = query_fault(m, cmd, index)) return fault;
        const std::vector<TensorDesc>& list = cmd == RKNN_QUERY_INPUT_ATTR ? m.inputs : m.outputs;
        if (index >= list.size()) return RKNN_ERR_PARAM_INVALID;
        rknn_tensor_attr attr;
        fill_attr(list[index], index, &attr);
        std::memcpy(info, &attr, sizeof attr);
        return RKNN_SUCC;
      }
      case RKNN_QUERY_HOST_REPLAY_FRAME: {
        if (size < sizeof(rknn_host_replay_frame)) return RKNN_ERR_PARAM_INVALID;
        std::lock_guard<std::mutex> lock(ctx->mu);
        const rknn_host_replay_frame rec = hostnpu::describe_frame(*ctx);
        std::memcpy(info, &rec, sizeof rec);
        return RKNN_SUCC;
      }
      default:
        return RKNN_ERR_PARAM_INVALID;
    }
  } catch (...) {
    return RKNN_ERR_FAIL;
  }
}

HOSTNPU_EXPORT int rknn_inputs_set(rknn_context context, uint32_t n_inputs, rknn_input inputs[]) {
  try {
    std::shared_ptr<ModelContext> ctx = registry().find_model(context);
    if (!ctx) return RKNN_ERR_CTX_INVALID;
    const ReplayModel& m = ctx->model;
    if (m.faults.inputs_set != 0) return m.faults.inputs_set;
    if (inputs == nullptr || n_inputs == 0) return RKNN_ERR_PARAM_INVALID;

    // Check every entry before keeping anything, so a refused call changes nothing.
    const rknn_input* first = nullptr;
    for (uint32_t i = 0; i < n_inputs; ++i) {
      const rknn_input& in = inputs[i];
      if (in.index >= m.inputs.size() || in.buf == nullptr) return RKNN_ERR_INPUT_INVALID;
      // The caller states the type of what it sends; the runtime converts from there.
      uint32_t needed;
      if (!hostnpu::tensor_byte_size(in.type, m.inputs[in.index].n_elems, &needed) ||
          in.size < needed)
        return RKNN_ERR_INPUT_INVALID;
      if (in.index == 0 && first == nullptr) first = &in;
    }
    if (first != nullptr) {
      // The caller's buffer need not outlive this call: the bytes are copied only for the
      // dump, and a clip's frame choice needs only their fingerprint.
      const uint8_t* src = static_cast<const uint8_t*>(first->buf);
      std::vector<uint8_t> copy;
      const bool keep = input_dump_path() != nullptr;
      if (keep) copy.assign(src, src + first->size);
      hostnpu::InputFingerprint print;
      if (m.fingerprinted) replay_fingerprint::compute(src, first->size, m.geometry, print.data());
      std::lock_guard<std::mutex> lock(ctx->mu);
      ctx->input0.swap(copy);
      ctx->input0_set = true;
      ctx->input0_kept = keep;
      ctx->input0_fingerprint = print;
    }
    return RKNN_SUCC;
  } catch (const std::bad_alloc&) {
    return RKNN_ERR_MALLOC_FAIL;
  } catch (...) {
    return RKNN_ERR_FAIL;
  }
}

HOSTNPU_EXPORT int rknn_run(rknn_context context, void* extend) {
  (void)extend;
  try {
    std::shared_ptr<ModelContext> ctx = registry().find_model(context);
    if (!ctx) return RKNN_ERR_CTX_INVALID;
    const ReplayModel& m = ctx->model;
    // Sleep without holding the context's lock: the delay stands in for a busy NPU and
    // must not hide a caller that forgets its own locking.
    if (m.faults.run_delay_ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(m.faults.run_delay_ms));
    int chosen = RKNN_SUCC;
    {
      std::lock_guard<std::mutex> lock(ctx->mu);
      dump_input(*ctx);
      if (m.faults.run == 0) chosen = hostnpu::choose_frame(*ctx);
    }
    if (chosen != RKNN_SUCC) return chosen;
    if (int ret = hostnpu::run_on_cores(m.timing, ctx->cores)) return ret;
    if (m.faults.run != 0) return m.faults.run;
    return RKNN_SUCC;
  } catch (...) {
    return RKNN_ERR_FAIL;
  }
}

HOSTNPU_EXPORT int rknn_outputs_get(rknn_context context, uint32_t n_outputs, rknn_output outputs[],
                                    void* extend) {
  (void)extend;
  try {
    std::shared_ptr<ModelContext> ctx = registry().find_model(context);
    if (!ctx) return RKNN_ERR_CTX_INVALID;
    const ReplayModel& m = ctx->model;
    if (m.faults.outputs_get != 0) return m.faults.outputs_get;
    if (outputs == nullptr || n_outputs == 0) return RKNN_ERR_PARAM_INVALID;

    // Kept buffers are handed out and filled under the context's lock: a buffer is
    // reused only once its holder has released it.
    std::lock_guard<std::mutex> lock(ctx->mu);
    // Before any run: the first frame.
    int ret = hostnpu::ready_frame(*ctx);
    if (ret != RKNN_SUCC) return ret;
    std::vector<void*> taken;
    taken.reserve(n_outputs);
    uint32_t filled = 0;
    for (; filled < n_outputs; ++filled) {
      void* handed = nullptr;
      ret = fill_output(*ctx, &outputs[filled], &handed);
      if (handed != nullptr) taken.push_back(handed);
      if (ret != RKNN_SUCC) break;
    }
    if (ret != RKNN_SUCC) {
      // Nothing of a failed call stays handed out.
      for (void* p : taken) give_back(*ctx, p);
      for (uint32_t i = 0; i < filled; ++i) {
        if (!outputs[i].is_prealloc) {
          outputs[i].buf = nullptr;
          outputs[i].size = 0;
        }
      }
      return ret;
    }
    return RKNN_SUCC;
  } catch (const std::bad_alloc&) {
    return RKNN_ERR_MALLOC_FAIL;
  } catch (...) {
    return RKNN_ERR_FAIL;
  }
}

HOSTNPU_EXPORT int rknn_outputs_release(rknn_context context, uint32_t n_outputs,
                                        rknn_output outputs[]) {
  try {
    std::shared_ptr<ModelContext> ctx = registry().find_model(context);
    if (!ctx) return RKNN_ERR_CTX_INVALID;
    if (n_outputs == 0) return RKNN_SUCC;
    if (outputs == nullptr) return RKNN_ERR_PARAM_INVALID;
    int ret = RKNN_SUCC;
    std::lock_guard<std::mutex> lock(ctx->mu);
    for (uint32_t i = 0; i < n_outputs; ++i) {
      rknn_output& out = outputs[i];
      if (out.is_prealloc || out.buf == nullptr) continue;
      if (!give_back(*ctx, out.buf)) {
        ret = RKNN_ERR_PARAM_INVALID;  // not ours, or released already: leave it alone
        continue;
      }
      out.buf = nullptr;
      out.size = 0;
    }
    return ret;
  } catch (...) {
    return RKNN_ERR_FAIL;
  }
}
