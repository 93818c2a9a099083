// TEMPORARY STUB (not committed)
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
struct bilinear_plan { int src_w=0, src_h=0, dst_w=0, dst_h=0; std::vector<uint8_t> su8, du8; std::vector<float> sf, df; };
bool bilinear_plan_init(bilinear_plan* plan, int src_w, int src_h, int dst_w, int dst_h);
void bilinear_src_cols(const bilinear_plan& plan, int d0, int d1, int* s0, int* s1);
void bilinear_src_rows(const bilinear_plan& plan, int d0, int d1, int* s0, int* s1);
void bilinear_resize_u8(bilinear_plan& plan, const uint8_t* src, ptrdiff_t src_stride, int src_x0, int src_y0,
                        uint8_t* dst, ptrdiff_t dst_stride, int x0, int y0, int x1, int y1);
void bilinear_resize_f32(bilinear_plan& plan, const float* src, ptrdiff_t src_stride, int src_x0, int src_y0,
                         float* dst, ptrdiff_t dst_stride, int x0, int y0, int x1, int y1);
