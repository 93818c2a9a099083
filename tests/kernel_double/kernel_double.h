/*
 * A stand-in for the DRM device, the DMA heap and the DRM user-space library, linked into
 * a test program so that the device-buffer code runs on a machine without them. Buffers
 * are memfd memory, so other code (the host RGA library) can map their descriptors.
 *
 * Everything works by default; the switches below make one piece missing or failing.
 * The switches are plain globals because the library opens the device before main runs.
 */
#ifndef VANTRA_TESTS_KERNEL_DOUBLE_H
#define VANTRA_TESTS_KERNEL_DOUBLE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Requests (and mappings) that can be made to fail; they fail with EINVAL, the mappings
 * with ENOMEM. */
enum {
  KD_FAIL_HEAP_ALLOC = 1 << 0,
  KD_FAIL_HEAP_MMAP = 1 << 1,
  KD_FAIL_CREATE_DUMB = 1 << 2,
  KD_FAIL_PRIME_EXPORT = 1 << 3,
  KD_FAIL_MAP_DUMB = 1 << 4,
  KD_FAIL_DUMB_MMAP = 1 << 5,
  KD_FAIL_DESTROY_DUMB = 1 << 6,
  KD_FAIL_GET_PHYS = 1 << 7,
};

struct kd_switches {
  int card_missing;          /* opening the DRM device fails with ENOENT */
  int heap_missing;          /* opening the DMA heap fails with ENOENT */
  int libdrm_missing;        /* loading "libdrm.so" fails */
  int libdrm_without_ioctl;  /* "libdrm.so" loads but has no drmIoctl */
  unsigned fail;             /* KD_FAIL_* bits */
  uint64_t dumb_extra;       /* bytes added to every dumb buffer's reported size */
};
extern struct kd_switches kd_switches;

/* Resets the switches (the fake device state stays). */
void kd_reset(void);

/* Forgets every dumb buffer, for a test that leaves one behind on purpose. */
void kd_drop_dumbs(void);

/* What the double has seen. */
struct kd_stats {
  int drm_requests;      /* requests issued on the DRM device */
  int card_closes;       /* closes of a DRM device descriptor */
  int open_cards;        /* DRM device descriptors open now */
  int open_heaps;        /* DMA heap device descriptors open now */
  int open_heap_buffers; /* heap buffer descriptors open now */
  int open_exports;      /* exported dumb buffer descriptors open now */
  int live_dumbs;        /* dumb buffers created and not destroyed */
  /* the last heap allocation request as received */
  uint64_t heap_len;
  uint32_t heap_fd_flags;
  uint64_t heap_flags;
  /* the last dumb buffer creation request as received, and its answer */
  uint32_t dumb_width, dumb_height, dumb_bpp, dumb_flags;
  uint32_t dumb_handle;
  uint64_t dumb_size;
};
struct kd_stats kd_snapshot(void);

/* The physical address the fake driver reports for a live dumb buffer. */
uint32_t kd_phys_address(uint32_t handle);

#ifdef __cplusplus
}
#endif

#endif /* VANTRA_TESTS_KERNEL_DOUBLE_H */
