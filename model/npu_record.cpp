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

#include <nlohmann/json.hpp>

namespace {

std::atomic<bool> recorded{false};

// Element type codes of the runtime records whose elements are not 4 bytes.
constexpr int kTypeFp16 = 1, kTypeInt8 = 2, kTypeUint8 = 3, kTypeInt16 = 4, kTypeUint16 = 5,
              kTypeInt64 = 8, kTypeBool = 9, kTypeInt4 = 10, kTypeBf16 = 11;
constexpr int kTypeFp32 = 0;
// A replay model names a tensor with at most this many bytes.
constexpr size_t kMaxNameBytes = 255;

// Bytes that a replay model holds for n_elems elements of `type`: its elements densely
// packed, two INT4 elements a byte.
uint64_t replay_bytes(int type, uint64_t n_elems) {
  switch (type) {
    case kTypeInt4: return n_elems / 2 + n_elems % 2;
    case kTypeInt8: case kTypeUint8: case kTypeBool: return n_elems;
    case kTypeFp16: case kTypeInt16: case kTypeUint16: case kTypeBf16: return n_elems * 2;
    case kTypeInt64: return n_elems * 8;
    default: return n_elems * 4;
  }
}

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

nlohmann::json describe(const rknn_tensor_attr& attr) {
  nlohmann::json t;
  size_t name_len = strnlen(attr.name, sizeof(attr.name));
  if (name_len > kMaxNameBytes) name_len = kMaxNameBytes;
  std::string name(attr.name, name_len);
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
  nlohmann::json doc;
  doc["inputs"] = nlohmann::json::array();
  for (uint32_t i = 0; i < ctx->io_num.n_input; i++) doc["inputs"].push_back(describe(ctx->input_attrs[i]));
  doc["outputs"] = nlohmann::json::array();
  // Each recorded output holds exactly the bytes a replay reads for its type and dims; a
  // fetched buffer of another size (a runtime may pad) is cut or padded with zeros, so
  // that every tensor's data stays at its own offset and the file always loads.
  struct Chunk {
    const rknn_output* out;
    uint64_t bytes;
  };
  std::vector<Chunk> payload;
  uint64_t offset = 0;
  for (uint32_t i = 0; i < ctx->io_num.n_output; i++) {
    const rknn_output& out = outputs[i];
    const rknn_tensor_attr& attr = ctx->output_attrs[i];
    nlohmann::json t = describe(attr);
    int type = static_cast<int>(attr.type);
    if (out.want_float) {
      t["type"] = "FP32";
      t["qnt_type"] = "NONE";
      type = kTypeFp32;
    }
    const uint64_t bytes = replay_bytes(type, element_count(attr));
    if (out.buf != nullptr && out.size > 0 && bytes > 0) {
      t["data"] = offset;
      offset += bytes;
      payload.push_back({&out, bytes});
    }
    doc["outputs"].push_back(t);
  }
  const std::string json = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  FILE* f = fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = fwrite("VNPUMDL1", 1, 8, f) == 8 && fwrite(json.data(), 1, json.size(), f) == json.size() &&
            fputc('\0', f) != EOF;
  static const uint8_t zeros[4096] = {0};
  for (const Chunk& c : payload) {
    const uint64_t have = c.out->size < c.bytes ? c.out->size : c.bytes;
    ok = ok && fwrite(c.out->buf, 1, have, f) == have;
    for (uint64_t left = c.bytes - have; ok && left > 0;) {
      const size_t n = left < sizeof(zeros) ? static_cast<size_t>(left) : sizeof(zeros);
      ok = fwrite(zeros, 1, n, f) == n;
      left -= n;
    }
  }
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
