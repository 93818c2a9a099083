// Speed of the last step of the windowed mask form on one thread: one object's 0/255 box
// mask scaled from the letterboxed 640 x 360 image area to a 1920 x 1080 source, limited to
// 0/255 and cut to its non-zero rectangle. "separate" is the resize followed by a pass for
// the rectangle and a pass for the limit; "fused" is the one pass the library takes.
// Run: build/bench/bench_mask_store
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "postprocess/bilinear.h"

namespace {

struct Scene {
  bilinear_plan plan;
  int side = 0;              // box side in the image area, pixels
  int taps_x0 = 0, taps_y0 = 0, taps_w = 0, taps_h = 0;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the source window
  std::vector<uint8_t> taps;           // the box mask over the window's taps
  std::vector<uint8_t> window;
  std::vector<uint8_t> crop;

  explicit Scene(int box_side) : side(box_side) {
    bilinear_plan_init(&plan, 640, 360, 1920, 1080);
    const int bx0 = 200, by0 = 80;
    // The source window reached by the box, and the taps it reads.
    x0 = bx0 * 3, y0 = by0 * 3, x1 = (bx0 + side) * 3, y1 = (by0 + side) * 3;
    int c1 = 0, r1 = 0;
    bilinear_src_cols(plan, x0, x1, &taps_x0, &c1);
    bilinear_src_rows(plan, y0, y1, &taps_y0, &r1);
    taps_w = c1 - taps_x0;
    taps_h = r1 - taps_y0;
    taps.assign(static_cast<size_t>(taps_w) * taps_h, 0);
    // An ellipse inside the box: zero margins around it, as a mask has.
    for (int y = 0; y < taps_h; ++y) {
      for (int x = 0; x < taps_w; ++x) {
        const double dx = (x + taps_x0 - bx0 - side / 2.0) / (side * 0.45);
        const double dy = (y + taps_y0 - by0 - side / 2.0) / (side * 0.4);
        taps[static_cast<size_t>(y) * taps_w + x] = dx * dx + dy * dy <= 1.0 ? 255 : 0;
      }
    }
    window.resize(static_cast<size_t>(x1 - x0) * (y1 - y0));
    crop.resize(window.size());
  }
};

void BM_MaskStore(benchmark::State& state) {
  Scene s(static_cast<int>(state.range(0)));
  const bool fused = state.range(1) != 0;
  const int w = s.x1 - s.x0, h = s.y1 - s.y0;
  for (auto _ : state) {
    int min_x = w, min_y = h, max_x = -1, max_y = -1;
    if (fused) {
      const bilinear_rect r = bilinear_resize_u8_limited(s.plan, s.taps.data(), s.taps_w, s.taps_x0, s.taps_y0,
                                                         s.window.data(), w, s.x0, s.y0, s.x1, s.y1);
      min_x = r.x0, min_y = r.y0, max_x = r.x1 - 1, max_y = r.y1 - 1;
      for (int row = min_y; row <= max_y; ++row) {
        std::memcpy(s.crop.data() + static_cast<size_t>(row - min_y) * (max_x - min_x + 1),
                    s.window.data() + static_cast<size_t>(row) * w + min_x, static_cast<size_t>(max_x - min_x + 1));
      }
    } else {
      bilinear_resize_u8(s.plan, s.taps.data(), s.taps_w, s.taps_x0, s.taps_y0, s.window.data(), w, s.x0, s.y0,
                         s.x1, s.y1);
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = s.window.data() + static_cast<size_t>(y) * w;
        int first = 0;
        while (first < w && row[first] == 0) ++first;
        if (first == w) continue;
        int last = w - 1;
        while (row[last] == 0) --last;
        min_x = std::min(min_x, first);
        max_x = std::max(max_x, last);
        if (min_y > y) min_y = y;
        max_y = y;
      }
      const int cw = max_x - min_x + 1;
      for (int r = 0; r <= max_y - min_y; ++r) {
        const uint8_t* src = s.window.data() + static_cast<size_t>(min_y + r) * w + min_x;
        uint8_t* dst = s.crop.data() + static_cast<size_t>(r) * cw;
        for (int c = 0; c < cw; ++c) dst[c] = src[c] != 0 ? 255 : 0;
      }
    }
    benchmark::DoNotOptimize(s.crop.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w) * h);
}
BENCHMARK(BM_MaskStore)
    ->ArgNames({"box", "fused"})
    ->ArgsProduct({{30, 100, 250}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
