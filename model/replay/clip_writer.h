// Writing of clips: version 2 replay models ("VNPUMD02") of many frames, each with the
// outputs of one run and the fingerprint of its input (model/replay/fingerprint.h), the
// outputs stored as zlib streams or as they are. Identical stored ranges (an output that
// did not change, a repeated fingerprint) are stored once. model/replay/FORMAT.md gives
// the format.
#ifndef VANTRA_MODEL_REPLAY_CLIP_WRITER_H
#define VANTRA_MODEL_REPLAY_CLIP_WRITER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/replay/replay_writer.h"

namespace replay_writer {

class Clip {
 public:
  // The tensors' descriptions (every key but the data keys, which the clip writes), and
  // how outputs are stored: zlib streams at `level` (1 fastest to 9 smallest), or raw.
  Clip(std::vector<nlohmann::json> inputs, std::vector<nlohmann::json> outputs, bool compress, int level = 1);
  ~Clip();
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;

  // Adds a frame: one Bytes per output (the output's bytes: `size` is its size in its
  // own type, 0 for an output whose elements are all zero) and the fingerprint of the
  // input (empty: none; a clip of more than one frame needs one on every frame). False,
  // and nothing added, when the counts do not match or memory runs out.
  bool add_frame(const std::vector<Bytes>& outputs, const std::vector<uint8_t>& fingerprint);

  size_t frame_count() const;
  // Bytes of the outputs of every frame as they are, and as the payload stores them.
  uint64_t raw_bytes() const;
  uint64_t stored_bytes() const;

  // The description and the payload pieces in its order.
  nlohmann::json describe() const;
  std::vector<Bytes> payload() const;

  // The whole file, in memory or written to `path` (false when it cannot be written whole).
  std::vector<uint8_t> file_bytes() const;
  bool write(const std::string& path) const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace replay_writer

#endif  // VANTRA_MODEL_REPLAY_CLIP_WRITER_H
