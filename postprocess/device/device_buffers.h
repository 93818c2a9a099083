// DMA-heap and DRM dumb buffers, and the RGA resize of 8-bit maps through them.
#ifndef VANTRA_POSTPROCESS_DEVICE_DEVICE_BUFFERS_H
#define VANTRA_POSTPROCESS_DEVICE_DEVICE_BUFFERS_H

#include <cstddef>
#include <cstdint>

#include "utils/export.h"

// Open the DRM device and load the DRM user-space library (0 when usable, -1 otherwise),
// and release both. They run by themselves when the library is loaded and unloaded; they
// are not exported, and are declared here only so that tests can load under other
// conditions.
int load_drm();
void unload_drm();

// Allocates size bytes from the DMA heap; 0 with *fd and *mapping set, otherwise negative.
int dma_buf_alloc(size_t size, int* fd, void** mapping);

// Creates, exports and maps a DRM dumb buffer; the mapping, or null.
VANTRA_EXPORT void* drm_buf_alloc(int width, int height, int bpp, int* fd, int* handle, size_t* size,
                                  int flags);
VANTRA_EXPORT int drm_buf_destroy(int fd, int handle, void* mapping, size_t size);
VANTRA_EXPORT uint32_t drm_buf_get_phy(int handle);

// Resize a packed 8-bit map on the accelerator, staging through DMA-heap (RK3588) or
// DRM dumb (RK356x) buffers.
VANTRA_EXPORT void resize_by_rga_rk3588(uint8_t* src, int src_width, int src_height, uint8_t* dst,
                                        int dst_width, int dst_height);
VANTRA_EXPORT void resize_by_rga_rk356x(uint8_t* src, int src_width, int src_height, uint8_t* dst,
                                        int dst_width, int dst_height);

#endif  // VANTRA_POSTPROCESS_DEVICE_DEVICE_BUFFERS_H
