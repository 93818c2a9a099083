// The NPU's core count and the binding of contexts to cores.
#include "model/npu_cores.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "utils/log.h"

namespace {

// The host runtime's emulated NPU: 1 to 3 cores, 3 unless VANTRA_NPU_CORES says otherwise.
constexpr int kHostDefaultCores = 3;
constexpr int kMaxCores = 3;

// The caller keeps `at` within the string, since compare throws beyond its end; near the end it
// compares only the characters left.
bool starts_with(const std::string& s, size_t at, const char* prefix) {
  return s.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

int npu_core_count_from(const std::string& compatible, const char* emulated) {
  bool rockchip = false;
  for (size_t at = 0; at < compatible.size();) {
    size_t end = compatible.find('\0', at);
    if (end == std::string::npos) end = compatible.size();
    // An rk3588 entry decides at once wherever it stands, while a plain "rockchip,rk" one is only
    // remembered, as a later entry may still name the rk3588.
    if (starts_with(compatible, at, "rockchip,rk3588")) return 3;
    if (starts_with(compatible, at, "rockchip,rk")) rockchip = true;
    at = end + 1;
  }
  if (rockchip) return 1;
  if (emulated != nullptr && *emulated != '\0') {
    char* stop = nullptr;
    errno = 0;
    const long n = std::strtol(emulated, &stop, 10);
    // The whole value must be a number in range: "2" gives 2, while "2x", "0" and "4" fall through
    // to 3.
    if (errno == 0 && *stop == '\0' && n >= 1 && n <= kMaxCores) return static_cast<int>(n);
  }
  return kHostDefaultCores;
}

int npu_core_count() {
  // A file that cannot be opened reads as an empty string, which leaves the choice to the
  // variable.
  std::ifstream in("/proc/device-tree/compatible", std::ios::binary);
  const std::string compatible((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return npu_core_count_from(compatible, std::getenv("VANTRA_NPU_CORES"));
}

int bind_npu_core(rknn_app_context_t* app_ctx, int core, int cores) {
  if (cores <= 1) return 0;  // AUTO, the runtime's own choice
  // The mask has one bit per core, so core 2 gives 4.
  const int ret = rknn_set_core_mask(app_ctx->rknn_ctx, static_cast<rknn_core_mask>(1 << core));
  return ret < 0 ? ret : 0;
}
