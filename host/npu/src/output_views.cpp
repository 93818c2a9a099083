// Views of stored output elements lent by rknn_outputs_get. Mapping a view and faulting
// its pages in costs more than copying the elements, so a view given back unwritten stays
// mapped for the next fetch of the same range; whether it was written is read from the
// page map at its return.
#include <cstddef>
#include <memory>

#include "hostnpu_internal.h"

namespace hostnpu {
namespace {

void drop_at(ModelContext& ctx, size_t i) {
  release_view(ctx.views[i].view);
  ctx.views[i] = std::move(ctx.views.back());
  ctx.views.pop_back();
}

}  // namespace

void* lend_view(ModelContext& ctx, const OutputSource& source, size_t size) {
  if (size == 0 || source.offset % alignof(std::max_align_t) != 0) return nullptr;
  if (source.bytes != nullptr) {
    for (LentView& v : ctx.views) {
      if (!v.lent && v.bytes == source.bytes && v.offset == source.offset && v.size == size) {
        v.lent = true;
        return v.view.data;
      }
    }
  }
  LentView v;
  v.view = source.bytes != nullptr ? source.bytes->view(source.offset, size) : zero_view(size);
  if (v.view.data == nullptr) return nullptr;
  v.bytes = source.bytes;
  v.offset = source.offset;
  v.size = size;
  v.owner = source.owner;
  try {
    ctx.views.push_back(std::move(v));
  } catch (...) {
    release_view(v.view);
    return nullptr;
  }
  return ctx.views.back().view.data;
}

bool take_back_view(ModelContext& ctx, void* data) {
  size_t at = 0;
  while (at < ctx.views.size() && !(ctx.views[at].lent && ctx.views[at].view.data == data)) ++at;
  if (at == ctx.views.size()) return false;
  LentView& v = ctx.views[at];
  // Inflated elements the context no longer holds are never fetched again.
  bool current = v.owner == nullptr;
  for (const std::shared_ptr<MappedBytes>& b : ctx.replay.inflated) current = current || b == v.owner;
  if (v.bytes == nullptr || !current || !view_unwritten(v.view)) {
    drop_at(ctx, at);
    return true;
  }
  v.lent = false;
  v.last_use = ++ctx.view_clock;
  const size_t most_idle = 2 * ctx.model.outputs.size();
  for (;;) {
    size_t idle = 0, oldest = ctx.views.size();
    for (size_t i = 0; i < ctx.views.size(); ++i) {
      if (ctx.views[i].lent) continue;
      ++idle;
      if (oldest == ctx.views.size() || ctx.views[i].last_use < ctx.views[oldest].last_use) oldest = i;
    }
    if (idle <= most_idle) return true;
    drop_at(ctx, oldest);
  }
}

bool is_lent(const ModelContext& ctx, const MappedBytes* bytes) {
  for (const LentView& v : ctx.views) {
    if (v.lent && v.bytes == bytes) return true;
  }
  return false;
}

void drop_views(ModelContext& ctx, const MappedBytes* bytes) {
  for (size_t i = ctx.views.size(); i-- > 0;) {
    if (bytes == nullptr || (!ctx.views[i].lent && ctx.views[i].bytes == bytes)) drop_at(ctx, i);
  }
}

}  // namespace hostnpu
