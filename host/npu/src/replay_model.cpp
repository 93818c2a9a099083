// Reading of a replay model: "VNPUMDL1" or "VNPUMD02", a JSON description up to the first
// NUL byte, then the payload with the outputs' elements (model/replay/FORMAT.md). Version 2
// adds frames chosen by the input's fingerprint and zlib-compressed ranges; every range
// is checked here, compressed ones inflated once, so that a model that loads always runs.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "hostnpu_internal.h"

namespace hostnpu {
namespace {

using json = nlohmann::json;

constexpr char kMagic[8] = {'V', 'N', 'P', 'U', 'M', 'D', 'L', '1'};
constexpr char kMagicV2[8] = {'V', 'N', 'P', 'U', 'M', 'D', '0', '2'};
constexpr size_t kMaxNameBytes = RKNN_MAX_NAME_LEN - 1;
// Threads that check a clip's compressed ranges at load, at most.
constexpr size_t kCheckThreads = 8;

const char* const kFmtNames[] = {"NCHW", "NHWC", "NC1HWC2", "UNDEFINED"};
const char* const kTypeNames[] = {"FP32",   "FP16",  "INT8",  "UINT8", "INT16", "UINT16",
                                  "INT32",  "UINT32", "INT64", "BOOL",  "INT4",  "BF16"};
const char* const kQntNames[] = {"NONE", "DFP", "AFFINE"};

// An integer JSON value within [lo, hi]. Floats, booleans and everything else fail.
bool int_in_range(const json& v, int64_t lo, int64_t hi, int64_t* out) {
  if (!v.is_number_integer()) return false;
  int64_t value;
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    value = static_cast<int64_t>(u);
  } else {
    value = v.get<int64_t>();
  }
  if (value < lo || value > hi) return false;
  *out = value;
  return true;
}

// A layout/type/quantisation code: absent gives the default, a known name its code, any
// 32-bit integer itself.
template <size_t N>
bool parse_code(const json& obj, const char* key, const char* const (&names)[N], int32_t* out) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;  // *out keeps its default
  if (it->is_string()) {
    const std::string& s = it->template get_ref<const std::string&>();
    for (size_t i = 0; i < N; ++i) {
      if (s == names[i]) {
        *out = static_cast<int32_t>(i);
        return true;
      }
    }
    return false;
  }
  int64_t code;
  if (!int_in_range(*it, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                    &code))
    return false;
  *out = static_cast<int32_t>(code);
  return true;
}

// The range of one output in one frame: "data" (an offset into the payload; absent: all
// zero) and "data_bytes" (the stored length: required for zlib, the tensor's size if given
// for raw), both within the payload.
bool parse_range(const json& obj, const TensorDesc& d, size_t payload_size, Range* r) {
  auto data = obj.find("data");
  auto bytes = obj.find("data_bytes");
  if (data == obj.end()) return bytes == obj.end();
  int64_t offset, stored = d.size;
  if (!int_in_range(*data, 0, std::numeric_limits<int64_t>::max(), &offset)) return false;
  if (bytes != obj.end()) {
    if (!int_in_range(*bytes, 1, std::numeric_limits<int64_t>::max(), &stored)) return false;
    if (d.encoding == Encoding::kRaw && static_cast<uint64_t>(stored) != d.size) return false;
  } else if (d.encoding == Encoding::kZlib) {
    return false;
  }
  const uint64_t off = static_cast<uint64_t>(offset), n = static_cast<uint64_t>(stored);
  if (off > payload_size || n > payload_size - off) return false;
  r->has_data = true;
  r->offset = static_cast<size_t>(off);
  r->stored = static_cast<size_t>(n);
  return true;
}

bool parse_tensor(const json& t, bool is_output, size_t position, size_t payload_size, int version,
                  TensorDesc* d) {
  if (!t.is_object()) return false;

  auto name = t.find("name");
  if (name == t.end()) {
    d->name = (is_output ? "output" : "input") + std::to_string(position);
  } else {
    if (!name->is_string()) return false;
    d->name = name->get<std::string>();
    if (d->name.size() > kMaxNameBytes) return false;
  }

  auto dims = t.find("dims");
  if (dims == t.end() || !dims->is_array()) return false;
  if (dims->empty() || dims->size() > RKNN_MAX_DIMS) return false;
  uint64_t n_elems = 1;
  for (const json& v : *dims) {
    int64_t dim;
    if (!int_in_range(v, 1, std::numeric_limits<uint32_t>::max(), &dim)) return false;
    n_elems *= static_cast<uint64_t>(dim);  // both factors < 2^32: no wrap before the check
    if (n_elems > std::numeric_limits<uint32_t>::max()) return false;
    d->dims.push_back(static_cast<uint32_t>(dim));
  }
  d->n_elems = static_cast<uint32_t>(n_elems);

  if (!parse_code(t, "fmt", kFmtNames, &d->fmt)) return false;
  if (!parse_code(t, "type", kTypeNames, &d->type)) return false;
  if (!parse_code(t, "qnt_type", kQntNames, &d->qnt_type)) return false;
  if (!tensor_byte_size(d->type, d->n_elems, &d->size)) return false;

  auto zp = t.find("zp");
  if (zp != t.end()) {
    int64_t v;
    if (!int_in_range(*zp, std::numeric_limits<int32_t>::min(),
                      std::numeric_limits<int32_t>::max(), &v))
      return false;
    d->zp = static_cast<int32_t>(v);
  }

  auto scale = t.find("scale");
  if (scale != t.end()) {
    if (!scale->is_number()) return false;
    double s = scale->get<double>();
    // Out of float range the narrowing would be undefined.
    if (!std::isfinite(s) || std::fabs(s) > static_cast<double>(FLT_MAX)) return false;
    d->scale = static_cast<float>(s);
  }

  // Inputs are filled by the caller at run time; a "data" key there carries nothing.
  if (version >= 2) {
    if (!is_output) return true;
    auto encoding = t.find("encoding");
    if (encoding != t.end()) {
      if (!encoding->is_string()) return false;
      const std::string& e = encoding->get_ref<const std::string&>();
      if (e == "zlib") {
        d->encoding = Encoding::kZlib;
      } else if (e != "raw") {
        return false;
      }
    }
    Range r;
    if (!parse_range(t, *d, payload_size, &r)) return false;
    d->has_data = r.has_data;
    d->data_offset = r.offset;
    d->data_stored = r.stored;
    return true;
  }
  auto data = t.find("data");
  if (is_output && data != t.end()) {
    int64_t offset;
    if (!int_in_range(*data, 0, std::numeric_limits<int64_t>::max(), &offset)) return false;
    uint64_t off = static_cast<uint64_t>(offset);
    if (off > payload_size || d->size > payload_size - off) return false;
    d->has_data = true;
    d->data_offset = static_cast<size_t>(off);
    d->data_stored = d->size;
  }
  return true;
}

bool parse_tensor_list(const json& doc, const char* key, bool is_output, size_t payload_size, int version,
                       std::vector<TensorDesc>* list) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_array() || it->empty()) return false;
  // The counts are reported as 32-bit values.
  if (it->size() > std::numeric_limits<uint32_t>::max()) return false;
  list->resize(it->size());
  for (size_t i = 0; i < it->size(); ++i) {
    if (!parse_tensor((*it)[i], is_output, i, payload_size, version, &(*list)[i])) return false;
  }
  return true;
}

// A fault that makes a call fail: a negative 32-bit integer.
bool parse_negative(const json& faults, const char* key, int32_t* out) {
  auto it = faults.find(key);
  if (it == faults.end()) return true;
  int64_t v;
  if (!int_in_range(*it, std::numeric_limits<int32_t>::min(), -1, &v)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool parse_faults(const json& doc, Faults* f) {
  auto it = doc.find("faults");
  if (it == doc.end()) return true;
  const json& faults = *it;
  if (!faults.is_object()) return false;
  if (!parse_negative(faults, "init", &f->init)) return false;
  if (!parse_negative(faults, "inputs_set", &f->inputs_set)) return false;
  if (!parse_negative(faults, "run", &f->run)) return false;
  if (!parse_negative(faults, "outputs_get", &f->outputs_get)) return false;

  auto delay = faults.find("run_delay_ms");
  if (delay != faults.end()) {
    int64_t v;
    if (!int_in_range(*delay, 0, kMaxRunDelayMs, &v)) return false;
    f->run_delay_ms = static_cast<uint32_t>(v);
  }

  auto query = faults.find("query");
  if (query != faults.end()) {
    if (!query->is_array()) return false;
    for (const json& q : *query) {
      if (!q.is_object()) return false;
      QueryFault qf;
      int64_t v;
      auto cmd = q.find("cmd");
      auto ret = q.find("ret");
      if (cmd == q.end() || ret == q.end()) return false;
      if (!int_in_range(*cmd, std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max(), &v))
        return false;
      qf.cmd = static_cast<int32_t>(v);
      if (!int_in_range(*ret, std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max(), &v) ||
          v == 0)
        return false;
      qf.ret = static_cast<int32_t>(v);
      auto index = q.find("index");
      if (index != q.end()) {
        if (!int_in_range(*index, 0, std::numeric_limits<uint32_t>::max(), &v)) return false;
        qf.index = static_cast<uint32_t>(v);
      } else if (qf.cmd != RKNN_QUERY_IN_OUT_NUM) {
        return false;  // the attribute queries need to know which tensor fails
      }
      f->query.push_back(qf);
    }
  }
  return true;
}

// The one frame of a model without "frames": each output's own range.
Frame tensor_frame(const std::vector<TensorDesc>& outputs) {
  Frame f;
  for (const TensorDesc& d : outputs) {
    Range r;
    r.has_data = d.has_data;
    r.offset = d.data_offset;
    r.stored = d.data_stored;
    f.outputs.push_back(r);
  }
  return f;
}

// "frames" of a version 2 model: each {"outputs": [a range per output], "fingerprint":
// offset}. Fingerprints on every frame or on none, and on every frame of a clip of more
// than one.
bool parse_frames(const json& doc, size_t payload_size, ReplayModel* m) {
  auto it = doc.find("frames");
  if (it == doc.end()) {
    m->frames.push_back(tensor_frame(m->outputs));
    return true;
  }
  const json& frames = *it;
  if (!frames.is_array() || frames.empty() || frames.size() > kMaxFrames) return false;
  // The frames give every range: an output's own would be ambiguous.
  for (const json& t : doc.at("outputs")) {
    if (t.contains("data") || t.contains("data_bytes")) return false;
  }
  const TensorDesc& in0 = m->inputs[0];
  const bool has_geometry = replay_fingerprint::input_geometry(in0.fmt, in0.dims.data(), in0.dims.size(), &m->geometry);
  const size_t fp_size = has_geometry ? replay_fingerprint::fingerprint_size(m->geometry) : 0;
  size_t with_fingerprint = 0;
  m->frames.reserve(frames.size());
  for (const json& f : frames) {
    if (!f.is_object()) return false;
    Frame frame;
    auto outs = f.find("outputs");
    if (outs == f.end() || !outs->is_array() || outs->size() != m->outputs.size()) return false;
    for (size_t i = 0; i < m->outputs.size(); ++i) {
      if (!(*outs)[i].is_object()) return false;
      Range r;
      if (!parse_range((*outs)[i], m->outputs[i], payload_size, &r)) return false;
      frame.outputs.push_back(r);
    }
    auto fp = f.find("fingerprint");
    if (fp != f.end()) {
      int64_t offset;
      if (!has_geometry || !int_in_range(*fp, 0, std::numeric_limits<int64_t>::max(), &offset)) return false;
      const uint64_t off = static_cast<uint64_t>(offset);
      if (off > payload_size || fp_size > payload_size - off) return false;
      frame.has_fingerprint = true;
      frame.fingerprint_offset = static_cast<size_t>(off);
      ++with_fingerprint;
    }
    m->frames.push_back(std::move(frame));
  }
  if (with_fingerprint != 0 && with_fingerprint != m->frames.size()) return false;
  if (m->frames.size() > 1 && with_fingerprint == 0) return false;
  m->fingerprinted = with_fingerprint != 0;
  return true;
}

// Every zlib range inflates to exactly its tensor's size; each distinct range once, on a
// few threads when there are many (a clip of large frames inflates hundreds of megabytes).
bool check_compressed(const ReplayModel& m) {
  std::set<std::tuple<size_t, size_t, size_t>> distinct;
  for (const Frame& f : m.frames) {
    for (size_t i = 0; i < f.outputs.size(); ++i) {
      const Range& r = f.outputs[i];
      if (r.has_data && m.outputs[i].encoding == Encoding::kZlib) distinct.emplace(r.offset, r.stored, m.outputs[i].size);
    }
  }
  const std::vector<std::tuple<size_t, size_t, size_t>> ranges(distinct.begin(), distinct.end());
  std::atomic<size_t> next{0};
  std::atomic<bool> ok{true};
  auto work = [&] {
    for (size_t k; ok.load() && (k = next.fetch_add(1)) < ranges.size();) {
      const auto& r = ranges[k];
      if (!inflate_range(m.payload.data() + std::get<0>(r), std::get<1>(r), nullptr, std::get<2>(r))) ok = false;
    }
  };
  const size_t helpers = std::min<size_t>({std::thread::hardware_concurrency(), kCheckThreads, ranges.size() / 8});
  std::vector<std::thread> threads;
  for (size_t t = 1; t < helpers; ++t) {
    try {
      threads.emplace_back(work);
    } catch (...) {
      break;  // fewer helpers then
    }
  }
  work();
  for (std::thread& t : threads) t.join();
  return ok.load();
}

int parse(const uint8_t* bytes, size_t len, ReplayModel* out) {
  if (bytes == nullptr || len <= sizeof(kMagic)) return RKNN_ERR_MODEL_INVALID;
  int version;
  if (std::memcmp(bytes, kMagic, sizeof(kMagic)) == 0) {
    version = 1;
  } else if (std::memcmp(bytes, kMagicV2, sizeof(kMagicV2)) == 0) {
    version = 2;
  } else {
    return RKNN_ERR_MODEL_INVALID;
  }
  const uint8_t* json_begin = bytes + sizeof(kMagic);
  const uint8_t* end = bytes + len;
  const void* nul = std::memchr(json_begin, 0, static_cast<size_t>(end - json_begin));
  if (nul == nullptr) return RKNN_ERR_MODEL_INVALID;
  const uint8_t* json_end = static_cast<const uint8_t*>(nul);

  json doc = json::parse(reinterpret_cast<const char*>(json_begin),
                         reinterpret_cast<const char*>(json_end), nullptr,
                         /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return RKNN_ERR_MODEL_INVALID;

  const uint8_t* payload = json_end + 1;
  size_t payload_size = static_cast<size_t>(end - payload);
  ReplayModel m;
  if (!parse_tensor_list(doc, "inputs", false, payload_size, version, &m.inputs)) return RKNN_ERR_MODEL_INVALID;
  if (!parse_tensor_list(doc, "outputs", true, payload_size, version, &m.outputs)) return RKNN_ERR_MODEL_INVALID;
  if (!parse_faults(doc, &m.faults)) return RKNN_ERR_MODEL_INVALID;
  if (!parse_timing(doc, &m.timing)) return RKNN_ERR_MODEL_INVALID;
  if (version == 1) {
    m.frames.push_back(tensor_frame(m.outputs));
  } else if (!parse_frames(doc, payload_size, &m)) {
    return RKNN_ERR_MODEL_INVALID;
  }
  // The caller frees its buffer as soon as rknn_init returns: keep our own copy.
  if (!m.payload.reset(payload_size)) return RKNN_ERR_MALLOC_FAIL;
  if (payload_size > 0) std::memcpy(m.payload.data(), payload, payload_size);
  m.payload.freeze();
  if (!check_compressed(m)) return RKNN_ERR_MODEL_INVALID;
  *out = std::move(m);
  return RKNN_SUCC;
}

}  // namespace

int parse_replay_model(const uint8_t* bytes, size_t len, ReplayModel* out) noexcept {
  if (out == nullptr) return RKNN_ERR_PARAM_INVALID;
  try {
    return parse(bytes, len, out);
  } catch (const std::bad_alloc&) {
    return RKNN_ERR_MALLOC_FAIL;
  } catch (...) {
    return RKNN_ERR_MODEL_INVALID;
  }
}

}  // namespace hostnpu
