// The pool entry points: a stream of frames run on every NPU core, results handed back in
// the order the frames came in.
//
// Each worker owns one or two contexts (duplicates of one loaded model) bound to its core,
// each run by a thread of its own through vantra_infer, so every frame goes through the
// single-context pipeline unchanged. With two, one context runs on the NPU while the other
// prepares or decodes a frame, which keeps the core busy. Frames live in a ring of
// queue_depth + workers + 1 slots (the last for the frame the caller reads): a slot keeps
// its pixel copy, result record and mask bytes, reused from frame to frame.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "api/context_setup.h"
#include "api/host_image.h"
#include "model/model_budget.h"
#include "model/npu_cores.h"
#include "model/yolov8_seg.h"
#include "utils/log.h"
#include "vantra.h"

namespace {

constexpr int kMaxWorkers = 64;
constexpr int kMaxQueueDepth = 1024;
constexpr int kDefaultContextsPerWorker = 2;

struct pool_frame {
  uint64_t tag = 0;
  std::vector<uint8_t> pixels;  // the packed copy of the caller's image
  vantra_image image{};         // over `pixels`
  bool copied = false;          // false: no memory for the copy, the frame fails
  bool done = false;
  int status = VANTRA_ERR_INFERENCE;
  std::unique_ptr<vantra_result> result;
  std::vector<uint8_t> masks;  // the bytes the result's mask_data point into
};

}  // namespace

struct vantra_pool {
  log_sink log = log_sink::standard_output;
  std::vector<rknn_app_context_t*> contexts;
  std::vector<int> context_worker;     // the worker of each context
  std::vector<uint64_t> next_frame;    // the next frame of each worker: frame k is worker k % workers's
  std::vector<std::thread> threads;
  std::vector<pool_frame> ring;
  uint64_t limit = 0;  // frames held: queue_depth + workers

  std::mutex mu;                     // everything below, and the ring's bookkeeping
  std::condition_variable work_cv;   // workers: a frame came, or stop
  std::condition_variable done_cv;   // take: a frame finished, the stream ended, or stop
  std::condition_variable space_cv;  // submit: a frame was taken, the stream ended, or stop
  std::condition_variable idle_cv;   // destroy: the last caller left
  uint64_t submitted = 0;            // frames queued
  uint64_t taken = 0;                // frames handed back
  bool copying = false;              // a submit fills the next slot
  bool ended = false;
  bool stopping = false;
  int callers = 0;  // submits and takes inside the pool

  std::mutex submit_mu;  // one submit at a time
  std::mutex take_mu;    // one take at a time
};

namespace {

// A submit or take counts itself in before anything else and out as the last thing it does
// with the pool: destroy waits until none is inside.
void enter(vantra_pool* pool) {
  std::lock_guard<std::mutex> guard(pool->mu);
  pool->callers++;
}

void leave(vantra_pool* pool) {
  std::lock_guard<std::mutex> guard(pool->mu);
  if (--pool->callers == 0) pool->idle_cv.notify_all();
}

// Waits on cv until ready() holds: timeout_ms negative without limit, 0 not at all.
template <typename Ready>
bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int32_t timeout_ms, Ready ready) {
  if (timeout_ms < 0) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
}

// Moves the result's masks out of the context into the frame: the context reuses its own
// buffers at its next call.
void keep_result(pool_frame* frame) {
  vantra_result* r = frame->result.get();
  const int count = r->object_count < 0 ? 0 : (r->object_count > VANTRA_MAX_OBJECTS ? VANTRA_MAX_OBJECTS : r->object_count);
  size_t bytes = 0;
  for (int i = 0; i < count; i++) {
    bytes += static_cast<size_t>(r->objects[i].mask_width) * static_cast<size_t>(r->objects[i].mask_height);
  }
  try {
    frame->masks.resize(bytes);
  } catch (const std::bad_alloc&) {
    std::memset(r->objects, 0, sizeof(r->objects));
    r->object_count = 0;
    frame->status = VANTRA_ERR_INFERENCE;
    return;
  }
  size_t at = 0;
  for (int i = 0; i < count; i++) {
    vantra_object& o = r->objects[i];
    const size_t n = static_cast<size_t>(o.mask_width) * static_cast<size_t>(o.mask_height);
    if (n > 0) std::memcpy(frame->masks.data() + at, o.mask_data, n);
    o.mask_data = n > 0 ? frame->masks.data() + at : nullptr;
    at += n;
  }
}

void run_frame(rknn_app_context_t* app, pool_frame* frame) {
  if (!frame->copied) {
    std::memset(frame->result.get(), 0, sizeof(vantra_result));
    frame->status = VANTRA_ERR_INFERENCE;
    return;
  }
  frame->status = vantra_infer(reinterpret_cast<vantra_context*>(app), &frame->image, frame->result.get());
  if (frame->status == VANTRA_OK) keep_result(frame);
}

// The frames go to the workers in turn, so that each core gets every workers-th frame and
// a frame never waits for a core that another frame holds while a core is idle (as long as
// the frames come no faster than the cores run them). A worker's contexts take its frames
// as they become free.
void context_main(vantra_pool* pool, size_t index) {
  rknn_app_context_t* app = pool->contexts[index];
  uint64_t& next = pool->next_frame[static_cast<size_t>(pool->context_worker[index])];
  const uint64_t workers = pool->next_frame.size();
  std::unique_lock<std::mutex> lock(pool->mu);
  for (;;) {
    pool->work_cv.wait(lock, [&] { return pool->stopping || next < pool->submitted; });
    if (pool->stopping) return;
    pool_frame* frame = &pool->ring[next % pool->ring.size()];
    next += workers;
    lock.unlock();
    run_frame(app, frame);
    lock.lock();
    frame->done = true;
    pool->done_cv.notify_all();
  }
}

rknn_app_context_t* new_context(const vantra_pool_options& opt, log_sink sink) {
  auto* app = new (std::nothrow) rknn_app_context_t();
  if (app == nullptr) return nullptr;
  app->log = sink;
  app->class_agnostic = opt.class_agnostic != 0;
  app->conf_threshold = opt.conf_threshold;
  app->nms_threshold = opt.nms_threshold;
  return app;
}

// Stops and joins the threads, then frees the contexts and the pool.
void free_pool(vantra_pool* pool, bool loaded) {
  {
    std::lock_guard<std::mutex> guard(pool->mu);
    pool->stopping = true;
  }
  pool->work_cv.notify_all();
  for (std::thread& t : pool->threads) t.join();
  for (rknn_app_context_t* app : pool->contexts) {
    if (loaded) {
      vantra_destroy(reinterpret_cast<vantra_context*>(app));
    } else {
      delete app;
    }
  }
  delete pool;
}

}  // namespace

extern "C" {

void vantra_pool_default_options(vantra_pool_options* options) {
  if (options == nullptr) return;
  std::memset(options, 0, sizeof(*options));
  options->struct_size = sizeof(*options);
  options->version = 1;
  options->conf_threshold = -1.0f;
  options->nms_threshold = -1.0f;
}

int vantra_pool_create(const char* model_path, const vantra_pool_options* options, vantra_pool** out_pool) {
  if (model_path == nullptr || out_pool == nullptr) return VANTRA_ERR_ARGUMENT;
  vantra_pool_options opt;
  vantra_pool_default_options(&opt);
  if (options != nullptr) {
    if (options->struct_size < sizeof(vantra_pool_options) || options->version != 1) return VANTRA_ERR_ARGUMENT;
    std::memcpy(&opt, options, sizeof(opt));
  }
  const int workers = opt.workers == 0 ? npu_core_count() : opt.workers;
  const int depth = opt.queue_depth == 0 ? workers : opt.queue_depth;
  const int per_worker = opt.contexts_per_worker == 0 ? kDefaultContextsPerWorker : opt.contexts_per_worker;
  if (workers < 1 || workers > kMaxWorkers || depth < 1 || depth > kMaxQueueDepth || per_worker < 1 ||
      per_worker > 2 || opt.class_name_count < 0) {
    return VANTRA_ERR_ARGUMENT;
  }

  const log_sink sink = log_sink_from_environment();
  scoped_log_sink log_scope(sink);
  auto* pool = new (std::nothrow) vantra_pool();
  if (pool == nullptr) return VANTRA_ERR_CREATE;
  pool->log = sink;
  try {
    const int count = workers * per_worker;
    for (int i = 0; i < count; i++) {
      rknn_app_context_t* app = new_context(opt, sink);
      if (app == nullptr) throw std::bad_alloc();
      pool->contexts.push_back(app);
      pool->context_worker.push_back(i / per_worker);
    }
    for (int w = 0; w < workers; w++) pool->next_frame.push_back(static_cast<uint64_t>(w));
    pool->limit = static_cast<uint64_t>(depth) + static_cast<uint64_t>(workers);
    pool->ring.resize(static_cast<size_t>(pool->limit) + 1);
    for (pool_frame& f : pool->ring) f.result.reset(new vantra_result());
  } catch (const std::bad_alloc&) {
    free_pool(pool, false);
    return VANTRA_ERR_CREATE;
  }

  if (open_model_contexts(model_path, pool->contexts.data(), static_cast<int>(pool->contexts.size())) != 0) {
    free_pool(pool, false);
    return VANTRA_ERR_CREATE;
  }
  const int cores = npu_core_count();
  bool bound = true;
  for (size_t i = 0; i < pool->contexts.size(); i++) {
    rknn_app_context_t* app = pool->contexts[i];
    if (!complete_loaded_context(app)) {
      for (rknn_app_context_t* loaded : pool->contexts) {
        if (!loaded->initialized) release_yolov8_seg_model(loaded);
      }
      free_pool(pool, true);
      return VANTRA_ERR_CREATE;
    }
    const int ret = bind_npu_core(app, pool->context_worker[i] % cores, cores);
    if (ret < 0 && bound) {
      log_printf("rknn_set_core_mask fail! ret=%d\n", ret);
      bound = false;
    }
  }
  if (!bound) {
    free_pool(pool, true);
    return VANTRA_ERR_CREATE;
  }
  report_unrecognised_layout(pool->contexts[0]);
  if (opt.class_names != nullptr && opt.class_name_count > 0 &&
      vantra_pool_set_class_names(pool, opt.class_names, opt.class_name_count) != VANTRA_OK) {
    free_pool(pool, true);
    return VANTRA_ERR_CREATE;
  }
  try {
    for (size_t i = 0; i < pool->contexts.size(); i++) pool->threads.emplace_back(context_main, pool, i);
  } catch (...) {
    free_pool(pool, true);
    return VANTRA_ERR_CREATE;
  }
  *out_pool = pool;
  return VANTRA_OK;
}

}  // extern "C"

namespace {

int submit_frame(vantra_pool* pool, const vantra_image* image, const host_image_layout& layout, uint64_t tag,
                 int32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(pool->mu);
  const bool room = wait_for(pool->space_cv, lock, timeout_ms, [&] {
    return pool->stopping || pool->ended || pool->submitted - pool->taken < pool->limit;
  });
  if (pool->stopping || pool->ended) return VANTRA_ERR_ARGUMENT;
  if (!room) return VANTRA_ERR_TIMEOUT;
  pool_frame& frame = pool->ring[pool->submitted % pool->ring.size()];
  pool->copying = true;
  lock.unlock();

  // The slot is no one else's until `submitted` moves past it.
  frame.tag = tag;
  frame.done = false;
  frame.copied = false;
  try {
    frame.pixels.resize(static_cast<size_t>(layout.total));
    host_image_pack(image, layout, frame.pixels.data());
    frame.copied = true;
  } catch (const std::bad_alloc&) {
    // The frame is queued all the same and fails in its turn.
  }
  frame.image = vantra_image{};
  frame.image.struct_size = sizeof(vantra_image);
  frame.image.version = 1;
  frame.image.data = frame.pixels.data();
  frame.image.width = image->width;
  frame.image.height = image->height;
  frame.image.stride = 0;
  frame.image.format = layout.packed_format;

  lock.lock();
  pool->copying = false;
  pool->submitted++;
  pool->work_cv.notify_all();
  pool->done_cv.notify_all();  // a take waiting for the end sees the frame
  return VANTRA_OK;
}

int take_frame(vantra_pool* pool, vantra_result* result, uint64_t* tag, int32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(pool->mu);
  auto next_done = [&] {
    return pool->taken < pool->submitted && pool->ring[pool->taken % pool->ring.size()].done;
  };
  auto stream_over = [&] { return pool->ended && !pool->copying && pool->taken == pool->submitted; };
  const bool ready =
      wait_for(pool->done_cv, lock, timeout_ms, [&] { return pool->stopping || next_done() || stream_over(); });
  if (pool->stopping || (!next_done() && stream_over())) return VANTRA_END_OF_STREAM;
  if (!ready) return VANTRA_ERR_TIMEOUT;
  const pool_frame& frame = pool->ring[pool->taken % pool->ring.size()];
  pool->taken++;  // the slot of the frame taken before this one is free again
  pool->space_cv.notify_all();
  lock.unlock();
  // Until the next take no submit reaches this slot.
  std::memcpy(result, frame.result.get(), sizeof(*result));
  *tag = frame.tag;
  return frame.status;
}

}  // namespace

extern "C" {

int vantra_pool_submit(vantra_pool* pool, const vantra_image* image, uint64_t tag, int32_t timeout_ms) {
  if (pool == nullptr || !host_image_acceptable(image)) return VANTRA_ERR_ARGUMENT;
  host_image_layout layout;
  if (!host_image_layout_of(image, &layout)) return VANTRA_ERR_ARGUMENT;
  enter(pool);
  int ret;
  {
    std::lock_guard<std::mutex> one_submit(pool->submit_mu);
    ret = submit_frame(pool, image, layout, tag, timeout_ms);
  }
  leave(pool);
  return ret;
}

int vantra_pool_take(vantra_pool* pool, vantra_result* result, uint64_t* tag, int32_t timeout_ms) {
  if (pool == nullptr || result == nullptr || tag == nullptr) return VANTRA_ERR_ARGUMENT;
  enter(pool);
  int ret;
  {
    std::lock_guard<std::mutex> one_take(pool->take_mu);
    ret = take_frame(pool, result, tag, timeout_ms);
  }
  leave(pool);
  return ret;
}

int vantra_pool_get_model_info(const vantra_pool* pool, vantra_model_info* info) {
  if (pool == nullptr) return VANTRA_ERR_ARGUMENT;
  return vantra_get_model_info(reinterpret_cast<const vantra_context*>(pool->contexts[0]), info);
}

int vantra_pool_set_class_names(vantra_pool* pool, const char* const* names, int count) {
  if (pool == nullptr || count < 0 || (names == nullptr && count > 0)) return VANTRA_ERR_ARGUMENT;
  for (rknn_app_context_t* app : pool->contexts) {
    const int ret = vantra_set_class_names(reinterpret_cast<vantra_context*>(app), names, count);
    if (ret != VANTRA_OK) return ret;
  }
  return VANTRA_OK;
}

void vantra_pool_end(vantra_pool* pool) {
  if (pool == nullptr) return;
  std::lock_guard<std::mutex> guard(pool->mu);
  pool->ended = true;
  pool->done_cv.notify_all();
  pool->space_cv.notify_all();
}

void vantra_pool_destroy(vantra_pool* pool) {
  if (pool == nullptr) return;
  {
    std::unique_lock<std::mutex> lock(pool->mu);
    pool->stopping = true;
    pool->work_cv.notify_all();
    pool->done_cv.notify_all();
    pool->space_cv.notify_all();
    pool->idle_cv.wait(lock, [&] { return pool->callers == 0; });
  }
  scoped_log_sink log_scope(pool->log);
  free_pool(pool, true);
}

}  // extern "C"
