// The CPU bilinear scaler of interleaved 8-bit planes behind the CPU letterbox (internal to
// the library).
#ifndef VANTRA_UTILS_KERNELS_IMAGE_SCALE_H
#define VANTRA_UTILS_KERNELS_IMAGE_SCALE_H

#include "utils/kernels/cpu_level.h"

namespace image_scale {

// Bilinear scale of a crop of an interleaved 8-bit plane (channels bytes per pixel, 1 to
// 4) into a box of another one, sampling at i * ratio from the crop's corner and
// truncating. At the last row or column of the source the second neighbour is the previous
// pixel, so the weight falls on a mirrored sample; a source of one row or column uses its
// only pixel. The caller has checked that the crop lies in the source and the box in the
// destination. Only the box is written; a box that shares memory with the source is
// scaled pixel by pixel in row order, reading what the earlier pixels wrote. The rows are
// weighted at the given processor level (the portable one where this machine cannot run it);
// every level gives the same bytes.
void scale_plane(const unsigned char* src, int src_width, int src_height, int channels,
                 int crop_x, int crop_y, int crop_width, int crop_height, unsigned char* dst,
                 int dst_width, int box_x, int box_y, int box_width, int box_height,
                 CpuLevel level = cpu_level());

}  // namespace image_scale

#endif  // VANTRA_UTILS_KERNELS_IMAGE_SCALE_H
