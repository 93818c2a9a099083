/*
 * Host RGA library: the 2D raster calls the library makes (buffer import and wrapping,
 * fill, crop/scale/convert, resize, status texts), implemented on the CPU for machines
 * without the accelerator. C++ interface.
 *
 * Status: 1 is success; 0 and negative values are failures (see imStrError_t).
 * Formats: 0x0 RGBA8888, 0x200 RGB888, 0xa00 NV12 (U,V), 0xe00 NV21 (V,U), 0x1500 8-bit luma.
 * VANTRA_RGA_FAIL="import,fill,process,resize" makes the named calls fail.
 *
 * Every job checks the wrapped geometry (stride x rows x bytes per pixel) against the bytes
 * imported for the handle. 4:2:0 buffers need even width, height and strides, and a 4:2:0
 * destination rectangle even x, y, width and height. Sizes are limited to 65536.
 * Colour conversion is BT.601 limited range; a luma-only buffer takes part as luma with
 * neutral chroma. Scaling is bilinear with pixel-centre sampling, rounded to nearest.
 */
#ifndef VANTRA_HOST_IM2D_H
#define VANTRA_HOST_IM2D_H

#include <stddef.h>
#include <stdint.h>

#define RK_FORMAT_RGBA_8888 0x0
#define RK_FORMAT_RGB_888 0x200
#define RK_FORMAT_YCbCr_420_SP 0xa00
#define RK_FORMAT_YCrCb_420_SP 0xe00
#define RK_FORMAT_YCbCr_400 0x1500

typedef int IM_STATUS;
#define IM_STATUS_NOERROR 2
#define IM_STATUS_SUCCESS 1
#define IM_STATUS_NOT_SUPPORTED (-1)
#define IM_STATUS_OUT_OF_MEMORY (-2)
#define IM_STATUS_INVALID_PARAM (-3)
#define IM_STATUS_ILLEGAL_PARAM (-4)
#define IM_STATUS_ERROR_VERSION (-5)
#define IM_STATUS_FAILED 0

typedef uint32_t rga_buffer_handle_t;

typedef struct im_handle_param {
  uint32_t width;
  uint32_t height;
  uint32_t format;
} im_handle_param_t;

typedef struct im_rect {
  int x;
  int y;
  int width;
  int height;
} im_rect;

typedef struct rga_buffer_t {
  void *vir_addr;
  void *phy_addr;
  int fd;
  int width;
  int height;
  int wstride;
  int hstride;
  int format;
  int color_space_mode;
  int global_alpha;
  int rd_mode;
  int color;
  rga_buffer_handle_t handle;
  int reserved[8];
} rga_buffer_t;

/* Import a buffer described by width, height and format; 0 means the import failed. */
rga_buffer_handle_t importbuffer_fd(int fd, im_handle_param_t *param);
/* Import a dma-buf of size bytes. */
rga_buffer_handle_t importbuffer_fd(int fd, int size);
rga_buffer_handle_t importbuffer_virtualaddr(void *va, im_handle_param_t *param);
IM_STATUS releasebuffer_handle(rga_buffer_handle_t handle);

rga_buffer_t wrapbuffer_handle_t(rga_buffer_handle_t handle, int width, int height, int wstride,
                                 int hstride, int format);
rga_buffer_t wrapbuffer_handle(rga_buffer_handle_t handle, int width, int height, int format);

/* Fill rect of dst with color (bytes R, G, B, A from the lowest byte up). */
IM_STATUS imfill_t(rga_buffer_t dst, im_rect rect, int color, int sync,
                   int *release_fence_fd = NULL);
/* Scale srect of src into drect of dst, converting formats; pixels outside drect stay.
 * No pattern (pat and prect all zero) and usage 0 only. */
IM_STATUS improcess(rga_buffer_t src, rga_buffer_t dst, rga_buffer_t pat, im_rect srect,
                    im_rect drect, im_rect prect, int usage);
/* Scale the whole of src into the whole of dst (same format); fx, fy and interpolation
 * must be 0 (the scale follows from the two buffers). */
IM_STATUS imresize(rga_buffer_t src, rga_buffer_t dst, double fx = 0, double fy = 0,
                   int interpolation = 0, int sync = 1, int *release_fence_fd = NULL);

const char *imStrError_t(IM_STATUS status);

/* Bytes per pixel of a format (1.5 for the 4:2:0 formats), 0 for an unknown one. */
float get_bpp_from_format(int format);

#endif /* VANTRA_HOST_IM2D_H */
