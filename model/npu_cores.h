// How many cores the NPU has, and the core mask a context is bound to.
#ifndef VANTRA_MODEL_NPU_CORES_H
#define VANTRA_MODEL_NPU_CORES_H

#include <string>

#include "model/app_context.h"

// The NPU's cores: read from the board's device tree (/proc/device-tree/compatible: an
// RK3588-class chip has 3, any other Rockchip chip 1); on a machine that is not such a
// board, the host runtime's emulated cores, VANTRA_NPU_CORES (1 to 3), default 3.
int npu_core_count();

// The same decision from the device tree's text (NUL-separated entries) and the
// variable's value (null: unset), for tests.
int npu_core_count_from(const std::string& compatible, const char* emulated);

// Binds a loaded context to core `core` of `cores` (0-based); a one-core NPU keeps the
// runtime's own choice. 0, or the runtime's negative code.
int bind_npu_core(rknn_app_context_t* app_ctx, int core, int cores);

#endif  // VANTRA_MODEL_NPU_CORES_H
