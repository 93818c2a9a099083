// The fingerprint of a model input, by which a clip (a replay model of many frames) finds
// the frame recorded for an input: the area means of a 16 x 16 grid of cells over input 0,
// per channel, in integer arithmetic. The host NPU runtime picks frames with it and the
// recorder and the demo generator write it, so all of them compute it here. The file
// format document (model/replay/FORMAT.md) gives the same definition.
#ifndef VANTRA_MODEL_REPLAY_FINGERPRINT_H
#define VANTRA_MODEL_REPLAY_FINGERPRINT_H

#include <cstddef>
#include <cstdint>

namespace replay_fingerprint {

constexpr uint32_t kGrid = 16;         // cells across and down
constexpr uint32_t kMaxChannels = 4;   // input channels a fingerprint can hold
// An input whose mean absolute difference to the nearest frame's fingerprint exceeds this
// many levels (of 255) per value is "far": not an input of the recording.
constexpr uint32_t kFarLevels = 6;

// Height, width and channels of input 0, read from its dims as the library reads them:
// NCHW (fmt 0) is 1 x C x H x W, every other layout 1 x H x W x C. The input arrives as
// H x W x C bytes, channels interleaved, rows top to bottom.
struct Geometry {
  uint32_t height = 0;
  uint32_t width = 0;
  uint32_t channels = 0;
};

// False when input 0 cannot carry a fingerprint: not four dims, or channels outside 1..4.
inline bool input_geometry(int32_t fmt, const uint32_t* dims, size_t n_dims, Geometry* g) {
  if (n_dims != 4) return false;
  if (fmt == 0) {
    *g = {dims[2], dims[3], dims[1]};
  } else {
    *g = {dims[1], dims[2], dims[3]};
  }
  return g->height > 0 && g->width > 0 && g->channels >= 1 && g->channels <= kMaxChannels;
}

// Bytes of a fingerprint: kGrid x kGrid cells, each its channels' means in channel order,
// cells row by row.
inline size_t fingerprint_size(const Geometry& g) { return static_cast<size_t>(kGrid) * kGrid * g.channels; }

// The distance above which an input is far from a frame.
inline uint32_t far_distance(const Geometry& g) {
  return kFarLevels * static_cast<uint32_t>(fingerprint_size(g));
}

// Writes the fingerprint of `size` bytes of pixels (bytes beyond height x width x channels
// are ignored, missing ones count as 0) to out (fingerprint_size(g) bytes). Cell (i, j)
// covers rows i*H/16 to (i+1)*H/16 - 1 and columns j*W/16 to (j+1)*W/16 - 1 (quotients
// rounded down); its value for a channel is (sum + n/2) / n over its n pixels, rounded
// down, and 0 for a cell without pixels (an input under 16 pixels high or wide).
inline void compute(const uint8_t* pixels, size_t size, const Geometry& g, uint8_t* out) {
  if (pixels == nullptr) size = 0;
  uint64_t col[kGrid + 1], row[kGrid + 1];
  for (uint32_t k = 0; k <= kGrid; ++k) {
    col[k] = static_cast<uint64_t>(k) * g.width / kGrid;
    row[k] = static_cast<uint64_t>(k) * g.height / kGrid;
  }
  const uint32_t c = g.channels;
  const uint64_t row_bytes = static_cast<uint64_t>(g.width) * c;
  uint64_t sums[kGrid * kGrid * kMaxChannels] = {};
  // Only the bytes there are: the missing ones add nothing (and cost nothing).
  for (uint32_t gy = 0; gy < kGrid; ++gy) {
    for (uint64_t y = row[gy]; y < row[gy + 1]; ++y) {
      const uint64_t start = y * row_bytes;
      if (start >= size) goto sums_done;
      const uint64_t have = size - start < row_bytes ? size - start : row_bytes;
      const uint8_t* line = pixels + start;
      for (uint32_t gx = 0; gx < kGrid; ++gx) {
        uint64_t* cell = sums + (gy * kGrid + gx) * c;
        for (uint64_t x = col[gx]; x < col[gx + 1]; ++x) {
          const uint64_t at = x * c;
          if (at + c <= have) {
            for (uint32_t k = 0; k < c; ++k) cell[k] += line[at + k];
          } else {
            for (uint32_t k = 0; at + k < have; ++k) cell[k] += line[at + k];
            goto row_done;
          }
        }
      }
    row_done:;
    }
  }
sums_done:
  for (uint32_t gy = 0; gy < kGrid; ++gy) {
    for (uint32_t gx = 0; gx < kGrid; ++gx) {
      const uint64_t n = (row[gy + 1] - row[gy]) * (col[gx + 1] - col[gx]);
      for (uint32_t k = 0; k < c; ++k) {
        const size_t i = (gy * kGrid + gx) * c + k;
        out[i] = n == 0 ? 0 : static_cast<uint8_t>((sums[i] + n / 2) / n);
      }
    }
  }
}

// The distance of two fingerprints of n bytes: the sum of their bytes' absolute differences.
inline uint32_t distance(const uint8_t* a, const uint8_t* b, size_t n) {
  uint32_t d = 0;
  for (size_t i = 0; i < n; ++i) d += static_cast<uint32_t>(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
  return d;
}

}  // namespace replay_fingerprint

#endif  // VANTRA_MODEL_REPLAY_FINGERPRINT_H
