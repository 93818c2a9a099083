// The memory of a fresh process around vantra_infer: resident size before and after
// vantra_create, then the peak and the resident size over CALLS calls on one frame, and
// the proportional size after them, all in KiB. The frame and the result record are
// allocated and touched before anything is measured. Prints one line: "context_kib
// peak_kib retained_kib retained_pss_kib", the last three above the figure right after the
// context was created. The resident size counts a page each time it is mapped (the host
// runtime's payload and a view of it: twice); the proportional size counts it once.
// Run: build/bench/infer_memory MODEL FORMAT WIDTH HEIGHT CALLS (FORMAT: a vantra pixel format
// code); bench_infer runs it for each of its workloads.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "vantra.h"

namespace {

long field_kib(const char* file, const char* key) {
  std::ifstream in(file);
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  }
  return -1;
}

// Resets the peak resident size to the current one.
bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s MODEL FORMAT WIDTH HEIGHT CALLS\n", argv[0]);
    return 2;
  }
  const int format = std::atoi(argv[2]), width = std::atoi(argv[3]), height = std::atoi(argv[4]);
  const int calls = std::atoi(argv[5]);
  if (width < 1 || height < 1 || calls < 1) return 2;
  const size_t bytes = format == VANTRA_PIXEL_NV12 ? static_cast<size_t>(width) * height * 3 / 2
                                                   : static_cast<size_t>(width) * height * 3;
  std::vector<uint8_t> frame(bytes);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>((i * 31) >> 3);
  std::unique_ptr<vantra_result> result(new vantra_result);
  std::memset(result.get(), 0, sizeof *result);
  vantra_image image;
  std::memset(&image, 0, sizeof image);
  image.struct_size = sizeof image;
  image.version = 1;
  image.data = frame.data();
  image.width = width;
  image.height = height;
  image.format = format;

  auto status_kib = [](const char* key) { return field_kib("/proc/self/status", key); };
  auto pss_kib = [] { return field_kib("/proc/self/smaps_rollup", "Pss"); };
  long before = 0, created = 0, peak = 0, retained = 0, created_pss = 0, retained_pss = 0;
  {
    QuietStdout quiet;
    before = status_kib("VmRSS");
    vantra_context* ctx = nullptr;
    if (vantra_create(argv[1], nullptr, 0, &ctx, 0.25f, 0.45f) != 0) return 1;
    created = status_kib("VmRSS");
    created_pss = pss_kib();
    if (!reset_peak()) return 1;
    for (int i = 0; i < calls; ++i) {
      if (vantra_infer(ctx, &image, result.get()) != 0) return 1;
    }
    peak = status_kib("VmHWM");
    retained = status_kib("VmRSS");
    retained_pss = pss_kib();
    vantra_destroy(ctx);
  }
  std::printf("%ld %ld %ld %ld\n", created - before, peak - created, retained - created, retained_pss - created_pss);
  return 0;
}
