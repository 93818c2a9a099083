// Writes a replay model (magic, JSON description, NUL, payload) from the outputs of a real
// inference. Outputs fetched as float are recorded as FP32 tensors; raw (quantised)
// outputs keep their element type, zero point and scale, so a replay fetches the same
// bytes and the decoders see the same attributes.
#include "model/npu_record.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/replay/replay_writer.h"
#include "model/tensor_codes.h"
#include "utils/log.h"

namespace {

std::atomic<bool> recorded{false};

// A replay model names a tensor with at most this many bytes.
constexpr size_t kMaxNameBytes = 255;

uint64_t element_count(const rknn_tensor_attr& attr) {
  const uint32_t max_dims = sizeof(attr.dims) / sizeof(attr.dims[0]);
  const uint32_t n_dims = attr.n_dims < max_dims ? attr.n_dims : max_dims;
  uint64_t n = 1;
  for (uint32_t i = 0; i < n_dims; i++) {
    n *= attr.dims[i];
    if (n > 0xFFFFFFFFull) return 0;  // no model has that many; the replay refuses it
  }
  return n;
}

// The name as the recording carries it: bytes outside well-formed UTF-8 become U+FFFD, as
// the description's text replaces them, and the result is cut at a character boundary to
// the length a replay model allows (each replaced byte takes three).
std::string recorded_name(const char* name, size_t len) {
  const std::string quoted = nlohmann::json(std::string(name, len))
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string clean = nlohmann::json::parse(quoted).get<std::string>();
  if (clean.size() > kMaxNameBytes) {
    size_t cut = kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) cut--;
    clean.resize(cut);
  }
  return clean;
}

nlohmann::json describe(const rknn_tensor_attr& attr) {
  nlohmann::json t;
  size_t name_len = strnlen(attr.name, sizeof(attr.name));
  if (name_len > kMaxNameBytes) name_len = kMaxNameBytes;
  const std::string name = recorded_name(attr.name, name_len);
  if (!name.empty()) t["name"] = name;
  nlohmann::json dims = nlohmann::json::array();
  const uint32_t max_dims = sizeof(attr.dims) / sizeof(attr.dims[0]);
  const uint32_t n_dims = attr.n_dims < max_dims ? attr.n_dims : max_dims;
  for (uint32_t i = 0; i < n_dims; i++) dims.push_back(attr.dims[i]);
  t["dims"] = dims;
  t["fmt"] = static_cast<int>(attr.fmt);
  t["type"] = static_cast<int>(attr.type);
  t["qnt_type"] = static_cast<int>(attr.qnt_type);
  t["zp"] = static_cast<int>(attr.zp);
  // JSON has no NaN or infinity (they would be written as null, which no replay reads);
  // such a scale is left out and reads back as 1.0.
  if (std::isfinite(attr.scale)) t["scale"] = static_cast<double>(attr.scale);
  return t;
}

bool write_record(const char* path, const rknn_app_context_t* ctx, const rknn_output* outputs) {
  std::vector<replay_writer::Tensor> inputs;
  for (uint32_t i = 0; i < ctx->io_num.n_input; i++) {
    inputs.push_back({describe(ctx->input_attrs[i]), {}});
  }
  // Each recorded output holds exactly the bytes a replay reads for its type and dims; a
  // fetched buffer of another size (a runtime may pad) is cut or padded with zeros, so
  // that every tensor's data stays at its own offset and the file always loads.
  std::vector<replay_writer::Tensor> recorded_outputs;
  for (uint32_t i = 0; i < ctx->io_num.n_output; i++) {
    const rknn_output& out = outputs[i];
    const rknn_tensor_attr& attr = ctx->output_attrs[i];
    replay_writer::Tensor t{describe(attr), {}};
    int type = static_cast<int>(attr.type);
    if (out.want_float) {
      t.desc["type"] = tensor_type_name(kTensorTypeFp32);
      t.desc["qnt_type"] = tensor_qnt_name(kTensorQntNone);
      type = kTensorTypeFp32;
    }
    const uint64_t bytes = tensor_bytes(type, element_count(attr));
    if (out.buf != nullptr && out.size > 0 && bytes > 0) t.elements = {out.buf, out.size, bytes};
    recorded_outputs.push_back(t);
  }
  return replay_writer::write_model(path, inputs, recorded_outputs);
}

}  // namespace

void npu_record_outputs(const rknn_app_context_t* app_ctx, const rknn_output* outputs) {
  const char* path = std::getenv("VANTRA_NPU_RECORD");
  if (path == nullptr || path[0] == '\0' || app_ctx == nullptr || outputs == nullptr) return;
  if (recorded.exchange(true)) return;
  bool ok = false;
  try {
    ok = write_record(path, app_ctx, outputs);
  } catch (...) {
    ok = false;
  }
  if (ok) {
    log_printf("recorded NPU outputs to %s\n", path);
  } else {
    log_printf("could not record NPU outputs to %s\n", path);
  }
}
