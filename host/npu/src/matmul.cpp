// Matrix product of the host NPU runtime: half-precision A (M x K) times half-precision
// B (K x N) into single-precision C (M x N), row-major and dense, computed on the CPU.
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "hostnpu_internal.h"

using hostnpu::MatmulContext;
using hostnpu::MemBlock;
using hostnpu::registry;

namespace {

enum { kA = 0, kB = 1, kC = 2 };

void set_attr(rknn_matmul_tensor_attr* a, const char* name, uint32_t rows, uint32_t cols,
              uint64_t bytes, int32_t type) {
  std::memset(a, 0, sizeof *a);
  std::strncpy(a->name, name, RKNN_MAX_NAME_LEN - 1);
  a->n_dims = 2;
  a->dims[0] = rows;
  a->dims[1] = cols;
  a->size = static_cast<uint32_t>(bytes);
  a->type = type;
}

// Which of A, B, C the caller's attribute entry stands for: its name, size and shape
// must be those this runtime reported. -1 for anything else.
int match_attr(const MatmulContext& mm, const rknn_matmul_tensor_attr* attr) {
  const rknn_matmul_tensor_attr* mine[3] = {&mm.attrs.A, &mm.attrs.B, &mm.attrs.C};
  for (int i = 0; i < 3; ++i) {
    const rknn_matmul_tensor_attr* m = mine[i];
    if (std::strncmp(attr->name, m->name, RKNN_MAX_NAME_LEN) != 0) continue;
    if (attr->size != m->size || attr->n_dims != m->n_dims) return -1;
    if (std::memcmp(attr->dims, m->dims, sizeof m->dims) != 0) return -1;
    return i;
  }
  return -1;
}

uint32_t expected_size(const MatmulContext& mm, int which) {
  return which == kA ? mm.attrs.A.size : which == kB ? mm.attrs.B.size : mm.attrs.C.size;
}

}  // namespace

HOSTNPU_EXPORT int rknn_matmul_create(rknn_matmul_ctx* ctx, rknn_matmul_info* info,
                                      rknn_matmul_io_attr* io_attr) {
  try {
    if (ctx == nullptr) return RKNN_ERR_PARAM_INVALID;
    *ctx = 0;
    if (info == nullptr || io_attr == nullptr) return RKNN_ERR_PARAM_INVALID;
    if (info->type != RKNN_FLOAT16_MM_FLOAT16_TO_FLOAT32) return RKNN_ERR_PARAM_INVALID;
    if (info->M <= 0 || info->K <= 0 || info->N <= 0) return RKNN_ERR_PARAM_INVALID;
    const uint64_t M = static_cast<uint64_t>(info->M);
    const uint64_t K = static_cast<uint64_t>(info->K);
    const uint64_t N = static_cast<uint64_t>(info->N);
    // Each factor is below 2^31, so the products fit in 64 bits before the check.
    const uint64_t a_bytes = M * K * 2, b_bytes = K * N * 2, c_bytes = M * N * 4;
    const uint64_t limit = std::numeric_limits<uint32_t>::max();
    if (a_bytes > limit || b_bytes > limit || c_bytes > limit) return RKNN_ERR_PARAM_INVALID;

    auto mm = std::make_shared<MatmulContext>();
    mm->M = info->M;
    mm->K = info->K;
    mm->N = info->N;
    set_attr(&mm->attrs.A, "A", info->M, info->K, a_bytes, RKNN_TENSOR_FLOAT16);
    set_attr(&mm->attrs.B, "B", info->K, info->N, b_bytes, RKNN_TENSOR_FLOAT16);
    set_attr(&mm->attrs.C, "C", info->M, info->N, c_bytes, RKNN_TENSOR_FLOAT32);
    rknn_matmul_io_attr attrs = mm->attrs;
    *ctx = registry().add_matmul(std::move(mm));
    *io_attr = attrs;
    return RKNN_SUCC;
  } catch (const std::bad_alloc&) {
    return RKNN_ERR_MALLOC_FAIL;
  } catch (...) {
    return RKNN_ERR_FAIL;
  }
}

HOSTNPU_EXPORT rknn_tensor_mem* rknn_create_mem(rknn_context ctx, uint32_t size) {
  try {
    // Memory belongs to a model or a matrix-product context and dies with it.
    if (size == 0 || !registry().is_live(ctx)) return nullptr;
    auto block = std::make_shared<MemBlock>();
    block->data.reset(new (std::nothrow) uint8_t[size]());
    if (!block->data) return nullptr;
    block->size = size;
    block->owner = ctx;
    block->pub.virt_addr = block->data.get();
    block->pub.fd = -1;
    block->pub.size = size;
    return registry().add_mem(std::move(block));
  } catch (...) {
    return nullptr;
  }
}

HOSTNPU_EXPORT int rknn_destroy_mem(rknn_context ctx, rknn_tensor_mem* mem) {
  try {
    if (mem == nullptr) return RKNN_ERR_PARAM_INVALID;
    return registry().remove_mem(ctx, mem) ? RKNN_SUCC : RKNN_ERR_PARAM_INVALID;
  } catch (...) {
    return RKNN_ERR_FAIL;
  }
}

HOSTNPU_EXPORT int rknn_matmul_set_io_mem(rknn_matmul_ctx ctx, rknn_tensor_mem* mem,
                                          rknn_matmul_tensor_attr* attr) {
  try {
    std::shared_ptr<MatmulContext> mm = registry().find_matmul(ctx);
    if (!mm) return RKNN_ERR_CTX_INVALID;
    if (mem == nullptr || attr == nullptr) return RKNN_ERR_PARAM_INVALID;
    std::shared_ptr<MemBlock> block = registry().find_mem(mem);
    if (!block) return RKNN_ERR_PARAM_INVALID;
    int which = match_attr(*mm, attr);
    if (which < 0) return RKNN_ERR_PARAM_INVALID;
    if (block->size < expected_size(*mm, which)) return RKNN_ERR_PARAM_INVALID;
    std::lock_guard<std::mutex> lock(mm->mu);
    mm->bound[which] = block;
    return RKNN_SUCC;
  } catch (...) {
    return RKNN_ERR_FAIL;
  }
}

HOSTNPU_EXPORT int rknn_matmul_run(rknn_matmul_ctx ctx) {
  try {
    std::shared_ptr<MatmulContext> mm = registry().find_matmul(ctx);
    if (!mm) return RKNN_ERR_CTX_INVALID;
    std::lock_guard<std::mutex> lock(mm->mu);
    std::shared_ptr<MemBlock> blocks[3];
    for (int i = 0; i < 3; ++i) {
      // A memory destroyed after binding has expired here.
      blocks[i] = mm->bound[i].lock();
      if (!blocks[i] || blocks[i]->size < expected_size(*mm, i)) return RKNN_ERR_PARAM_INVALID;
    }
    const size_t M = static_cast<size_t>(mm->M), K = static_cast<size_t>(mm->K),
                 N = static_cast<size_t>(mm->N);

    // Widen A and B first: this also makes a C that shares memory with A or B harmless.
    std::vector<float> a(M * K), b(K * N), c(M * N, 0.0f);
    for (size_t i = 0; i < M * K; ++i) {
      uint16_t h;
      std::memcpy(&h, blocks[kA]->data.get() + 2 * i, 2);
      a[i] = hostnpu::half_to_float(h);
    }
    for (size_t i = 0; i < K * N; ++i) {
      uint16_t h;
      std::memcpy(&h, blocks[kB]->data.get() + 2 * i, 2);
      b[i] = hostnpu::half_to_float(h);
    }
    // C(i, j) accumulates A(i, k) x B(k, j) for k ascending from 0, one rounding a step.
    for (size_t i = 0; i < M; ++i) {
      float* row = c.data() + i * N;
      for (size_t k = 0; k < K; ++k) {
        const float aik = a[i * K + k];
        const float* brow = b.data() + k * N;
        for (size_t j = 0; j < N; ++j) row[j] = std::fmaf(aik, brow[j], row[j]);
      }
    }
    std::memcpy(blocks[kC]->data.get(), c.data(), M * N * sizeof(float));
    return RKNN_SUCC;
  } catch (const std::bad_alloc&) {
    return RKNN_ERR_MALLOC_FAIL;
  } catch (...) {
    return RKNN_ERR_FAIL;
  }
}

HOSTNPU_EXPORT int rknn_matmul_destroy(rknn_matmul_ctx ctx) {
  try {
    return registry().remove_matmul(ctx) ? RKNN_SUCC : RKNN_ERR_CTX_INVALID;
  } catch (...) {
    return RKNN_ERR_FAIL;
  }
}
