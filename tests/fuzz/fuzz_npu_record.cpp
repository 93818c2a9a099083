// libFuzzer target for the recorder (VANTRA_NPU_RECORD): hostile tensor attributes and
// fetched outputs, as any runtime might hand them over, recorded as a replay model; the
// recording is then loaded back through the host runtime, which must accept it whenever
// the attributes describe real tensors and return the recorded bytes.
//
// The recorder's unit is compiled into this one, so that its recording can be reset
// before each input.
//
// Input: u8 input count, u8 output count (1 + value % 4 each), then per tensor u8 mode and
// what it asks for (see read_tensor), then the payload the output buffers copy from.
#include "model/npu_record.cpp"  // NOLINT: the unit under test, see above

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"

namespace {

std::string g_path;

struct TensorSpec {
  rknn_tensor_attr attr;
  bool describable;  // 1 to 16 dims, none 0, product and byte size within 32 bits
  // outputs only
  uint8_t want_float;
  bool has_buf;
  uint32_t buf_size;
  uint32_t fill_from;
};

bool plain_name(const char* name, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

// mode bits 0-1: 0 dims 1..4 of 1..8, 1 dims 1..4 of u16, 2 n_dims u8 raw with u32 dims,
// 3 no dims; bit 2 name of u8 length (raw bytes), bit 3 name fills the whole field;
// bit 4 type/fmt/qnt u8 raw, else type % 12; bit 5 zp i32 and scale f32 raw
// outputs: u8 want_float, u8 buffer mode (0 exact, 1 i8 delta, 2 none), u32 fill offset
void read_tensor(fuzz::Reader& r, bool output, TensorSpec* t) {
  rknn_tensor_attr& a = t->attr;
  std::memset(&a, 0, sizeof a);
  const uint8_t mode = r.u8();
  switch (mode & 3) {
    case 0:
    case 1:
      a.n_dims = 1 + r.u8() % 4;
      for (uint32_t i = 0; i < a.n_dims; ++i) a.dims[i] = (mode & 3) == 0 ? 1 + r.u8() % 8 : r.u16();
      break;
    case 2:
      a.n_dims = r.u8();
      for (uint32_t i = 0; i < a.n_dims && i < RKNN_MAX_DIMS; ++i) a.dims[i] = r.u32();
      break;
    default:
      a.n_dims = 0;
      break;
  }
  if (mode & 8) {
    for (char& c : a.name) c = static_cast<char>(r.u8());
  } else if (mode & 4) {
    const size_t name_len = r.u8() % 64;
    for (size_t i = 0; i < name_len; ++i) a.name[i] = static_cast<char>(r.u8());
  }
  if (mode & 16) {
    a.type = r.u8();
    a.fmt = r.u8();
    a.qnt_type = r.u8();
  } else {
    a.type = r.u8() % 12;
    a.fmt = kTensorFormatNchw;
    a.qnt_type = a.type == kTensorTypeInt8 ? kTensorQntAffine : kTensorQntNone;
  }
  if (mode & 32) {
    a.zp = r.i32();
    a.scale = r.f32();
  } else {
    a.zp = static_cast<int8_t>(r.u8());
    a.scale = 0.125f;
  }
  uint64_t product = 1;
  bool dims_ok = a.n_dims >= 1 && a.n_dims <= RKNN_MAX_DIMS;
  for (uint32_t i = 0; i < a.n_dims && i < RKNN_MAX_DIMS; ++i) {
    dims_ok = dims_ok && a.dims[i] != 0;
    product *= a.dims[i];
    if (product > 0xFFFFFFFFull) {
      dims_ok = false;
      product = 0;
      break;
    }
  }
  a.n_elems = static_cast<uint32_t>(product);
  a.size = static_cast<uint32_t>(tensor_bytes(a.type, product));
  t->want_float = output ? (r.u8() & 1) : 0;
  // The runtime states a tensor's bytes in 32 bits.
  dims_ok = dims_ok && tensor_bytes(a.type, product) <= 0xFFFFFFFFull &&
            tensor_bytes(t->want_float ? kTensorTypeFp32 : a.type, product) <= 0xFFFFFFFFull;
  t->describable = dims_ok;
  if (!output) return;
  const uint64_t bytes = tensor_bytes(t->want_float ? kTensorTypeFp32 : a.type, product);
  const uint8_t buf_mode = r.u8() % 3;
  const int delta = buf_mode == 1 ? static_cast<int8_t>(r.u8()) : 0;
  t->has_buf = buf_mode != 2;
  t->buf_size = static_cast<uint32_t>(delta < 0 && static_cast<uint64_t>(-delta) > bytes ? 0 : bytes + delta);
  t->fill_from = r.u32();
}

// The recording, loaded back: same tensors, outputs returning the recorded bytes.
void check_loaded(const std::vector<uint8_t>& file, const std::vector<TensorSpec>& ins,
                  const std::vector<TensorSpec>& outs, const std::vector<fuzz::ExactBuffer>& bufs) {
  std::vector<uint8_t> model = file;
  rknn_context ctx = 0;
  const int ret = rknn_init(&ctx, model.data(), static_cast<uint32_t>(model.size()), 0, nullptr);
  bool describable = true;
  for (const TensorSpec& t : ins) describable = describable && t.describable;
  for (const TensorSpec& t : outs) describable = describable && t.describable;
  if (ret != 0) {
    FUZZ_CHECK(!describable, "a recording of real tensors does not load: %d, %.400s", ret,
               reinterpret_cast<const char*>(file.data()));
    return;
  }
  rknn_input_output_num num{};
  FUZZ_CHECK(rknn_query(ctx, RKNN_QUERY_IN_OUT_NUM, &num, sizeof num) == 0 && num.n_input == ins.size() &&
                 num.n_output == outs.size(),
             "recorded counts differ");
  for (int side = 0; side < 2; ++side) {
    const std::vector<TensorSpec>& list = side == 0 ? ins : outs;
    for (uint32_t i = 0; i < list.size(); ++i) {
      const rknn_tensor_attr& want = list[i].attr;
      rknn_tensor_attr got{};
      got.index = i;
      FUZZ_CHECK(rknn_query(ctx, side == 0 ? RKNN_QUERY_INPUT_ATTR : RKNN_QUERY_OUTPUT_ATTR, &got, sizeof got) == 0,
                 "query of a recorded tensor failed");
      const bool as_float = side == 1 && list[i].want_float;
      FUZZ_CHECK(got.n_dims == want.n_dims && std::memcmp(got.dims, want.dims, want.n_dims * sizeof(uint32_t)) == 0,
                 "tensor %d/%u: dims differ", side, i);
      FUZZ_CHECK(got.type == (as_float ? kTensorTypeFp32 : want.type) && got.fmt == want.fmt &&
                     got.qnt_type == (as_float ? kTensorQntNone : want.qnt_type) && got.zp == want.zp,
                 "tensor %d/%u: codes differ", side, i);
      const float scale = std::isfinite(want.scale) ? want.scale : 1.0f;
      FUZZ_CHECK(std::memcmp(&got.scale, &scale, sizeof scale) == 0, "tensor %d/%u: scale %g for %g", side, i,
                 static_cast<double>(got.scale), static_cast<double>(want.scale));
      // A name is kept up to 255 bytes (bytes outside UTF-8 replaced, so only a plain one
      // comes back as it was); the runtime names an unnamed tensor itself.
      const size_t name_len = std::min<size_t>(strnlen(want.name, sizeof want.name), 255);
      const size_t got_len = strnlen(got.name, sizeof got.name);
      FUZZ_CHECK(got_len <= 255, "tensor %d/%u: name of %zu bytes", side, i, got_len);
      if (name_len > 0 && plain_name(want.name, name_len)) {
        FUZZ_CHECK(got_len == name_len && std::memcmp(got.name, want.name, name_len) == 0,
                   "tensor %d/%u: name differs", side, i);
      }
    }
  }
  std::vector<rknn_output> fetched(outs.size());
  for (uint32_t i = 0; i < outs.size(); ++i) {
    fetched[i] = rknn_output{};
    fetched[i].index = i;
    fetched[i].want_float = 0;
  }
  bool small = true;
  for (const TensorSpec& t : outs) small = small && tensor_bytes(t.want_float ? 0 : t.attr.type, t.attr.n_elems) <= (1u << 20);
  if (small && rknn_outputs_get(ctx, static_cast<uint32_t>(fetched.size()), fetched.data(), nullptr) == 0) {
    for (uint32_t i = 0; i < outs.size(); ++i) {
      const uint8_t* got = static_cast<const uint8_t*>(fetched[i].buf);
      const size_t given = outs[i].has_buf ? bufs[i].size : 0;
      for (uint32_t b = 0; b < fetched[i].size; ++b) {
        const uint8_t want = b < given ? bufs[i].data[b] : 0;
        FUZZ_CHECK(got[b] == want, "output %u byte %u: replayed %u, recorded %u", i, b, got[b], want);
      }
    }
    rknn_outputs_release(ctx, static_cast<uint32_t>(fetched.size()), fetched.data());
  }
  rknn_destroy(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  g_path = fuzz::temp_path("fuzz_npu_record") + ".vnpu";
  setenv("VANTRA_NPU_RECORD", g_path.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader r(data, size);
  std::vector<TensorSpec> ins(1 + r.u8() % 4), outs(1 + r.u8() % 4);
  for (TensorSpec& t : ins) read_tensor(r, false, &t);
  for (TensorSpec& t : outs) read_tensor(r, true, &t);
  uint64_t total = 0;
  for (const TensorSpec& t : outs) {
    total += t.has_buf ? t.buf_size : 0;
    // A recording holds every output whole, zeros included: keep the files small.
    total += tensor_bytes(t.want_float ? 0 : t.attr.type, t.attr.n_elems);
  }
  if (total > (4u << 20)) return 0;

  const uint8_t* payload = r.rest();
  const size_t payload_size = r.remaining();
  std::vector<fuzz::ExactBuffer> bufs(outs.size());
  std::vector<rknn_output> outputs(outs.size());
  for (size_t i = 0; i < outs.size(); ++i) {
    outputs[i] = rknn_output{};
    outputs[i].index = static_cast<uint32_t>(i);
    outputs[i].want_float = outs[i].want_float;
    if (!outs[i].has_buf) continue;
    uint8_t* p = bufs[i].reset(outs[i].buf_size);
    for (uint32_t b = 0; b < outs[i].buf_size; ++b) {
      p[b] = payload_size > 0 ? payload[(b + outs[i].fill_from) % payload_size] : static_cast<uint8_t>(b);
    }
    outputs[i].buf = p;
    outputs[i].size = outs[i].buf_size;
  }
  std::vector<rknn_tensor_attr> in_attrs, out_attrs;
  for (const TensorSpec& t : ins) in_attrs.push_back(t.attr);
  for (const TensorSpec& t : outs) out_attrs.push_back(t.attr);
  rknn_app_context_t ctx;
  ctx.io_num.n_input = static_cast<uint32_t>(ins.size());
  ctx.io_num.n_output = static_cast<uint32_t>(outs.size());
  ctx.input_attrs = in_attrs.data();
  ctx.output_attrs = out_attrs.data();

  unlink(g_path.c_str());
  recording.reset();
  // The payload doubles as the model input a fingerprint is taken of.
  npu_record_outputs(&ctx, outputs.data(), payload, payload_size);
  FILE* f = std::fopen(g_path.c_str(), "rb");
  FUZZ_CHECK(f != nullptr, "nothing recorded");
  std::vector<uint8_t> file;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) file.insert(file.end(), chunk, chunk + n);
  std::fclose(f);
  check_loaded(file, ins, outs, bufs);
  return 0;
}
