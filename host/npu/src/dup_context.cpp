// rknn_dup_context: a second context over a loaded model. The model (its tensors and its
// payload) is shared, not copied; inputs, output buffers and the core mask are the new
// context's own. The model lives as long as any context over it.
#include <new>

#include "hostnpu_internal.h"

using hostnpu::ModelContext;
using hostnpu::registry;

HOSTNPU_EXPORT int rknn_dup_context(rknn_context* in, rknn_context* out) {
  try {
    if (out == nullptr) return RKNN_ERR_PARAM_INVALID;
    *out = 0;
    if (in == nullptr) return RKNN_ERR_PARAM_INVALID;
    std::shared_ptr<ModelContext> original = registry().find_model(*in);
    if (!original) return RKNN_ERR_CTX_INVALID;
    *out = registry().add_model(std::make_shared<ModelContext>(original->loaded));
    return RKNN_SUCC;
  } catch (const std::bad_alloc&) {
    return RKNN_ERR_MALLOC_FAIL;
  } catch (...) {
    return RKNN_ERR_FAIL;
  }
}
