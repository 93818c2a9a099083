// Clips: frames kept as stored ranges (deflated or raw), identical ranges once, and the
// version 2 description that points each frame's outputs and fingerprint at them.
#include "model/replay/clip_writer.h"

#include <zlib.h>

#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>

namespace replay_writer {
namespace {

// 64-bit FNV-1a: only to find candidates for a byte-for-byte comparison.
uint64_t hash_bytes(const std::vector<uint8_t>& b) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t v : b) {
    h ^= v;
    h *= 1099511628211ull;
  }
  return h ^ b.size();
}

// The tensor's `size` bytes: what `data` has of them, zeros after.
std::vector<uint8_t> exact_bytes(const Bytes& b) {
  std::vector<uint8_t> out(static_cast<size_t>(b.size), 0);
  // A buffer of 6 bytes for a tensor of 8 gives those 6 and two zeros; one of 10 is cut to 8.
  const uint64_t have = b.data == nullptr ? 0 : (b.available < b.size ? b.available : b.size);
  if (have > 0) std::memcpy(out.data(), b.data, static_cast<size_t>(have));
  return out;
}

bool deflate_bytes(const std::vector<uint8_t>& raw, int level, std::vector<uint8_t>* out) {
  // compressBound gives the worst case, so compress2 cannot run out of room; it then sets n to the
  // length really used.
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  out->resize(n);
  if (compress2(out->data(), &n, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK) return false;
  out->resize(n);
  out->shrink_to_fit();
  return true;
}

}  // namespace

// Frames refer to blobs by index, which holds because blobs are only appended. Blob i starts at
// offsets[i] of the payload, and `end` is the sum of all blob sizes.
struct Clip::State {
  std::vector<nlohmann::json> inputs, outputs;
  bool compress = false;
  int level = 1;
  std::vector<std::vector<uint8_t>> blobs;  // the payload, in order
  std::vector<uint64_t> offsets;            // of each blob
  uint64_t end = 0;
  // A multimap, because different contents may share a hash.
  std::unordered_multimap<uint64_t, size_t> by_hash;
  struct Frame {
    std::vector<long long> outputs;  // blob per output, -1: all zero
    long long fingerprint = -1;
  };
  std::vector<Frame> frames;
  uint64_t raw = 0;

  // The blob holding exactly these bytes, added when there is none yet.
  size_t blob(std::vector<uint8_t>&& bytes) {
    const uint64_t h = hash_bytes(bytes);
    auto range = by_hash.equal_range(h);
    for (auto it = range.first; it != range.second; ++it) {
      if (blobs[it->second] == bytes) return it->second;
    }
    blobs.push_back(std::move(bytes));
    // The old end is the new blob's offset: blobs of 10 and 4 bytes get offsets 0 and 10, and
    // `end` becomes 14.
    offsets.push_back(end);
    end += blobs.back().size();
    by_hash.emplace(h, blobs.size() - 1);
    return blobs.size() - 1;
  }
};

Clip::Clip(std::vector<nlohmann::json> inputs, std::vector<nlohmann::json> outputs, bool compress, int level)
    : s_(new State) {
  s_->inputs = std::move(inputs);
  s_->outputs = std::move(outputs);
  s_->compress = compress;
  s_->level = level;
}

// Defined here because unique_ptr needs the complete State to delete it.
Clip::~Clip() = default;

// The frame and its raw byte count are committed only after every output and the fingerprint have
// been stored, so a failure leaves frame_count() unchanged.
bool Clip::add_frame(const std::vector<Bytes>& outputs, const std::vector<uint8_t>& fingerprint) {
  if (outputs.size() != s_->outputs.size()) return false;
  try {
    State::Frame f;
    uint64_t raw = 0;
    for (const Bytes& b : outputs) {
      if (b.size == 0) {
        f.outputs.push_back(-1);
        continue;
      }
      std::vector<uint8_t> bytes = exact_bytes(b);
      raw += bytes.size();
      if (s_->compress) {
        std::vector<uint8_t> packed;
        if (!deflate_bytes(bytes, s_->level, &packed)) return false;
        // From here `bytes` is the packed form, so sharing compares deflated streams; equal
        // outputs still match, as they are deflated at the same level.
        bytes.swap(packed);
      }
      f.outputs.push_back(static_cast<long long>(s_->blob(std::move(bytes))));
    }
    // The fingerprint is stored undeflated whatever `compress` says, and copied because blob()
    // takes over its argument.
    if (!fingerprint.empty()) f.fingerprint = static_cast<long long>(s_->blob(std::vector<uint8_t>(fingerprint)));
    s_->frames.push_back(std::move(f));
    s_->raw += raw;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

size_t Clip::frame_count() const { return s_->frames.size(); }

uint64_t Clip::raw_bytes() const { return s_->raw; }

uint64_t Clip::stored_bytes() const { return s_->end; }

nlohmann::json Clip::describe() const {
  nlohmann::json doc = nlohmann::json::object();
  doc["inputs"] = s_->inputs;
  nlohmann::json outs = nlohmann::json::array();
  // Each description is copied, so the added key does not reach the stored one.
  for (nlohmann::json d : s_->outputs) {
    d["encoding"] = s_->compress ? "zlib" : "raw";
    outs.push_back(d);
  }
  doc["outputs"] = outs;
  nlohmann::json frames = nlohmann::json::array();
  for (const State::Frame& f : s_->frames) {
    nlohmann::json ranges = nlohmann::json::array();
    for (long long b : f.outputs) {
      // An all-zero output keeps its place as an empty object, so that ranges stay aligned with
      // the outputs.
      nlohmann::json r = nlohmann::json::object();
      if (b >= 0) {
        r["data"] = s_->offsets[static_cast<size_t>(b)];
        // This is the stored length, which for a deflated output is that of the zlib stream, not
        // of the tensor.
        r["data_bytes"] = s_->blobs[static_cast<size_t>(b)].size();
      }
      ranges.push_back(r);
    }
    nlohmann::json frame = {{"outputs", ranges}};
    if (f.fingerprint >= 0) frame["fingerprint"] = s_->offsets[static_cast<size_t>(f.fingerprint)];
    frames.push_back(frame);
  }
  doc["frames"] = frames;
  return doc;
}

std::vector<Bytes> Clip::payload() const {
  std::vector<Bytes> out;
  // The pieces point into the clip's own blobs without copying, so they must not outlive it; their
  // order is the one the offsets were counted in.
  for (const std::vector<uint8_t>& b : s_->blobs) out.push_back({b.data(), b.size(), b.size()});
  return out;
}

// The qualified name is needed because the member hides the namespace's function of the same name.
std::vector<uint8_t> Clip::file_bytes() const { return replay_writer::file_bytes(text(describe()), payload(), 2); }

bool Clip::write(const std::string& path) const { return write_file(path, text(describe()), payload(), 2); }

}  // namespace replay_writer
