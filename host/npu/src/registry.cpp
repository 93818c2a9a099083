// Registry of live handles. Handles are opaque numbers that are never reused, so a
// stale or made-up handle is simply not found; memory records are looked up by address
// before anything behind them is touched.
#include <cstdlib>

#include "hostnpu_internal.h"

namespace hostnpu {

ModelContext::~ModelContext() {
  for (OutputBuffer& b : output_bufs) std::free(b.data);
  drop_views(*this, nullptr);
}

Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

uint64_t Registry::add_model(std::shared_ptr<ModelContext> ctx) {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t h = next_++;
  models_.emplace(h, std::move(ctx));
  return h;
}

uint64_t Registry::add_matmul(std::shared_ptr<MatmulContext> ctx) {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t h = next_++;
  matmuls_.emplace(h, std::move(ctx));
  return h;
}

std::shared_ptr<ModelContext> Registry::find_model(uint64_t handle) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = models_.find(handle);
  return it == models_.end() ? nullptr : it->second;
}

std::shared_ptr<MatmulContext> Registry::find_matmul(uint64_t handle) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = matmuls_.find(handle);
  return it == matmuls_.end() ? nullptr : it->second;
}

bool Registry::is_live(uint64_t handle) {
  std::lock_guard<std::mutex> lock(mu_);
  return models_.count(handle) != 0 || matmuls_.count(handle) != 0;
}

void Registry::drop_mems_of(uint64_t owner, std::vector<std::shared_ptr<MemBlock>>* dropped) {
  for (auto it = mems_.begin(); it != mems_.end();) {
    if (it->second->owner == owner) {
      dropped->push_back(std::move(it->second));
      it = mems_.erase(it);
    } else {
      ++it;
    }
  }
}

bool Registry::remove_model(uint64_t handle) {
  // Freed after the lock is given up; a call still running on another thread keeps its
  // own reference until it returns.
  std::shared_ptr<ModelContext> ctx;
  std::vector<std::shared_ptr<MemBlock>> dropped;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = models_.find(handle);
  if (it == models_.end()) return false;
  ctx = std::move(it->second);
  models_.erase(it);
  drop_mems_of(handle, &dropped);
  return true;
}

bool Registry::remove_matmul(uint64_t handle) {
  std::shared_ptr<MatmulContext> ctx;
  std::vector<std::shared_ptr<MemBlock>> dropped;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = matmuls_.find(handle);
  if (it == matmuls_.end()) return false;
  ctx = std::move(it->second);
  matmuls_.erase(it);
  drop_mems_of(handle, &dropped);
  return true;
}

rknn_tensor_mem* Registry::add_mem(std::shared_ptr<MemBlock> block) {
  std::lock_guard<std::mutex> lock(mu_);
  // The owner may have been destroyed since the caller checked it.
  if (models_.count(block->owner) == 0 && matmuls_.count(block->owner) == 0) return nullptr;
  rknn_tensor_mem* pub = &block->pub;
  mems_.emplace(pub, std::move(block));
  return pub;
}

std::shared_ptr<MemBlock> Registry::find_mem(const rknn_tensor_mem* mem) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = mems_.find(mem);
  return it == mems_.end() ? nullptr : it->second;
}

bool Registry::remove_mem(uint64_t owner, const rknn_tensor_mem* mem) {
  std::shared_ptr<MemBlock> block;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = mems_.find(mem);
  if (it == mems_.end() || it->second->owner != owner) return false;
  block = std::move(it->second);
  mems_.erase(it);
  return true;
}

}  // namespace hostnpu
