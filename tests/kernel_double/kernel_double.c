/*
 * Test double of the kernel interfaces behind the device-buffer code: the DRM device with
 * dumb buffers, PRIME export and the physical-address request, the DMA heap, and the DRM
 * user-space library's drmIoctl.
 *
 * Linked into the test program, its open/open64, ioctl, mmap/mmap64, close and dlopen take
 * the calls of the code in the program (they are hidden, so shared libraries keep talking
 * to libc) and forward everything that is not about the two devices or "libdrm.so".
 * Loading "libdrm.so" yields the program itself, whose drmIoctl is the one below.
 */
#define _GNU_SOURCE
#include "kernel_double.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

static const char kCardPath[] = "/dev/dri/card0";
static const char kHeapPath[] = "/dev/dma_heap/system-uncached-dma32";

/* Request records as the kernel lays them out, written from the numbers' size fields. */
struct heap_alloc_rec {
  uint64_t len;
  uint32_t fd;
  uint32_t fd_flags;
  uint64_t heap_flags;
};
struct create_dumb_rec {
  uint32_t height, width, bpp, flags, handle, pitch;
  uint64_t size;
};
struct prime_rec {
  uint32_t handle, flags;
  int32_t fd;
};
struct map_dumb_rec {
  uint32_t handle, pad;
  uint64_t offset;
};
struct destroy_dumb_rec {
  uint32_t handle;
};
struct phys_rec {
  uint32_t handle, phys;
};

/* Linux request numbers hold the record size in bits 16 to 29. 0xc0184800 has 0x18 there, 24
   bytes, which is 8 + 4 + 4 + 8 in heap_alloc_rec. The assertions below hold the records to these
   sizes; a change to a field would otherwise shift what is read from the caller's memory. */
#define REQ_HEAP_ALLOC 0xc0184800UL
#define REQ_CREATE_DUMB 0xc02064b2UL
#define REQ_PRIME_HANDLE_TO_FD 0xc00c642dUL
#define REQ_MAP_DUMB 0xc01064b3UL
#define REQ_DESTROY_DUMB 0xc00464b4UL
#define REQ_GET_PHYS 0xc0086444UL

_Static_assert(sizeof(struct heap_alloc_rec) == 0x18, "heap record");
_Static_assert(sizeof(struct create_dumb_rec) == 0x20, "create record");
_Static_assert(sizeof(struct prime_rec) == 0x0c, "prime record");
_Static_assert(sizeof(struct map_dumb_rec) == 0x10, "map record");

/* What each descriptor the double handed out stands for. */
enum fd_kind { FD_OTHER, FD_CARD, FD_HEAP, FD_HEAP_BUFFER, FD_EXPORT };
#define MAX_TRACKED_FD 4096
/* Indexed by descriptor number. FD_OTHER is 0, so every entry starts untracked; new_fd and the
   PRIME export set entries, and close clears them. */
static unsigned char fd_kinds[MAX_TRACKED_FD];

struct dumb_buffer {
  int used;
  uint32_t handle;
  /* Owned by the slot. Exports are duplicates of it, so closing it leaves exported descriptors
     usable. */
  int memfd;
  uint64_t size;
  uint64_t offset; /* fake mapping offset on the card descriptor */
};
#define MAX_DUMBS 32
static struct dumb_buffer dumbs[MAX_DUMBS];
/* Starts at 1 and is not rewound when buffers are destroyed or dropped, so a stale handle is not
   found again under a new buffer. */
static uint32_t next_handle = 1;

struct kd_switches kd_switches;
static struct kd_stats stats;

typedef int (*open_fn)(const char*, int, ...);
typedef int (*ioctl_fn)(int, unsigned long, ...);
typedef void* (*mmap_fn)(void*, size_t, int, int, int, off_t);
typedef int (*close_fn)(int);
typedef void* (*dlopen_fn)(const char*, int);

/* RTLD_NEXT finds the definition after the program's own, normally libc's; calling the function by
   its plain name would re-enter the wrapper. Each expansion has its own static pointer, so the
   lookup is done once per wrapper. It declares next_fn, so it can be used only once in a scope. */
#define NEXT(type, name)                                    \
  static type next_fn;                                      \
  if (next_fn == NULL) next_fn = (type)dlsym(RTLD_NEXT, name)

void kd_reset(void) { memset(&kd_switches, 0, sizeof(kd_switches)); }

/* Numbers outside the table count as FD_OTHER, which sends negative and very high descriptors on
   to libc. */
static int kind_of(int fd) { return fd >= 0 && fd < MAX_TRACKED_FD ? fd_kinds[fd] : FD_OTHER; }

/* The request and close counters are kept as calls happen, but the open and live counts are worked
   out here on a copy. Those fields stay 0 in stats itself, so repeated snapshots do not add up. */
struct kd_stats kd_snapshot(void) {
  struct kd_stats s = stats;
  for (int fd = 0; fd < MAX_TRACKED_FD; ++fd) {
    switch (fd_kinds[fd]) {
      case FD_CARD: ++s.open_cards; break;
      case FD_HEAP: ++s.open_heaps; break;
      case FD_HEAP_BUFFER: ++s.open_heap_buffers; break;
      case FD_EXPORT: ++s.open_exports; break;
      default: break;
    }
  }
  for (int i = 0; i < MAX_DUMBS; ++i) s.live_dumbs += dumbs[i].used;
  return s;
}

uint32_t kd_phys_address(uint32_t handle) { return 0x10000000u + handle * 0x1000u; }

/* A memfd of size bytes recorded as kind; -1 with errno set on failure. */
static int new_fd(const char* name, int kind, uint64_t size) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return -1;
  /* A descriptor beyond the table could not be recognised later, so it is refused here. errno is
     set after close because close may change it. */
  if (fd >= MAX_TRACKED_FD || ftruncate(fd, (off_t)size) != 0) {
    close(fd);
    errno = ENOMEM;
    return -1;
  }
  fd_kinds[fd] = (unsigned char)kind;
  return fd;
}

static int fail(int err) {
  errno = err;
  return -1;
}

/* The used test matters for handle 0: cleared slots have that handle too and would otherwise
   match. */
static struct dumb_buffer* find_dumb(uint32_t handle) {
  for (int i = 0; i < MAX_DUMBS; ++i)
    if (dumbs[i].used && dumbs[i].handle == handle) return &dumbs[i];
  return NULL;
}

void kd_drop_dumbs(void) {
  for (int i = 0; i < MAX_DUMBS; ++i) {
    if (dumbs[i].used) close(dumbs[i].memfd);
    memset(&dumbs[i], 0, sizeof(dumbs[i]));
  }
}

static int failing(unsigned bit) { return (kd_switches.fail & bit) != 0; }

static int drm_request(unsigned long request, void* arg) {
  /* Counted before anything is checked, so refused and unknown requests are included. */
  ++stats.drm_requests;
  switch (request) {
    case REQ_CREATE_DUMB: {
      /* The request is recorded before the failure switch is looked at, so a test can inspect what
         was asked for even when the answer is an error. */
      struct create_dumb_rec* rec = arg;
      stats.dumb_width = rec->width;
      stats.dumb_height = rec->height;
      stats.dumb_bpp = rec->bpp;
      stats.dumb_flags = rec->flags;
      if (failing(KD_FAIL_CREATE_DUMB) || rec->width == 0 || rec->height == 0 || rec->bpp == 0)
        return fail(EINVAL);
      struct dumb_buffer* d = NULL;
      for (int i = 0; i < MAX_DUMBS && d == NULL; ++i)
        if (!dumbs[i].used) d = &dumbs[i];
      if (d == NULL) return fail(ENOMEM);
      /* Like real drivers: rows of whole bytes, the buffer rounded up to whole pages. */
      uint32_t pitch = rec->width * ((rec->bpp + 7) / 8);
      /* For width 100, height 30 and bpp 12, a pixel takes (12 + 7) / 8 = 2 bytes, the pitch is
         200 and the 6000 bytes round up to 8192. dumb_extra is added after the rounding, so it can
         produce a size that is not a whole number of pages. */
      uint64_t size = ((uint64_t)pitch * rec->height + 4095) / 4096 * 4096 + kd_switches.dumb_extra;
      /* Marked FD_OTHER so that the backing memory is not counted as an export; kd_snapshot counts
         it through the slot's used field. */
      int memfd = new_fd("kd-dumb", FD_OTHER, size);
      if (memfd < 0) return -1;
      d->used = 1;
      d->handle = next_handle++;
      d->memfd = memfd;
      d->size = size;
      /* Only a token for mmap to look up. Handle 3 gives 0x30000000; handles start at 1, so a new
         buffer's offset is not 0. */
      d->offset = (uint64_t)d->handle << 28;
      rec->handle = d->handle;
      rec->pitch = pitch;
      rec->size = size;
      stats.dumb_handle = d->handle;
      stats.dumb_size = size;
      return 0;
    }
    case REQ_PRIME_HANDLE_TO_FD: {
      struct prime_rec* rec = arg;
      struct dumb_buffer* d = find_dumb(rec->handle);
      if (failing(KD_FAIL_PRIME_EXPORT) || d == NULL) return fail(EINVAL);
      int fd = fcntl(d->memfd, F_DUPFD_CLOEXEC, 0);
      if (fd < 0 || fd >= MAX_TRACKED_FD) return fail(EMFILE);
      fd_kinds[fd] = FD_EXPORT;
      rec->fd = fd;
      return 0;
    }
    case REQ_MAP_DUMB: {
      struct map_dumb_rec* rec = arg;
      struct dumb_buffer* d = find_dumb(rec->handle);
      if (failing(KD_FAIL_MAP_DUMB) || d == NULL) return fail(EINVAL);
      rec->offset = d->offset;
      return 0;
    }
    case REQ_DESTROY_DUMB: {
      struct destroy_dumb_rec* rec = arg;
      struct dumb_buffer* d = find_dumb(rec->handle);
      /* A forced failure leaves the buffer live and its slot taken until kd_drop_dumbs clears it. */
      if (failing(KD_FAIL_DESTROY_DUMB) || d == NULL) return fail(EINVAL);
      close(d->memfd);
      memset(d, 0, sizeof(*d));
      return 0;
    }
    case REQ_GET_PHYS: {
      struct phys_rec* rec = arg;
      if (failing(KD_FAIL_GET_PHYS) || find_dumb(rec->handle) == NULL) return fail(EINVAL);
      rec->phys = kd_phys_address(rec->handle);
      return 0;
    }
    default:
      return fail(ENOTTY);
  }
}

static int heap_request(unsigned long request, void* arg) {
  if (request != REQ_HEAP_ALLOC) return fail(ENOTTY);
  struct heap_alloc_rec* rec = arg;
  stats.heap_len = rec->len;
  stats.heap_fd_flags = rec->fd_flags;
  stats.heap_flags = rec->heap_flags;
  if (failing(KD_FAIL_HEAP_ALLOC)) return fail(EINVAL);
  /* The buffer gets exactly the requested length, without rounding to pages. The requested
     fd_flags are only recorded; the descriptor is close-on-exec in any case. */
  int fd = new_fd("kd-heap-buffer", FD_HEAP_BUFFER, rec->len);
  if (fd < 0) return -1;
  rec->fd = (uint32_t)fd;
  return 0;
}

/* The two device paths; *handled tells whether path was one of them. */
static int open_device(const char* path, int* handled) {
  *handled = 1;
  if (path != NULL && strcmp(path, kCardPath) == 0) {
    /* *handled stays 1 on this failure. With 0 the caller would go on to open the real device of
       the machine. */
    if (kd_switches.card_missing) return fail(ENOENT);
    return new_fd("kd-card0", FD_CARD, 0);
  }
  if (path != NULL && strcmp(path, kHeapPath) == 0) {
    if (kd_switches.heap_missing) return fail(ENOENT);
    return new_fd("kd-heap", FD_HEAP, 0);
  }
  *handled = 0;
  return -1;
}

static int open_mode(int flags, va_list ap) {
  /* Callers pass a mode only with these flags, and reading an argument that was not passed is
     undefined. O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is compared; a plain bit
     test would match any directory open. */
  return ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int mode = open_mode(flags, ap);
  va_end(ap);
  int handled;
  int fd = open_device(path, &handled);
  if (handled) return fd;
  NEXT(open_fn, "open");
  return next_fn(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  int mode = open_mode(flags, ap);
  va_end(ap);
  int handled;
  int fd = open_device(path, &handled);
  if (handled) return fd;
  NEXT(open_fn, "open64");
  return next_fn(path, flags, mode);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  /* Heap buffers and exports are not handled here: a request on them reaches the real ioctl on a
     memfd. */
  switch (kind_of(fd)) {
    case FD_CARD: return drm_request(request, arg);
    case FD_HEAP: return heap_request(request, arg);
    default: {
      NEXT(ioctl_fn, "ioctl");
      return next_fn(fd, request, arg);
    }
  }
}

/* The entry point of the fake "libdrm.so"; exported so that dlsym finds it. */
__attribute__((visibility("default"))) int drmIoctl(int fd, unsigned long request, void* arg) {
  return ioctl(fd, request, arg);
}

void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
  NEXT(mmap_fn, "mmap");
  switch (kind_of(fd)) {
    case FD_CARD: {
      struct dumb_buffer* d = NULL;
      for (int i = 0; i < MAX_DUMBS && d == NULL; ++i)
        if (dumbs[i].used && dumbs[i].offset == (uint64_t)offset) d = &dumbs[i];
      if (failing(KD_FAIL_DUMB_MMAP)) {
        errno = ENOMEM;
        return MAP_FAILED;
      }
      if (d == NULL || len > d->size) {
        errno = EINVAL;
        return MAP_FAILED;
      }
      /* The mapping starts at 0 of the backing memfd. Passing the token on as an offset would map
         far beyond the end of the file, where access raises SIGBUS. */
      return next_fn(addr, len, prot, flags, d->memfd, 0);
    }
    case FD_HEAP_BUFFER:
      if (failing(KD_FAIL_HEAP_MMAP)) {
        errno = ENOMEM;
        return MAP_FAILED;
      }
      return next_fn(addr, len, prot, flags, fd, offset);
    default:
      return next_fn(addr, len, prot, flags, fd, offset);
  }
}

void* mmap64(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
  return mmap(addr, len, prot, flags, fd, offset);
}

int close(int fd) {
  int kind = kind_of(fd);
  if (kind != FD_OTHER) {
    if (kind == FD_CARD) ++stats.card_closes;
    /* Cleared before the real close, because the number can be given out again as soon as that
       returns and a late clear could erase the new owner's entry. */
    fd_kinds[fd] = FD_OTHER;
  }
  NEXT(close_fn, "close");
  return next_fn(fd);
}

void* dlopen(const char* file, int mode) {
  NEXT(dlopen_fn, "dlopen");
  if (file != NULL && strcmp(file, "libdrm.so") == 0) {
    if (kd_switches.libdrm_missing) return NULL;
    /* A library that surely is there and has no drmIoctl. */
    if (kd_switches.libdrm_without_ioctl) return next_fn("libc.so.6", mode);
    /* A NULL name gives a handle to the program itself, where dlsym finds the exported drmIoctl. */
    return next_fn(NULL, mode);
  }
  return next_fn(file, mode);
}
