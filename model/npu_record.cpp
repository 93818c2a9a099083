// Writes a replay model (magic, JSON description, NUL, payload) from the outputs of a real
// inference. Outputs fetched as float are recorded as FP32 tensors; raw (quantised)
// outputs keep their element type, zero point and scale, so a replay fetches the same
// bytes and the decoders see the same attributes.
#include "model/npu_record.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

std::atomic<bool> recorded{false};

nlohmann::json describe(const rknn_tensor_attr& attr) {
  nlohmann::json t;
  std::string name(attr.name, strnlen(attr.name, sizeof(attr.name)));
  if (!name.empty()) t["name"] = name;
  nlohmann::json dims = nlohmann::json::array();
  const uint32_t n_dims = attr.n_dims < 16 ? attr.n_dims : 16;
  for (uint32_t i = 0; i < n_dims; i++) dims.push_back(attr.dims[i]);
  t["dims"] = dims;
  t["fmt"] = static_cast<int>(attr.fmt);
  t["type"] = static_cast<int>(attr.type);
  t["qnt_type"] = static_cast<int>(attr.qnt_type);
  t["zp"] = static_cast<int>(attr.zp);
  t["scale"] = static_cast<double>(attr.scale);
  return t;
}

bool write_record(const char* path, const rknn_app_context_t* ctx, const rknn_output* outputs) {
  nlohmann::json doc;
  doc["inputs"] = nlohmann::json::array();
  for (uint32_t i = 0; i < ctx->io_num.n_input; i++) doc["inputs"].push_back(describe(ctx->input_attrs[i]));
  doc["outputs"] = nlohmann::json::array();
  std::vector<const rknn_output*> payload;
  uint64_t offset = 0;
  for (uint32_t i = 0; i < ctx->io_num.n_output; i++) {
    const rknn_output& out = outputs[i];
    nlohmann::json t = describe(ctx->output_attrs[i]);
    if (out.want_float) {
      t["type"] = "FP32";
      t["qnt_type"] = "NONE";
    }
    if (out.buf != nullptr && out.size > 0) {
      t["data"] = offset;
      offset += out.size;
      payload.push_back(&out);
    }
    doc["outputs"].push_back(t);
  }
  const std::string json = doc.dump();
  FILE* f = fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = fwrite("VNPUMDL1", 1, 8, f) == 8 && fwrite(json.data(), 1, json.size(), f) == json.size() &&
            fputc('\0', f) != EOF;
  for (const rknn_output* out : payload) ok = ok && fwrite(out->buf, 1, out->size, f) == out->size;
  ok = fclose(f) == 0 && ok;
  return ok;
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
    printf("recorded NPU outputs to %s\n", path);
  } else {
    printf("could not record NPU outputs to %s\n", path);
  }
}
