// Internal pieces of the host NPU runtime: the parsed replay model, element conversions
// and the registry of live handles. Nothing here is exported from the shared library.
#ifndef VANTRA_HOSTNPU_INTERNAL_H
#define VANTRA_HOSTNPU_INTERNAL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cores.h"
#include "mapped_bytes.h"
#include "model/replay/fingerprint.h"
#include "rknn_api.h"

// Only the runtime operations themselves leave the shared library.
#define HOSTNPU_EXPORT __attribute__((visibility("default")))

namespace hostnpu {

// Longest run delay a model may ask for; a larger value is refused at load so that a
// hostile file cannot park a caller for hours.
constexpr int64_t kMaxRunDelayMs = 60000;

// How the payload stores a tensor's elements: as they are, or as one zlib stream each.
enum class Encoding : uint8_t { kRaw, kZlib };

struct TensorDesc {
  std::string name;
  std::vector<uint32_t> dims;
  uint32_t n_elems = 0;
  uint32_t size = 0;  // bytes of the tensor in its own type
  int32_t fmt = RKNN_TENSOR_NCHW;
  int32_t type = RKNN_TENSOR_FLOAT32;
  int32_t qnt_type = RKNN_TENSOR_QNT_NONE;
  int32_t zp = 0;
  float scale = 1.0f;
  bool has_data = false;   // false: every element is zero
  size_t data_offset = 0;  // into ReplayModel::payload
  size_t data_stored = 0;  // bytes stored there: `size`, or the length of a zlib stream
  Encoding encoding = Encoding::kRaw;  // outputs of a version 2 model
};

// One output's elements in one frame: `stored` payload bytes at `offset`, the output's
// `size` bytes themselves (raw) or a zlib stream that inflates to exactly them. Without
// data every element is zero.
struct Range {
  bool has_data = false;
  size_t offset = 0;
  size_t stored = 0;
};

// What one run of a replay model can return: each output's range, and the fingerprint of
// the input it was recorded for (model/replay/fingerprint.h).
struct Frame {
  std::vector<Range> outputs;  // one per output
  bool has_fingerprint = false;
  size_t fingerprint_offset = 0;  // into ReplayModel::payload
};

struct QueryFault {
  int32_t cmd = 0;
  uint32_t index = 0;  // not compared for the count query
  int32_t ret = 0;
};

struct Faults {
  int32_t init = 0;  // 0: no fault
  int32_t inputs_set = 0;
  int32_t run = 0;
  int32_t outputs_get = 0;
  uint32_t run_delay_ms = 0;
  std::vector<QueryFault> query;
};

struct ReplayModel {
  std::vector<TensorDesc> inputs;
  std::vector<TensorDesc> outputs;
  Faults faults;
  Timing timing;
  MappedBytes payload;  // read-only once loaded
  // At least one. Either every frame has a fingerprint (of input 0's geometry) or none.
  std::vector<Frame> frames;
  bool fingerprinted = false;
  replay_fingerprint::Geometry geometry;
};

// Most frames a model may hold.
constexpr size_t kMaxFrames = 1u << 20;

// Parses a version 1 or 2 replay model. Returns 0, or a negative status for anything that is
// not a valid model. Never throws.
int parse_replay_model(const uint8_t* bytes, size_t len, ReplayModel* out) noexcept;

// Bytes of n_elems elements of `type` (INT4 packs two a byte, rounded up; unknown codes
// take four bytes an element). False when the count does not fit in 32 bits.
bool tensor_byte_size(int32_t type, uint64_t n_elems, uint32_t* bytes);

float half_to_float(uint16_t h);
float bf16_to_float(uint16_t h);

// Writes desc.n_elems float32 values for the tensor's raw bytes `raw` (desc.size bytes;
// null means all zero): affine integers dequantised, half and bfloat16 widened, other
// integers converted by value, unknown types taken as float32 bits. dst needs no
// alignment; float32 bits are copied as they are, every other type in one tight loop.
void tensor_to_float(const TensorDesc& desc, const uint8_t* raw, uint8_t* dst);

// ----------------------------------------------------------------- live handles

// A buffer of rknn_outputs_get for converted elements: malloc'ed, handed out until its
// release, then kept for the next fetch (grown when an output needs more) until the
// context goes.
struct OutputBuffer {
  void* data = nullptr;
  size_t capacity = 0;
  bool in_use = false;
};

// Elements handed out as they are stored: a copy-on-write view of the payload or of the
// context's inflated elements (`owner`, kept from being rewritten while lent), or of zero
// pages. Given back unwritten, a view of stored bytes stays mapped, idle, for the next
// fetch of the same range (no new mapping, no page faults); otherwise it is unmapped.
struct LentView {
  View view;
  const MappedBytes* bytes = nullptr;  // null: zero pages
  size_t offset = 0;
  size_t size = 0;
  std::shared_ptr<const MappedBytes> owner;
  bool lent = true;
  uint64_t last_use = 0;  // of an idle view: when it was given back
};

// The frame a context replays: the one each rknn_run chooses for its input, and the
// inflated elements of its zlib outputs, kept while the same frame is chosen again.
struct FrameChoice {
  uint32_t frame = 0;
  uint32_t distance = 0;
  bool ran = false;
  int64_t inflated_frame = -1;  // the frame `inflated` holds; -1: none yet
  std::vector<std::shared_ptr<MappedBytes>> inflated;  // per output; null for raw outputs
};

// The fingerprint of a clip's input (model/replay/fingerprint.h), at its largest.
using InputFingerprint =
    std::array<uint8_t, replay_fingerprint::kGrid * replay_fingerprint::kGrid * replay_fingerprint::kMaxChannels>;

struct ModelContext {
  explicit ModelContext(std::shared_ptr<const ReplayModel> loaded_model)
      : loaded(std::move(loaded_model)), model(*loaded) {}
  std::shared_ptr<const ReplayModel> loaded;  // shared with the context's duplicates
  const ReplayModel& model;                   // *loaded; never changes after rknn_init
  CoreUse cores;
  std::mutex mu;  // guards everything below
  std::vector<uint8_t> input0;  // kept only for a dump (see rknn_inputs_set)
  bool input0_set = false;
  bool input0_kept = false;
  InputFingerprint input0_fingerprint{};  // of a clip's input 0 last set
  std::vector<OutputBuffer> output_bufs;
  std::vector<LentView> views;
  uint64_t view_clock = 0;
  FrameChoice replay;
  ~ModelContext();
};

// ----------------------------------------------------------------- frames (frames.cpp)

// Inflates the zlib stream of the n bytes at src into exactly `size` bytes at dst (null:
// only checks them). False unless the stream is whole and intact, ends with the n bytes
// and gives exactly `size` bytes; a stream that gives more is stopped one byte past.
bool inflate_range(const uint8_t* src, size_t n, uint8_t* dst, size_t size);

// Chooses the frame for the input last set: the frame whose fingerprint is nearest
// (ties: the lowest index), frame 0 in a model without fingerprints; then readies its
// outputs. Returns 0 or a negative status. The caller holds ctx.mu.
int choose_frame(ModelContext& ctx);

// Inflates the chosen frame's zlib outputs unless they are ready. Returns 0 or a
// negative status. The caller holds ctx.mu.
int ready_frame(ModelContext& ctx);

// Where the raw elements of output `index` in the chosen frame (its `size` bytes) are:
// `offset` into `bytes`, which is null when they are all zero; `owner` holds inflated
// elements. Valid after ready_frame() until the next choice. The caller holds ctx.mu.
struct OutputSource {
  const MappedBytes* bytes = nullptr;
  size_t offset = 0;
  std::shared_ptr<const MappedBytes> owner;
};
OutputSource frame_output(const ModelContext& ctx, size_t index);

// The record of RKNN_QUERY_HOST_REPLAY_FRAME. The caller holds ctx.mu.
rknn_host_replay_frame describe_frame(const ModelContext& ctx);

// ----------------------------------------------------------------- views (output_views.cpp)

// Lends a view of the `size` stored bytes of an output (`source`): an idle one of the same
// range, else a new one. Null when no view can be given: the bytes are not in a memory
// file, not aligned as a malloc'ed block is, or mapping fails. The caller holds ctx.mu.
void* lend_view(ModelContext& ctx, const OutputSource& source, size_t size);

// Takes back a lent view: kept idle when its holder wrote nothing to it (the context keeps
// at most two idle views an output, the oldest unmapped first), unmapped otherwise. False
// when `data` is no view lent by the context. The caller holds ctx.mu.
bool take_back_view(ModelContext& ctx, void* data);

// True when a view of `bytes` is lent. The caller holds ctx.mu.
bool is_lent(const ModelContext& ctx, const MappedBytes* bytes);

// Unmaps the idle views of `bytes` (all views, lent ones too, when `bytes` is null), as
// the context goes or before those bytes are dropped. The caller holds ctx.mu.
void drop_views(ModelContext& ctx, const MappedBytes* bytes);

struct MemBlock {
  rknn_tensor_mem pub{};  // what the caller sees; its fields are never trusted
  std::unique_ptr<uint8_t[]> data;
  uint32_t size = 0;
  uint64_t owner = 0;
};

struct MatmulContext {
  int32_t M = 0, K = 0, N = 0;
  rknn_matmul_io_attr attrs{};
  std::mutex mu;  // guards the bindings
  std::weak_ptr<MemBlock> bound[3];  // A, B, C
};

class Registry {
 public:
  uint64_t add_model(std::shared_ptr<ModelContext> ctx);
  uint64_t add_matmul(std::shared_ptr<MatmulContext> ctx);
  std::shared_ptr<ModelContext> find_model(uint64_t handle);
  std::shared_ptr<MatmulContext> find_matmul(uint64_t handle);
  bool remove_model(uint64_t handle);
  bool remove_matmul(uint64_t handle);
  bool is_live(uint64_t handle);

  rknn_tensor_mem* add_mem(std::shared_ptr<MemBlock> block);
  std::shared_ptr<MemBlock> find_mem(const rknn_tensor_mem* mem);
  bool remove_mem(uint64_t owner, const rknn_tensor_mem* mem);

 private:
  void drop_mems_of(uint64_t owner, std::vector<std::shared_ptr<MemBlock>>* dropped);

  std::mutex mu_;
  uint64_t next_ = 1;
  std::map<uint64_t, std::shared_ptr<ModelContext>> models_;
  std::map<uint64_t, std::shared_ptr<MatmulContext>> matmuls_;
  std::map<const rknn_tensor_mem*, std::shared_ptr<MemBlock>> mems_;
};

// The process-wide registry; never destroyed, so calls made during exit stay safe.
Registry& registry();

}  // namespace hostnpu

#endif  // VANTRA_HOSTNPU_INTERNAL_H
