// Buffer import, the handle table, wrapping and the checks that tie a wrapped geometry to
// the imported bytes.
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

#include "hostrga_internal.h"

namespace hostrga {

namespace {

constexpr int kFormatRgba = 0x0;
constexpr int kFormatRgb = 0x200;
constexpr int kFormatNv12 = 0xa00;
constexpr int kFormatNv21 = 0xe00;
constexpr int kFormatLuma = 0x1500;

// Larger than any frame the accelerator handles; keeps every coordinate product of the
// scaler well inside 64-bit arithmetic.
constexpr uint64_t kMaxDimension = 65536;

struct Table {
  std::mutex lock;
  std::map<rga_buffer_handle_t, std::shared_ptr<Block>> blocks;
  rga_buffer_handle_t next = 1;
};

Table &table() {
  static Table *t = new Table;  // never destroyed: imports may outlive static teardown
  return *t;
}

bool known_format(int format, Layout *layout, bool *vu_order) {
  bool vu = false;
  Layout l;
  switch (format) {
    case kFormatRgba: l = Layout::kRgba; break;
    case kFormatRgb: l = Layout::kRgb; break;
    case kFormatNv12: l = Layout::kYuv420; break;
    case kFormatNv21: l = Layout::kYuv420; vu = true; break;
    case kFormatLuma: l = Layout::kLuma; break;
    default: return false;
  }
  if (layout) *layout = l;
  if (vu_order) *vu_order = vu;
  return true;
}

// Bytes of a tightly packed width x height image, as the import description implies
// (4:2:0: one and a half bytes per pixel, truncated). 0 for a bad description.
uint64_t described_bytes(const im_handle_param_t *param) {
  if (!param) return 0;
  Layout layout;
  if (!known_format(static_cast<int>(param->format), &layout, nullptr)) return 0;
  const uint64_t w = param->width, h = param->height;
  if (w == 0 || h == 0 || w > kMaxDimension || h > kMaxDimension) return 0;
  switch (layout) {
    case Layout::kRgba: return w * h * 4;
    case Layout::kRgb: return w * h * 3;
    case Layout::kYuv420: return (w * h * 3) / 2;
    case Layout::kLuma: return w * h;
  }
  return 0;
}

rga_buffer_handle_t insert_block(std::shared_ptr<Block> block) {
  Table &t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  // Handles are never 0; after a wrap-around skip the ones still in use.
  for (;;) {
    rga_buffer_handle_t h = t.next++;
    if (t.next == 0) t.next = 1;
    if (h != 0 && t.blocks.find(h) == t.blocks.end()) {
      t.blocks.emplace(h, std::move(block));
      return h;
    }
  }
}

// Maps bytes of a dma-buf (or any mappable descriptor) shared, writable when the
// descriptor allows it. Refuses a descriptor that reports fewer bytes than asked for:
// touching a file mapping beyond its end would fault.
std::shared_ptr<Block> map_descriptor(int fd, uint64_t bytes) {
  if (fd < 0 || bytes == 0 || bytes > static_cast<uint64_t>(SIZE_MAX / 2)) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0) return nullptr;
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) < bytes) return nullptr;
  const size_t len = static_cast<size_t>(bytes);
  // The record first, so that a failed allocation cannot strand a mapping.
  std::shared_ptr<Block> block = std::make_shared<Block>();
  void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    block->writable = false;
    p = mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return nullptr;
  }
  block->base = static_cast<uint8_t *>(p);
  block->bytes = len;
  block->owns_mapping = true;
  return block;
}

rga_buffer_handle_t import_descriptor(int fd, uint64_t bytes) {
  try {
    std::shared_ptr<Block> block = map_descriptor(fd, bytes);
    if (!block) return 0;
    return insert_block(std::move(block));
  } catch (...) {
    return 0;  // the block (if any) unmaps itself
  }
}

}  // namespace

Block::~Block() {
  if (owns_mapping && base) munmap(base, bytes);
}

std::shared_ptr<Block> find_block(rga_buffer_handle_t handle) {
  if (handle == 0) return nullptr;
  Table &t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.blocks.find(handle);
  if (it == t.blocks.end()) return nullptr;
  return it->second;
}

int layout_pixel_bytes(Layout layout) {
  switch (layout) {
    case Layout::kRgba: return 4;
    case Layout::kRgb: return 3;
    case Layout::kYuv420:
    case Layout::kLuma: return 1;
  }
  return 1;
}

IM_STATUS resolve_view(const rga_buffer_t &buf, bool want_write, View *view) {
  if (!view || buf.handle == 0) return IM_STATUS_INVALID_PARAM;
  Layout layout;
  bool vu = false;
  if (!known_format(buf.format, &layout, &vu)) return IM_STATUS_NOT_SUPPORTED;
  if (buf.width <= 0 || buf.height <= 0 || buf.wstride < buf.width || buf.hstride < buf.height)
    return IM_STATUS_INVALID_PARAM;
  const uint64_t ws = static_cast<uint64_t>(buf.wstride);
  const uint64_t hs = static_cast<uint64_t>(buf.hstride);
  if (ws > kMaxDimension || hs > kMaxDimension) return IM_STATUS_NOT_SUPPORTED;
  // A 4:2:0 plane pairs every 2 x 2 luma block with one chroma pair: odd sizes have no
  // defined layout.
  if (layout == Layout::kYuv420 &&
      ((buf.width | buf.height | buf.wstride | buf.hstride) & 1) != 0)
    return IM_STATUS_ILLEGAL_PARAM;
  std::shared_ptr<Block> block = find_block(buf.handle);
  if (!block) return IM_STATUS_INVALID_PARAM;
  if (want_write && !block->writable) return IM_STATUS_INVALID_PARAM;

  const uint64_t pitch = ws * static_cast<uint64_t>(layout_pixel_bytes(layout));
  uint64_t needed = pitch * hs;
  if (layout == Layout::kYuv420) needed += pitch * (hs / 2);
  if (needed > block->bytes) return IM_STATUS_INVALID_PARAM;

  view->layout = layout;
  view->vu_order = vu;
  view->width = buf.width;
  view->height = buf.height;
  view->pitch = static_cast<size_t>(pitch);
  view->chroma_off = static_cast<size_t>(pitch * hs);
  view->needed = static_cast<size_t>(needed);
  view->src = block->base;
  view->dst = want_write ? block->base : nullptr;
  view->block = std::move(block);
  return IM_STATUS_SUCCESS;
}

IM_STATUS check_rect(const View &view, const im_rect &rect, bool is_destination) {
  if (rect.x < 0 || rect.y < 0 || rect.width <= 0 || rect.height <= 0)
    return IM_STATUS_INVALID_PARAM;
  if (static_cast<int64_t>(rect.x) + rect.width > view.width ||
      static_cast<int64_t>(rect.y) + rect.height > view.height)
    return IM_STATUS_INVALID_PARAM;
  if (is_destination && view.layout == Layout::kYuv420 &&
      ((rect.x | rect.y | rect.width | rect.height) & 1) != 0)
    return IM_STATUS_ILLEGAL_PARAM;
  return IM_STATUS_SUCCESS;
}

bool fault_injected(const char *operation) {
  const char *list = getenv("VANTRA_RGA_FAIL");
  if (!list || !operation) return false;
  const size_t n = strlen(operation);
  const char *p = list;
  while (*p) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    const char *start = p;
    while (*p && *p != ',') ++p;
    const char *end = p;
    while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
    if (static_cast<size_t>(end - start) == n && strncmp(start, operation, n) == 0) return true;
  }
  return false;
}

}  // namespace hostrga

using namespace hostrga;

HOSTRGA_API rga_buffer_handle_t importbuffer_fd(int fd, im_handle_param_t *param) {
  if (fault_injected("import")) return 0;
  const uint64_t bytes = described_bytes(param);
  if (bytes == 0) return 0;
  return import_descriptor(fd, bytes);
}

HOSTRGA_API rga_buffer_handle_t importbuffer_fd(int fd, int size) {
  if (fault_injected("import")) return 0;
  if (size <= 0) return 0;
  return import_descriptor(fd, static_cast<uint64_t>(size));
}

HOSTRGA_API rga_buffer_handle_t importbuffer_virtualaddr(void *va, im_handle_param_t *param) {
  if (fault_injected("import")) return 0;
  if (!va) return 0;
  const uint64_t bytes = described_bytes(param);
  if (bytes == 0) return 0;
  try {
    std::shared_ptr<Block> block(new Block);
    block->base = static_cast<uint8_t *>(va);
    block->bytes = static_cast<size_t>(bytes);
    return insert_block(std::move(block));
  } catch (...) {
    return 0;
  }
}

HOSTRGA_API IM_STATUS releasebuffer_handle(rga_buffer_handle_t handle) {
  std::shared_ptr<Block> released;  // dropped outside the lock: unmapping may take a while
  {
    Table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.blocks.find(handle);
    if (handle == 0 || it == t.blocks.end()) return IM_STATUS_INVALID_PARAM;
    released = std::move(it->second);
    t.blocks.erase(it);
  }
  return IM_STATUS_SUCCESS;
}

HOSTRGA_API rga_buffer_t wrapbuffer_handle_t(rga_buffer_handle_t handle, int width, int height,
                                             int wstride, int hstride, int format) {
  // Only the description is recorded here; every job checks it against the handle's
  // imported bytes before it touches a pixel.
  rga_buffer_t buf;
  memset(&buf, 0, sizeof(buf));
  buf.handle = handle;
  buf.width = width;
  buf.height = height;
  buf.wstride = wstride;
  buf.hstride = hstride;
  buf.format = format;
  return buf;
}

HOSTRGA_API rga_buffer_t wrapbuffer_handle(rga_buffer_handle_t handle, int width, int height,
                                           int format) {
  return wrapbuffer_handle_t(handle, width, height, width, height, format);
}

HOSTRGA_API float get_bpp_from_format(int format) {
  switch (format) {
    case kFormatRgba: return 4.0f;
    case kFormatRgb: return 3.0f;
    case kFormatNv12:
    case kFormatNv21: return 1.5f;
    case kFormatLuma: return 1.0f;
    default: return 0.0f;
  }
}
