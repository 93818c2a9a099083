// The best-class scan: the portable loops, the choice of level, and the rule that sends
// 8-bit scores whose zero point leaves 32-bit arithmetic inexact to the portable loops.
#include "utils/kernels/best_class.h"

#include <cstring>
#include <limits>

#include "utils/kernels/best_class_scan.h"

namespace {

using Scan = void (*)(const ScoreTensor&, size_t, int, size_t, float*, int32_t*);

// One level's scans for the two layouts. Both take the same arguments, the stride being between
// classes for planes and between positions for rows.
struct ScanKernels {
  Scan planes;
  Scan rows;
};

constexpr ScanKernels kPortableScans = {best_class_planes_portable, best_class_rows_portable};
#if defined(__x86_64__)
constexpr ScanKernels kAvx2Scans = {best_class_planes_avx2, best_class_rows_avx2};
#endif
#if defined(__aarch64__)
constexpr ScanKernels kNeonScans = {best_class_planes_neon, best_class_rows_neon};
#endif

// The scan functions of the level, or null when this machine cannot run it.
const ScanKernels* scans_of(CpuLevel level) {
  // Tested before the switch, so a level that is compiled in but cannot run here also gives null.
  if (!cpu_level_runs(level)) return nullptr;
  switch (level) {
    case CpuLevel::kPortable:
      return &kPortableScans;
    // The level names exist in every build but the table only on x86-64, so elsewhere this case
    // gives null.
    case CpuLevel::kAvx2:
#if defined(__x86_64__)
      return &kAvx2Scans;
#else
      return nullptr;
#endif
    case CpuLevel::kNeon:
#if defined(__aarch64__)
      return &kNeonScans;
#else
      return nullptr;
#endif
  }
  return nullptr;
}

// The level is looked up once, on the first call, and the pointer is kept for the life of the
// program. The dereference relies on cpu_level() naming a level for which scans_of() has a table.
const ScanKernels& chosen_scans() {
  static const ScanKernels* const scans = scans_of(cpu_level());
  return *scans;
}

// The bound keeps |q - zp| within 2^24, where a float holds every integer: 255 + 16776960 =
// 16777215. Float scores ignore zp, so they pass whatever it holds.
bool vector_exact(const ScoreTensor& scores) {
  return scores.type == ScoreType::kFloat32 || (scores.zp >= -kExactZeroPoint && scores.zp <= kExactZeroPoint);
}

// Shared path of the four public functions. It settles the empty cases here, because the scans
// expect at least one position and one class.
void run(const ScanKernels& scans, bool planes, const ScoreTensor& scores, size_t stride, int class_count,
         size_t count, float* best, int32_t* class_of) {
  if (count == 0) return;
  // With no classes there is no score to read, but the outputs still get their starting values, so
  // callers never see stale ones.
  if (class_count <= 0) {
    for (size_t n = 0; n < count; ++n) {
      best[n] = -std::numeric_limits<float>::infinity();
      class_of[n] = -1;
    }
    return;
  }
  // Decided per call, since zp belongs to the tensor. A level asked for by name also falls back to
  // the portable loops here, and the caller still gets true.
  const ScanKernels& use = vector_exact(scores) ? scans : kPortableScans;
  (planes ? use.planes : use.rows)(scores, stride, class_count, count, best, class_of);
}

// The plain loops, with the element type settled once so that each is a tight loop.
template <ScoreType T>
void planes_of_type(const ScoreTensor& s, size_t class_stride, int class_count, size_t count, float* best,
                    int32_t* class_of) {
  // best doubles as the running maximum between planes, so it must be filled before the first one
  // is scanned.
  for (size_t n = 0; n < count; ++n) {
    best[n] = -std::numeric_limits<float>::infinity();
    class_of[n] = -1;
  }
  // Classes form the outer loop because one class's scores lie side by side; each pass reads count
  // neighbouring elements and updates all positions.
  for (int k = 0; k < class_count; ++k) {
    const size_t row = static_cast<size_t>(k) * class_stride;
    for (size_t n = 0; n < count; ++n) {
      const float v = score_of<T>(s, row + n);
      // For scores 0.2, NaN, 0.7, 0.7 the class goes 0, 0, 2, 2: both NaN > 0.2 and 0.7 > 0.7 are
      // false.
      if (v > best[n]) {
        best[n] = v;
        class_of[n] = k;
      }
    }
  }
}

// Finishes one position before the next, so the maximum stays in locals and each output is written
// once. With a stride of 6, class 3 of position 2 is element 15; a stride above class_count skips
// the elements between.
template <ScoreType T>
void rows_of_type(const ScoreTensor& s, size_t position_stride, int class_count, size_t count, float* best,
                  int32_t* class_of) {
  for (size_t n = 0; n < count; ++n) {
    const size_t first = n * position_stride;
    float b = -std::numeric_limits<float>::infinity();
    int32_t c = -1;
    for (int k = 0; k < class_count; ++k) {
      const float v = score_of<T>(s, first + static_cast<size_t>(k));
      if (v > b) {
        b = v;
        c = k;
      }
    }
    best[n] = b;
    class_of[n] = c;
  }
}

}  // namespace

void best_class_planes_portable(const ScoreTensor& scores, size_t class_stride, int class_count, size_t count,
                                float* best, int32_t* class_of) {
  // The type is switched on once per call, outside the loops, so score_of has no type left to test
  // per element.
  switch (scores.type) {
    case ScoreType::kInt8:
      return planes_of_type<ScoreType::kInt8>(scores, class_stride, class_count, count, best, class_of);
    case ScoreType::kUint8:
      return planes_of_type<ScoreType::kUint8>(scores, class_stride, class_count, count, best, class_of);
    case ScoreType::kFloat32:
      return planes_of_type<ScoreType::kFloat32>(scores, class_stride, class_count, count, best, class_of);
  }
}

void best_class_rows_portable(const ScoreTensor& scores, size_t position_stride, int class_count, size_t count,
                              float* best, int32_t* class_of) {
  switch (scores.type) {
    case ScoreType::kInt8:
      return rows_of_type<ScoreType::kInt8>(scores, position_stride, class_count, count, best, class_of);
    case ScoreType::kUint8:
      return rows_of_type<ScoreType::kUint8>(scores, position_stride, class_count, count, best, class_of);
    case ScoreType::kFloat32:
      return rows_of_type<ScoreType::kFloat32>(scores, position_stride, class_count, count, best, class_of);
  }
}

void best_class_planes(const ScoreTensor& scores, size_t class_stride, int class_count, size_t count, float* best,
                       int32_t* class_of) {
  run(chosen_scans(), true, scores, class_stride, class_count, count, best, class_of);
}

void best_class_rows(const ScoreTensor& scores, size_t position_stride, int class_count, size_t count, float* best,
                     int32_t* class_of) {
  run(chosen_scans(), false, scores, position_stride, class_count, count, best, class_of);
}

bool best_class_planes_with(CpuLevel level, const ScoreTensor& scores, size_t class_stride, int class_count,
                            size_t count, float* best, int32_t* class_of) {
  // The level is resolved before run() touches the outputs, which is what leaves them unwritten on
  // false. A count of 0 on a level that runs still returns true.
  const ScanKernels* scans = scans_of(level);
  if (scans == nullptr) return false;
  run(*scans, true, scores, class_stride, class_count, count, best, class_of);
  return true;
}

bool best_class_rows_with(CpuLevel level, const ScoreTensor& scores, size_t position_stride, int class_count,
                          size_t count, float* best, int32_t* class_of) {
  const ScanKernels* scans = scans_of(level);
  if (scans == nullptr) return false;
  run(*scans, false, scores, position_stride, class_count, count, best, class_of);
  return true;
}
