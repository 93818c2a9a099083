// Writes a clip (a version 2 replay model) from the outputs of real inferences, one frame
// per run with the fingerprint of its input, outputs compressed. Outputs fetched as float
// are recorded as FP32 tensors; raw (quantised) outputs keep their element type, zero point
// and scale, so a replay fetches the same bytes and the decoders see the same attributes.
#include "model/npu_record.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/replay/clip_writer.h"
#include "model/replay/fingerprint.h"
#include "model/tensor_codes.h"
#include "utils/log.h"

namespace {

// Frames a recording holds at most, whatever VANTRA_NPU_RECORD_FRAMES asks.
constexpr size_t kMaxRecordedFrames = 100000;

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

// The tensors of one run as a clip describes them, and each output's bytes: each holds
// exactly the bytes a replay reads for its type and dims; a fetched buffer of another size
// (a runtime may pad) is cut or padded with zeros, so that the file always loads.
struct RunFrame {
  std::vector<nlohmann::json> inputs, outputs;
  std::vector<replay_writer::Bytes> bytes;
};

RunFrame run_frame(const rknn_app_context_t* ctx, const rknn_output* outputs) {
  RunFrame f;
  for (uint32_t i = 0; i < ctx->io_num.n_input; i++) f.inputs.push_back(describe(ctx->input_attrs[i]));
  for (uint32_t i = 0; i < ctx->io_num.n_output; i++) {
    const rknn_output& out = outputs[i];
    const rknn_tensor_attr& attr = ctx->output_attrs[i];
    nlohmann::json desc = describe(attr);
    int type = static_cast<int>(attr.type);
    if (out.want_float) {
      desc["type"] = tensor_type_name(kTensorTypeFp32);
      desc["qnt_type"] = tensor_qnt_name(kTensorQntNone);
      type = kTensorTypeFp32;
    }
    const uint64_t bytes = tensor_bytes(type, element_count(attr));
    replay_writer::Bytes b;
    if (out.buf != nullptr && out.size > 0 && bytes > 0) b = {out.buf, out.size, bytes};
    f.outputs.push_back(desc);
    f.bytes.push_back(b);
  }
  return f;
}

// The fingerprint of the input sent, when input 0 can carry one.
std::vector<uint8_t> input_fingerprint(const rknn_app_context_t* ctx, const uint8_t* input, size_t size) {
  if (input == nullptr || ctx->io_num.n_input == 0) return {};
  const rknn_tensor_attr& a = ctx->input_attrs[0];
  replay_fingerprint::Geometry g;
  if (!replay_fingerprint::input_geometry(a.fmt, a.dims, a.n_dims, &g)) return {};
  std::vector<uint8_t> fp(replay_fingerprint::fingerprint_size(g));
  replay_fingerprint::compute(input, size, g, fp.data());
  return fp;
}

// Frames to record: VANTRA_NPU_RECORD_FRAMES, a whole number from 1; anything else is 1.
size_t frame_limit() {
  const char* v = std::getenv("VANTRA_NPU_RECORD_FRAMES");
  if (v == nullptr || *v == '\0') return 1;
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(v, &end, 10);
  if (errno != 0 || *end != '\0' || v[0] == '-' || n == 0) return 1;
  return n > kMaxRecordedFrames ? kMaxRecordedFrames : static_cast<size_t>(n);
}

bool power_of_two(size_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The recording of this process. Frames are kept (compressed) in memory and the whole
// file rewritten at the points npu_record_outputs names; what came after the last write
// is written when the process exits.
class Recording {
 public:
  ~Recording() {
    std::lock_guard<std::mutex> lock(mu_);
    if (clip_ && clip_->frame_count() > written_) write_file();
  }

  void add(const rknn_app_context_t* ctx, const rknn_output* outputs, const uint8_t* input, size_t input_size,
           const char* path) {
    std::lock_guard<std::mutex> lock(mu_);
    if (finished_) return;
    RunFrame f = run_frame(ctx, outputs);
    std::vector<uint8_t> fp = input_fingerprint(ctx, input, input_size);
    if (!clip_) {
      path_ = path;
      limit_ = fp.empty() ? 1 : frame_limit();  // frames are told apart by fingerprints
      inputs_ = f.inputs;
      outputs_ = f.outputs;
      clip_.reset(new replay_writer::Clip(f.inputs, f.outputs, /*compress=*/true));
    } else if (f.inputs != inputs_ || f.outputs != outputs_ || fp.empty()) {
      return;  // another model's run
    }
    if (!clip_->add_frame(f.bytes, fp)) {
      fail();
      return;
    }
    const size_t n = clip_->frame_count();
    if (n == limit_) finished_ = true;
    if (n == 1 || power_of_two(n) || n == limit_) {
      if (!write_file()) return;
      if (n == 1) log_printf("recorded NPU outputs to %s\n", path_.c_str());
      if (n == limit_ && n > 1) log_printf("recorded %zu frames of NPU outputs to %s\n", n, path_.c_str());
    }
  }

  // Forgets everything recorded (the next frame starts a new recording).
  void reset() {
    std::lock_guard<std::mutex> lock(mu_);
    clip_.reset();
    finished_ = false;
    written_ = 0;
  }

 private:
  bool write_file() {
    if (!clip_->write(path_)) {
      fail();
      return false;
    }
    written_ = clip_->frame_count();
    return true;
  }

  void fail() {
    log_printf("could not record NPU outputs to %s\n", path_.c_str());
    finished_ = true;
    clip_.reset();
  }

  std::mutex mu_;
  std::unique_ptr<replay_writer::Clip> clip_;
  std::vector<nlohmann::json> inputs_, outputs_;
  std::string path_;
  size_t limit_ = 1;
  size_t written_ = 0;
  bool finished_ = false;
};

Recording recording;

}  // namespace

void npu_record_outputs(const rknn_app_context_t* app_ctx, const rknn_output* outputs, const uint8_t* input,
                        size_t input_size) {
  const char* path = std::getenv("VANTRA_NPU_RECORD");
  if (path == nullptr || path[0] == '\0' || app_ctx == nullptr || outputs == nullptr) return;
  try {
    recording.add(app_ctx, outputs, input, input_size, path);
  } catch (...) {
    log_printf("could not record NPU outputs to %s\n", path);
  }
}
