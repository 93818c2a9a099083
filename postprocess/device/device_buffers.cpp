// DMA-heap buffers and DRM dumb buffers mapped into the process, for staging data that
// the RGA accelerator imports by dma-buf descriptor.
//
// The DRM device is opened and the DRM user-space library loaded once, when the library
// itself is loaded; a machine without either simply has no dumb buffers.
#include "postprocess/device/device_buffers.h"
#include "utils/log.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <linux/dma-heap.h>

#include <drm.h>
#include <drm_mode.h>

namespace {

// Allocates memory that is both mapped into the process and reachable through a dma-buf
// descriptor, in two independent ways. The heap path opens its device for each call. The
// dumb-buffer path shares one DRM descriptor and one library entry point, set at load and cleared
// at unload; while they are unset its functions return a failure value. A dumb buffer's handle is
// valid only on that shared descriptor, so it must be destroyed before unload.
constexpr const char* kDrmDevicePath = "/dev/dri/card0";
constexpr const char* kDrmLibraryName = "libdrm.so";
constexpr const char* kDrmIoctlSymbol = "drmIoctl";
constexpr const char* kDmaHeapPath = "/dev/dma_heap/system-uncached-dma32";

// The Rockchip DRM driver's physical-address query: the handle goes in, the address comes
// back in the same record.
struct rockchip_gem_phys {
  uint32_t handle;
  uint32_t phy_addr;
};
// The request number encodes the record's size, 8 bytes here, so changing the struct changes the
// number and trips the assertion below.
constexpr unsigned long kRockchipGemGetPhys =
    DRM_IOWR(DRM_COMMAND_BASE + 4, struct rockchip_gem_phys);

// The drivers know these numbers, not the names: a header that disagrees would silently
// talk to the wrong request.
static_assert(DMA_HEAP_IOCTL_ALLOC == 0xc0184800UL, "DMA heap allocation request");
static_assert(DRM_IOCTL_MODE_CREATE_DUMB == 0xc02064b2UL, "dumb buffer creation request");
static_assert(DRM_IOCTL_PRIME_HANDLE_TO_FD == 0xc00c642dUL, "PRIME export request");
static_assert(DRM_IOCTL_MODE_MAP_DUMB == 0xc01064b3UL, "dumb buffer map request");
static_assert(DRM_IOCTL_MODE_DESTROY_DUMB == 0xc00464b4UL, "dumb buffer destruction request");
static_assert(kRockchipGemGetPhys == 0xc0086444UL, "physical address request");
static_assert((O_RDWR | O_CLOEXEC) == 0x80002, "descriptor flags of a heap buffer");

using drm_ioctl_fn = int (*)(int fd, unsigned long request, void* arg);

// Written only at load and unload, read otherwise.
int drm_fd = -1;
// Kept open as long as drmIoctl_func is in use, since that pointer leads into this library.
void* drm_handle = nullptr;
drm_ioctl_fn drmIoctl_func = nullptr;

bool drm_usable() { return drm_fd >= 0 && drmIoctl_func != nullptr; }

// Used to undo a creation when a later step fails; the result is ignored because the caller is
// already reporting failure.
void destroy_dumb(uint32_t handle) {
  struct drm_mode_destroy_dumb destroy_arg;
  std::memset(&destroy_arg, 0, sizeof(destroy_arg));
  destroy_arg.handle = handle;
  drmIoctl_func(drm_fd, DRM_IOCTL_MODE_DESTROY_DUMB, &destroy_arg);
}

}  // namespace

// Runs when the library is loaded, so nobody reads the return value; the outcome shows in
// drm_usable(). Each failure undoes the earlier steps, leaving the descriptor at -1.
__attribute__((constructor)) int load_drm() {
  int fd = open(kDrmDevicePath, O_RDWR);
  if (fd < 0) {
    log_printf("failed to open %s\n", kDrmDevicePath);
    drm_fd = -1;
    return -1;
  }
  drm_fd = fd;

  drm_handle = dlopen(kDrmLibraryName, RTLD_LAZY);
  if (drm_handle == nullptr) {
    log_printf("[RKNN] Can not find libdrm.so\n");
    close(drm_fd);
    drm_fd = -1;
    return -1;
  }

  drmIoctl_func = reinterpret_cast<drm_ioctl_fn>(dlsym(drm_handle, kDrmIoctlSymbol));
  if (drmIoctl_func == nullptr) {
    dlclose(drm_handle);
    drm_handle = nullptr;
    close(drm_fd);
    drm_fd = -1;
    return -1;
  }
  return 0;
}

__attribute__((destructor)) void unload_drm() {
  if (drm_handle != nullptr) {
    dlclose(drm_handle);
    drm_handle = nullptr;
  }
  // The entry point went away with the library.
  drmIoctl_func = nullptr;
  if (drm_fd >= 0) {
    close(drm_fd);
  }
  drm_fd = -1;
}

// Returns 0 or a negative value, and writes both outputs only on success. The caller then owns the
// descriptor and the mapping and must release both.
int dma_buf_alloc(size_t size, int* fd, void** mapping) {
  if (fd == nullptr || mapping == nullptr) {
    return -1;
  }
  int heap_fd = open(kDmaHeapPath, O_RDWR);
  if (heap_fd < 0) {
    log_printf("open %s fail!\n", kDmaHeapPath);
    return heap_fd;
  }

  struct dma_heap_allocation_data alloc_arg;
  std::memset(&alloc_arg, 0, sizeof(alloc_arg));
  alloc_arg.len = size;
  alloc_arg.fd = 0;
  alloc_arg.fd_flags = O_RDWR | O_CLOEXEC;
  alloc_arg.heap_flags = 0;
  int ret = ioctl(heap_fd, DMA_HEAP_IOCTL_ALLOC, &alloc_arg);
  if (ret < 0) {
    log_printf("RK_DMA_HEAP_ALLOC_BUFFER failed\n");
    close(heap_fd);
    return ret;
  }

  const int buf_fd = static_cast<int>(alloc_arg.fd);
  const int fd_flags = fcntl(buf_fd, F_GETFL);
  // A shared writable mapping needs a descriptor open for reading and writing, so the protection
  // follows the descriptor's actual mode. If the mode cannot be read, the mapping is read-only.
  const int prot =
      (fd_flags >= 0 && (fd_flags & O_ACCMODE) == O_RDWR) ? (PROT_READ | PROT_WRITE) : PROT_READ;
  void* ptr = mmap(nullptr, alloc_arg.len, prot, MAP_SHARED, buf_fd, 0);
  if (ptr == MAP_FAILED) {
    // Saved first because logging and close may change errno.
    const int err = errno;
    log_printf("mmap failed: %s\n", strerror(err));
    close(buf_fd);
    close(heap_fd);
    return -err;
  }

  *fd = buf_fd;
  *mapping = ptr;
  // The heap descriptor is needed only to allocate; the buffer lives on through its own descriptor
  // and mapping.
  close(heap_fd);
  return 0;
}

// Creates the buffer, exports it as a descriptor, asks for a map offset and maps it. Check the
// returned pointer before using the outputs: they are filled along the way, so a later failure can
// leave stale values in them.
void* drm_buf_alloc(int width, int height, int bpp, int* fd, int* handle, size_t* size,
                    int flags) {
  if (!drm_usable()) {
    return nullptr;
  }

  struct drm_mode_create_dumb create_arg;
  std::memset(&create_arg, 0, sizeof(create_arg));
  create_arg.height = static_cast<uint32_t>(height);
  create_arg.width = static_cast<uint32_t>(width);
  create_arg.bpp = static_cast<uint32_t>(bpp);
  create_arg.flags = static_cast<uint32_t>(flags);
  // The kernel fills in the handle and the total size in the same record; that size, not width
  // times height, is what gets mapped.
  int ret = drmIoctl_func(drm_fd, DRM_IOCTL_MODE_CREATE_DUMB, &create_arg);
  if (ret != 0) {
    log_printf("failed to create dumb buffer: %s\n", strerror(errno));
    return nullptr;
  }
  if (handle != nullptr) {
    *handle = static_cast<int>(create_arg.handle);
  }
  if (size != nullptr) {
    *size = static_cast<size_t>(create_arg.size);
  }

  log_printf("pagesize is %d\n", static_cast<int>(sysconf(_SC_PAGESIZE)));
  log_printf("create width=%u, height=%u, bpp=%u, size=%lu dumb buffer\n", create_arg.width,
         create_arg.height, create_arg.bpp, static_cast<unsigned long>(create_arg.size));
  log_printf("out handle= %d\n", static_cast<int>(create_arg.handle));

  struct drm_prime_handle prime_arg;
  std::memset(&prime_arg, 0, sizeof(prime_arg));
  prime_arg.handle = create_arg.handle;
  prime_arg.flags = 0;
  prime_arg.fd = -1;
  ret = drmIoctl_func(drm_fd, DRM_IOCTL_PRIME_HANDLE_TO_FD, &prime_arg);
  if (ret != 0) {
    log_printf("rk-debug handle_to_fd failed ret=%d,err=%s, handle=%x \n", ret, strerror(errno),
           create_arg.handle);
    destroy_dumb(create_arg.handle);
    return nullptr;
  }
  if (fd != nullptr) {
    *fd = prime_arg.fd;
  }

  // This request maps nothing itself. It returns an offset that stands for the buffer when mmap is
  // called on the DRM descriptor.
  struct drm_mode_map_dumb map_arg;
  std::memset(&map_arg, 0, sizeof(map_arg));
  map_arg.handle = create_arg.handle;
  ret = drmIoctl_func(drm_fd, DRM_IOCTL_MODE_MAP_DUMB, &map_arg);
  if (ret != 0) {
    log_printf("failed to create map dumb: %s\n", strerror(errno));
  } else {
    void* ptr = mmap(nullptr, static_cast<size_t>(create_arg.size), PROT_READ | PROT_WRITE,
                     MAP_SHARED, drm_fd, static_cast<off_t>(map_arg.offset));
    if (ptr != MAP_FAILED) {
      return ptr;
    }
    log_printf("failed to mmap buffer: %s\n", strerror(errno));
  }

  // Both mapping failures end here, so the exported descriptor and the handle are released in one
  // place.
  close(prime_arg.fd);
  destroy_dumb(create_arg.handle);
  return nullptr;
}

// Takes the values drm_buf_alloc gave out; size must be the full buffer size or part of the
// mapping stays. With a null mapping nothing is released.
int drm_buf_destroy(int fd, int handle, void* mapping, size_t size) {
  if (!drm_usable() || mapping == nullptr) {
    return -1;
  }
  munmap(mapping, size);

  struct drm_mode_destroy_dumb destroy_arg;
  std::memset(&destroy_arg, 0, sizeof(destroy_arg));
  destroy_arg.handle = static_cast<uint32_t>(handle);
  const int ret = drmIoctl_func(drm_fd, DRM_IOCTL_MODE_DESTROY_DUMB, &destroy_arg);
  if (ret != 0) {
    log_printf("failed to destory dumb %d, error=%s\n", ret, strerror(errno));
  }
  // Reached even when destruction fails, so the descriptor is closed either way and the caller
  // must not close it again.
  if (fd > 0) {
    close(fd);
  }
  return ret;
}

uint32_t drm_buf_get_phy(int handle) {
  if (!drm_usable()) {
    return 0;
  }
  struct rockchip_gem_phys phys_arg;
  phys_arg.handle = static_cast<uint32_t>(handle);
  // Starts at zero so that a query failing without an answer returns 0, the same value as when DRM
  // is unavailable.
  phys_arg.phy_addr = 0;
  const int ret = drmIoctl_func(drm_fd, kRockchipGemGetPhys, &phys_arg);
  if (ret != 0) {
    log_printf("failed to get phy address: %s\n", strerror(errno));
  }
  log_printf("get phys 0x%x\n", phys_arg.phy_addr);
  return phys_arg.phy_addr;
}
