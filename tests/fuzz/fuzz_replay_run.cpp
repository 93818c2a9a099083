// libFuzzer target for the host NPU runtime through a whole run: any bytes loaded as a
// replay model by rknn_init, then queried, given inputs (rknn_inputs_set), run (rknn_run)
// and its outputs fetched twice and released. Every call's status must be the one the
// model's faults ask for, the frame a run returned one of the model's (of a clip: at the
// distance the input's fingerprint has to it), and raw outputs the bytes the model file
// holds for that frame (inflated here on their own when they are zlib streams).
//
// Input: u8 options (bit 0 all outputs as float, bit 1 none as float, else every other
// one; bit 2 inputs sent in their own type, else as UINT8; bit 3 a one-byte-short input
// first; bits 4 to 6 the context's core mask, the last a refused one; bit 7 everything
// done on a duplicate of the context, the original destroyed first), then the model file.
// Every run takes 10 us on the emulated cores, whatever run time the model asks for.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_input.h"
#include "model/replay/fingerprint.h"
#include "model/tensor_codes.h"
#include "rknn_api.h"

namespace {

// Inputs and outputs beyond this are not sent or fetched: a valid model may declare
// gigabytes of zeros.
constexpr uint64_t kMaxBytes = 1u << 20;
constexpr uint32_t kMaxInputs = 8;
constexpr uint32_t kMaxOutputs = 16;

struct Expect {
  int inputs_set = 0;
  int run = 0;
  int outputs_get = 0;
  bool delayed = false;
  bool query_faults = false;
  const uint8_t* payload = nullptr;
  size_t payload_size = 0;
  nlohmann::json outputs;
  int version = 1;
  nlohmann::json frames;  // version 2 with "frames"; null otherwise
};

int fault(const nlohmann::json& faults, const char* key) {
  auto it = faults.find(key);
  return it != faults.end() && it->is_number_integer() ? it->get<int>() : 0;
}

// What a loaded model asks of the calls after rknn_init, read from its own description.
Expect expectations(const uint8_t* data, size_t size) {
  Expect e;
  const uint8_t* json_begin = data + 8;
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(json_begin, 0, size - 8));
  const nlohmann::json doc = nlohmann::json::parse(json_begin, nul, nullptr, false);
  e.payload = nul + 1;
  e.payload_size = static_cast<size_t>(data + size - e.payload);
  e.outputs = doc.at("outputs");
  e.version = data[7] == '2' ? 2 : 1;
  if (e.version == 2 && doc.contains("frames")) e.frames = doc.at("frames");
  auto faults = doc.find("faults");
  if (faults != doc.end()) {
    e.inputs_set = fault(*faults, "inputs_set");
    e.run = fault(*faults, "run");
    e.outputs_get = fault(*faults, "outputs_get");
    e.delayed = fault(*faults, "run_delay_ms") > 0;
    e.query_faults = faults->contains("query");
  }
  return e;
}

// The bytes output i of frame f holds: its range (the frame's, else the output's own),
// zeros without one, inflated when the output's encoding says zlib.
std::vector<uint8_t> expected_bytes(const Expect& e, uint32_t f, uint32_t i, uint32_t size) {
  const nlohmann::json& range = e.frames.is_null() ? e.outputs[i] : e.frames[f].at("outputs")[i];
  auto offset = range.find("data");
  std::vector<uint8_t> out(size, 0);
  if (offset == range.end()) return out;
  const size_t at = offset->get<size_t>();
  auto enc = e.outputs[i].find("encoding");
  if (e.version == 2 && enc != e.outputs[i].end() && *enc == "zlib") {
    uLongf n = size;
    const size_t stored = range.at("data_bytes").get<size_t>();
    FUZZ_CHECK(uncompress(out.data(), &n, e.payload + at, static_cast<uLong>(stored)) == Z_OK && n == size,
               "output %u of frame %u: the runtime took a stream that does not inflate to %u bytes", i, f, size);
    return out;
  }
  std::memcpy(out.data(), e.payload + at, size);
  return out;
}

void exercise(rknn_context ctx, uint8_t options, const Expect& e) {
  rknn_input_output_num num{};
  if (rknn_query(ctx, RKNN_QUERY_IN_OUT_NUM, &num, sizeof num) != 0) {
    FUZZ_CHECK(e.query_faults, "count query failed without a fault");
    return;
  }
  FUZZ_CHECK(num.n_output == e.outputs.size(), "%u outputs, the model has %zu", num.n_output, e.outputs.size());
  if (num.n_input > kMaxInputs || num.n_output > kMaxOutputs) return;

  std::vector<rknn_tensor_attr> in_attrs(num.n_input), out_attrs(num.n_output);
  for (uint32_t i = 0; i < num.n_input; ++i) {
    in_attrs[i] = rknn_tensor_attr{};
    in_attrs[i].index = i;
    if (rknn_query(ctx, RKNN_QUERY_INPUT_ATTR, &in_attrs[i], sizeof in_attrs[i]) != 0) {
      FUZZ_CHECK(e.query_faults, "input query failed without a fault");
      return;
    }
  }
  for (uint32_t i = 0; i < num.n_output; ++i) {
    out_attrs[i] = rknn_tensor_attr{};
    out_attrs[i].index = i;
    if (rknn_query(ctx, RKNN_QUERY_OUTPUT_ATTR, &out_attrs[i], sizeof out_attrs[i]) != 0) {
      FUZZ_CHECK(e.query_faults, "output query failed without a fault");
      return;
    }
    const rknn_tensor_attr& a = out_attrs[i];
    uint64_t product = 1;
    for (uint32_t d = 0; d < a.n_dims; ++d) product *= a.dims[d];
    FUZZ_CHECK(a.n_dims >= 1 && a.n_dims <= RKNN_MAX_DIMS && product == a.n_elems &&
                   a.size == tensor_bytes(a.type, a.n_elems),
               "output %u attribute: n_dims %u n_elems %u size %u", i, a.n_dims, a.n_elems, a.size);
  }

  // Inputs: each buffer exactly as long as its stated type needs.
  std::vector<fuzz::ExactBuffer> in_bufs(num.n_input);
  std::vector<rknn_input> inputs(num.n_input);
  for (uint32_t i = 0; i < num.n_input; ++i) {
    const int type = (options & 4) ? in_attrs[i].type : kTensorTypeUint8;
    const uint64_t bytes = tensor_bytes(type, in_attrs[i].n_elems);
    if (bytes > kMaxBytes || type < kTensorTypeFp32 || type > kTensorTypeBf16) return;
    uint8_t* p = in_bufs[i].reset(static_cast<size_t>(bytes));
    for (uint64_t b = 0; b < bytes; ++b) p[b] = static_cast<uint8_t>(b * 31 + i);
    inputs[i] = rknn_input{};
    inputs[i].index = i;
    inputs[i].buf = p;
    inputs[i].size = static_cast<uint32_t>(bytes);
    inputs[i].type = static_cast<decltype(inputs[i].type)>(type);
    inputs[i].fmt = static_cast<decltype(inputs[i].fmt)>(kTensorFormatNhwc);
  }
  if ((options & 8) && num.n_input > 0 && inputs[0].size > 0) {
    inputs[0].size--;
    const int short_ret = rknn_inputs_set(ctx, num.n_input, inputs.data());
    FUZZ_CHECK(short_ret != 0, "a short input was taken");
    inputs[0].size++;
  }
  const int set_ret = rknn_inputs_set(ctx, num.n_input, inputs.data());
  FUZZ_CHECK(set_ret == e.inputs_set, "rknn_inputs_set %d, the model's fault %d", set_ret, e.inputs_set);

  bool ran = false;
  if (!e.delayed) {
    const int run_ret = rknn_run(ctx, nullptr);
    FUZZ_CHECK(run_ret == e.run, "rknn_run %d, the model's fault %d", run_ret, e.run);
    ran = run_ret == 0;
  }
  rknn_host_replay_frame frame{};
  FUZZ_CHECK(rknn_query(ctx, RKNN_QUERY_HOST_REPLAY_FRAME, &frame, sizeof frame) == 0, "frame query failed");
  const size_t n_frames = e.frames.is_null() ? 1 : e.frames.size();
  FUZZ_CHECK(frame.n_frames == n_frames && frame.frame < n_frames && frame.ran == (ran ? 1 : 0),
             "frame %u of %u (ran %u), the model has %zu", frame.frame, frame.n_frames, frame.ran, n_frames);
  if (ran && frame.fingerprinted) {
    // The input 0 sent, fingerprinted here, is at the reported distance from that frame.
    replay_fingerprint::Geometry g;
    FUZZ_CHECK(replay_fingerprint::input_geometry(in_attrs[0].fmt, in_attrs[0].dims, in_attrs[0].n_dims, &g),
               "frames with fingerprints for an input that cannot have one");
    std::vector<uint8_t> here(replay_fingerprint::fingerprint_size(g));
    // An input never set (the set call failed) counts as all zero.
    const bool set = set_ret == 0;
    replay_fingerprint::compute(set ? in_bufs[0].data : nullptr, set ? in_bufs[0].size : 0, g, here.data());
    const size_t at = e.frames[frame.frame].at("fingerprint").get<size_t>();
    const uint32_t d = replay_fingerprint::distance(here.data(), e.payload + at, here.size());
    FUZZ_CHECK(d == frame.distance && frame.far == (d > frame.far_distance ? 1 : 0), "frame %u at distance %u, not %u",
               frame.frame, frame.distance, d);
    for (size_t k = 0; k < n_frames; ++k) {
      const size_t other = e.frames[k].at("fingerprint").get<size_t>();
      const uint32_t dk = replay_fingerprint::distance(here.data(), e.payload + other, here.size());
      FUZZ_CHECK(dk > d || (dk == d && k >= frame.frame), "frame %zu is nearer than frame %u", k, frame.frame);
    }
  }

  std::vector<rknn_output> outs(num.n_output);
  for (uint32_t i = 0; i < num.n_output; ++i) {
    const uint64_t fetched = static_cast<uint64_t>(out_attrs[i].n_elems) * 4;
    if (fetched > kMaxBytes || out_attrs[i].size > kMaxBytes) return;
    outs[i] = rknn_output{};
    outs[i].index = i;
    outs[i].want_float = (options & 1) ? 1 : (options & 2) ? 0 : static_cast<uint8_t>(i % 2);
  }
  if (outs.empty()) return;
  std::vector<std::vector<uint8_t>> first(num.n_output);
  for (int round = 0; round < 2; ++round) {
    std::vector<rknn_output> got = outs;
    const int get_ret = rknn_outputs_get(ctx, num.n_output, got.data(), nullptr);
    FUZZ_CHECK(get_ret == e.outputs_get, "rknn_outputs_get %d, the model's fault %d", get_ret, e.outputs_get);
    if (get_ret != 0) return;
    for (uint32_t i = 0; i < num.n_output; ++i) {
      const rknn_tensor_attr& a = out_attrs[i];
      const uint64_t want = got[i].want_float ? static_cast<uint64_t>(a.n_elems) * 4 : a.size;
      FUZZ_CHECK(got[i].buf != nullptr && got[i].size == want, "output %u: %u bytes, expected %llu", i, got[i].size,
                 static_cast<unsigned long long>(want));
      const uint8_t* bytes = static_cast<const uint8_t*>(got[i].buf);
      if (round == 0) {
        first[i].assign(bytes, bytes + got[i].size);
      } else {
        FUZZ_CHECK(std::memcmp(first[i].data(), bytes, got[i].size) == 0, "output %u changed between fetches", i);
      }
      if (got[i].want_float && a.type != kTensorTypeFp32) continue;
      // Raw (or float32) outputs are the model's own bytes for the frame, zeros without "data".
      const std::vector<uint8_t> expected = expected_bytes(e, frame.frame, i, got[i].size);
      for (uint32_t b = 0; b < got[i].size; ++b) {
        FUZZ_CHECK(bytes[b] == expected[b], "output %u byte %u: %u, the model holds %u", i, b, bytes[b], expected[b]);
      }
    }
    FUZZ_CHECK(rknn_outputs_release(ctx, num.n_output, got.data()) == 0, "rknn_outputs_release failed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("VANTRA_NPU_RUN_MS", "0.01", 1);
  unsetenv("VANTRA_NPU_CORES");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0xFFFFFFFFu) return 0;
  const uint8_t options = data[0];
  std::vector<uint8_t> model(data + 1, data + size);  // rknn_init takes a writable pointer
  rknn_context ctx = 0;
  if (rknn_init(&ctx, model.empty() ? nullptr : model.data(), static_cast<uint32_t>(model.size()), 0, nullptr) !=
      0) {
    return 0;
  }
  static const uint32_t kMasks[8] = {0, 1, 2, 4, 3, 7, 0xffff, 8};
  const uint32_t mask = kMasks[(options >> 4) & 7];
  const int mask_ret = rknn_set_core_mask(ctx, static_cast<rknn_core_mask>(mask));
  FUZZ_CHECK((mask_ret == 0) == (mask != 8), "rknn_set_core_mask(%u) returned %d", mask, mask_ret);
  if (options & 0x80) {
    rknn_context dup = 0;
    FUZZ_CHECK(rknn_dup_context(&ctx, &dup) == 0 && dup != 0, "rknn_dup_context failed");
    FUZZ_CHECK(rknn_destroy(ctx) == 0, "rknn_destroy of the original failed");
    ctx = dup;
  }
  exercise(ctx, options, expectations(model.data(), model.size()));
  FUZZ_CHECK(rknn_destroy(ctx) == 0, "rknn_destroy failed");
  return 0;
}
