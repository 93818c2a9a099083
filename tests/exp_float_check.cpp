// Checks exp_float over a range of float bit patterns (all 2^32 by default) on many threads:
// against a higher-precision reference (long double expl; on x86-64 the inputs whose result
// lies near a rounding boundary are settled by the quad-precision expq), against the C
// library's expf, and as one hash of every result in input order, to compare builds.
//   exp-float-check [--threads N] [--first BITS] [--count N] [--no-reference] [--list FILE]
// Prints the counts; the exit status is 1 when any result is not the correctly rounded one.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <quadmath.h>
#endif

#include "utils/exp_float.h"

namespace {

uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

float float_of(uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

enum class Verdict { kCorrect, kWrong, kUnsettled };

// The floats either side of a positive finite value v of a wider type, and the boundary
// between them where rounding changes (the overflow boundary above the largest float).
template <typename Wide>
void neighbours(Wide v, float* below, float* above, Wide* boundary) {
  const float f = static_cast<float>(v);
  *below = *above = f;
  if (static_cast<Wide>(f) < v) {
    *above = float_of(bits_of(f) + 1);
  } else if (static_cast<Wide>(f) > v) {
    *below = float_of(bits_of(f) - 1);
  }
  *boundary = *below == FLT_MAX ? static_cast<Wide>(FLT_MAX) + static_cast<Wide>(0x1p103)
                                : (static_cast<Wide>(*below) + static_cast<Wide>(*above)) / 2;
}

// The correctly rounded e^x from a reference value ref with relative error below 2^-bits,
// or false when ref lies too near a rounding boundary to settle it.
template <typename Wide>
bool settle(Wide ref, int bits, float* out) {
  if (!(ref > 0) || ref > static_cast<Wide>(FLT_MAX) * 2) {  // zero, infinity: no boundary near
    *out = static_cast<float>(ref);
    return true;
  }
  float below, above;
  Wide boundary;
  neighbours(ref, &below, &above, &boundary);
  if (below == above) {
    *out = below;
    return true;
  }
  const Wide distance = ref > boundary ? ref - boundary : boundary - ref;
  Wide scale = 1;
  for (int i = 0; i < bits; ++i) scale /= 2;  // 2^-bits, exact
  if (distance <= ref * scale) return false;
  *out = ref > boundary ? above : below;
  return true;
}

Verdict check(float x, float got) {
  if (std::isnan(x)) return std::isnan(got) ? Verdict::kCorrect : Verdict::kWrong;
  const long double ref = expl(static_cast<long double>(x));
  float want;
  // expl: within a few ulps of long double (64 bits on x86-64, 113 on aarch64).
  if (!settle(ref, LDBL_MANT_DIG - 4, &want)) {
#if defined(__x86_64__)
    if (!settle(expq(static_cast<__float128>(x)), 108, &want)) return Verdict::kUnsettled;
#else
    return Verdict::kUnsettled;
#endif
  }
  return bits_of(got) == bits_of(want) ? Verdict::kCorrect : Verdict::kWrong;
}

uint64_t fnv1a(const void* data, size_t size, uint64_t hash = 14695981039346656037ull) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

struct Totals {
  std::atomic<uint64_t> wrong{0}, unsettled{0}, libc_differs{0};
};

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = std::thread::hardware_concurrency();
  uint64_t first = 0, count = 1ull << 32;
  bool reference = true;
  const char* list_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--threads" && has_value) {
      threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 0));
    } else if (a == "--first" && has_value) {
      first = std::strtoull(argv[++i], nullptr, 0);
    } else if (a == "--count" && has_value) {
      count = std::strtoull(argv[++i], nullptr, 0);
    } else if (a == "--no-reference") {
      reference = false;
    } else if (a == "--list" && has_value) {
      list_path = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--threads N] [--first BITS] [--count N] [--no-reference] [--list FILE]\n",
                   argv[0]);
      return 2;
    }
  }
  if (threads == 0) threads = 1;
  if (first > 0xffffffffull || count == 0 || count > (1ull << 32) - first) {
    std::fprintf(stderr, "the range must lie within the 2^32 bit patterns\n");
    return 2;
  }

  // Blocks of 2^16 inputs, hashed each on its own and the block hashes in order: the hash
  // does not depend on the thread count.
  constexpr uint64_t kBlock = 1ull << 16;
  const uint64_t blocks = (count + kBlock - 1) / kBlock;
  std::vector<uint64_t> block_hash(blocks);
  std::atomic<uint64_t> next{0};
  Totals totals;
  std::mutex list_lock;
  std::vector<uint32_t> differing;  // inputs where the C library's expf gives other bits
  std::vector<uint32_t> failures;

  auto work = [&] {
    std::vector<uint32_t> out;
    std::vector<uint32_t> local_diff, local_fail;
    for (uint64_t b = next++; b < blocks; b = next++) {
      const uint64_t begin = first + b * kBlock;
      const uint64_t end = std::min(begin + kBlock, first + count);
      out.clear();
      uint64_t wrong = 0, unsettled = 0, differs = 0;
      for (uint64_t i = begin; i < end; ++i) {
        const float x = float_of(static_cast<uint32_t>(i));
        const float got = exp_float(x);
        out.push_back(bits_of(got));
        const float libc = expf(x);
        if (bits_of(libc) != bits_of(got) && !(std::isnan(libc) && std::isnan(got))) {
          ++differs;
          local_diff.push_back(static_cast<uint32_t>(i));
        }
        if (reference) {
          const Verdict v = check(x, got);
          if (v == Verdict::kWrong) {
            ++wrong;
            local_fail.push_back(static_cast<uint32_t>(i));
          }
          if (v == Verdict::kUnsettled) ++unsettled;
        }
      }
      block_hash[b] = fnv1a(out.data(), out.size() * sizeof(uint32_t));
      totals.wrong += wrong;
      totals.unsettled += unsettled;
      totals.libc_differs += differs;
    }
    std::lock_guard<std::mutex> lock(list_lock);
    differing.insert(differing.end(), local_diff.begin(), local_diff.end());
    failures.insert(failures.end(), local_fail.begin(), local_fail.end());
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();

  const uint64_t hash = fnv1a(block_hash.data(), block_hash.size() * sizeof(uint64_t));
  std::printf("inputs: %" PRIu64 " (bit patterns 0x%08" PRIx64 " .. 0x%08" PRIx64 ")\n", count, first,
              first + count - 1);
  if (reference) {
    std::printf("not correctly rounded: %" PRIu64 "\n", totals.wrong.load());
    std::printf("unsettled by the reference: %" PRIu64 "\n", totals.unsettled.load());
  } else {
    std::printf("not correctly rounded: not checked (--no-reference)\n");
  }
  std::printf("other bits than the C library's expf: %" PRIu64 "\n", totals.libc_differs.load());
  std::printf("hash of the results: %016" PRIx64 "\n", hash);
  std::sort(failures.begin(), failures.end());
  for (size_t i = 0; i < failures.size() && i < 20; ++i) {
    const float x = float_of(failures[i]);
    std::printf("  wrong: x = %a (0x%08x): 0x%08x\n", x, failures[i], bits_of(exp_float(x)));
  }
  if (list_path != nullptr) {
    std::sort(differing.begin(), differing.end());
    FILE* f = std::fopen(list_path, "w");
    if (f == nullptr) {
      std::fprintf(stderr, "cannot write %s\n", list_path);
      return 2;
    }
    for (uint32_t b : differing) {
      const float x = float_of(b);
      std::fprintf(f, "%a 0x%08x exp_float 0x%08x expf 0x%08x\n", x, b, bits_of(exp_float(x)), bits_of(expf(x)));
    }
    std::fclose(f);
  }
  return totals.wrong.load() == 0 && totals.unsettled.load() == 0 ? 0 : 1;
}
