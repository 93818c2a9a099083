// Frames of a replay model: the choice of the frame for an input by its fingerprint, and
// the inflation of zlib ranges, checked at load and done again, lazily, for the frame a
// context chooses (kept while it chooses the same frame again). The model itself never
// changes after load; all of this state belongs to one context.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "hostnpu_internal.h"

namespace hostnpu {
namespace {

// zlib counts in 32 bits: longer ranges go in slices.
constexpr size_t kSlice = size_t{1} << 30;
constexpr size_t kCheckWindow = size_t{1} << 16;

}  // namespace

bool inflate_range(const uint8_t* src, size_t n, uint8_t* dst, size_t size) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit(&zs) != Z_OK) return false;
  std::vector<uint8_t> window;
  if (dst == nullptr) window.resize(std::min(size, kCheckWindow));
  size_t consumed = 0, produced = 0;
  bool ok = false;
  for (;;) {
    if (zs.avail_in == 0 && consumed < n) {
      const size_t slice = std::min(n - consumed, kSlice);
      zs.next_in = const_cast<Bytef*>(src + consumed);
      zs.avail_in = static_cast<uInt>(slice);
      consumed += slice;
    }
    // Past the declared size one spare byte catches a stream that goes on.
    uint8_t spare;
    uint8_t* out;
    size_t room;
    if (produced < size) {
      out = dst != nullptr ? dst + produced : window.data();
      room = std::min(size - produced, dst != nullptr ? kSlice : window.size());
    } else {
      out = &spare;
      room = 1;
    }
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(room);
    const int r = inflate(&zs, Z_NO_FLUSH);
    produced += room - zs.avail_out;
    if (produced > size) break;  // a bomb: more than the tensor holds
    if (r == Z_STREAM_END) {
      ok = produced == size && zs.avail_in == 0 && consumed == n;
      break;
    }
    if (r == Z_BUF_ERROR && zs.avail_in == 0 && consumed < n) continue;
    if (r != Z_OK) break;  // damaged, or cut short
  }
  inflateEnd(&zs);
  return ok;
}

int choose_frame(ModelContext& ctx) {
  const ReplayModel& m = ctx.model;
  FrameChoice& c = ctx.replay;
  uint32_t best = 0, best_distance = 0;
  if (m.fingerprinted) {
    const size_t n = replay_fingerprint::fingerprint_size(m.geometry);
    InputFingerprint here = ctx.input0_fingerprint;
    // An input never set counts as all zero.
    if (!ctx.input0_set) replay_fingerprint::compute(nullptr, 0, m.geometry, here.data());
    best_distance = std::numeric_limits<uint32_t>::max();
    for (size_t i = 0; i < m.frames.size(); ++i) {
      const uint32_t d = replay_fingerprint::distance(here.data(), m.payload.data() + m.frames[i].fingerprint_offset, n);
      if (d < best_distance) {
        best_distance = d;
        best = static_cast<uint32_t>(i);
      }
    }
  }
  c.frame = best;
  c.distance = best_distance;
  c.ran = true;
  return ready_frame(ctx);
}

int ready_frame(ModelContext& ctx) {
  const ReplayModel& m = ctx.model;
  FrameChoice& c = ctx.replay;
  if (c.inflated_frame == static_cast<int64_t>(c.frame)) return RKNN_SUCC;
  try {
    c.inflated.resize(m.outputs.size());
  } catch (const std::bad_alloc&) {
    return RKNN_ERR_MALLOC_FAIL;
  }
  c.inflated_frame = -1;
  const Frame& f = m.frames[c.frame];
  for (size_t i = 0; i < m.outputs.size(); ++i) {
    const Range& r = f.outputs[i];
    std::shared_ptr<MappedBytes>& buf = c.inflated[i];
    if (!r.has_data || m.outputs[i].encoding != Encoding::kZlib) continue;
    try {
      // Bytes a caller still views are left as they are, for it; idle views of the
      // bytes rewritten in place show the new ones.
      if (buf == nullptr || is_lent(ctx, buf.get())) {
        if (buf != nullptr) drop_views(ctx, buf.get());
        buf = std::make_shared<MappedBytes>();
      }
    } catch (const std::bad_alloc&) {
      return RKNN_ERR_MALLOC_FAIL;
    }
    if (!buf->reset(m.outputs[i].size)) return RKNN_ERR_MALLOC_FAIL;
    // Checked at load: this cannot fail on an intact model.
    if (!inflate_range(m.payload.data() + r.offset, r.stored, buf->data(), buf->size())) return RKNN_ERR_MODEL_INVALID;
  }
  c.inflated_frame = c.frame;
  return RKNN_SUCC;
}

OutputSource frame_output(const ModelContext& ctx, size_t index) {
  const ReplayModel& m = ctx.model;
  const Range& r = m.frames[ctx.replay.frame].outputs[index];
  OutputSource s;
  if (!r.has_data) return s;
  if (m.outputs[index].encoding == Encoding::kZlib) {
    s.owner = ctx.replay.inflated[index];
    s.bytes = s.owner.get();
  } else {
    s.bytes = &m.payload;
    s.offset = r.offset;
  }
  return s;
}

rknn_host_replay_frame describe_frame(const ModelContext& ctx) {
  const ReplayModel& m = ctx.model;
  const FrameChoice& c = ctx.replay;
  rknn_host_replay_frame rec;
  std::memset(&rec, 0, sizeof rec);
  rec.frame = c.frame;
  rec.n_frames = static_cast<uint32_t>(m.frames.size());
  rec.ran = c.ran ? 1 : 0;
  rec.fingerprinted = m.fingerprinted ? 1 : 0;
  if (m.fingerprinted) {
    rec.far_distance = replay_fingerprint::far_distance(m.geometry);
    rec.distance = c.ran ? c.distance : 0;
    rec.far = c.ran && c.distance > rec.far_distance ? 1 : 0;
  }
  return rec;
}

}  // namespace hostnpu
