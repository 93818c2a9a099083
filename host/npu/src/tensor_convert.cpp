// Element sizes and conversion of tensor elements to float32. Elements are read as
// little-endian values so the result does not depend on the host's byte order; float32
// bits are copied as they are where the host is little-endian too.
#include <cstring>
#include <limits>

#include "hostnpu_internal.h"

namespace hostnpu {
namespace {

float bits_to_float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Element e of an INT4 tensor sits in byte e / 2, the even element in the low nibble.
int64_t int4_at(const uint8_t* raw, size_t e) {
  if (raw == nullptr) return 0;
  unsigned nibble = (e % 2 == 0) ? (raw[e / 2] & 0x0Fu) : (raw[e / 2] >> 4);
  return nibble >= 8 ? static_cast<int64_t>(nibble) - 16 : static_cast<int64_t>(nibble);
}

bool is_integer_type(int32_t type) {
  switch (type) {
    case RKNN_TENSOR_INT8: case RKNN_TENSOR_UINT8: case RKNN_TENSOR_INT16:
    case RKNN_TENSOR_UINT16: case RKNN_TENSOR_INT32: case RKNN_TENSOR_UINT32:
    case RKNN_TENSOR_INT64: case RKNN_TENSOR_BOOL: case RKNN_TENSOR_INT4:
      return true;
    default:
      return false;
  }
}

float dequantise(int64_t q, int32_t zp, float scale) {
  int64_t diff;
  float d;
  if (__builtin_sub_overflow(q, static_cast<int64_t>(zp), &diff)) {
    // Only a 64-bit element near the end of its range gets here.
    d = static_cast<float>(static_cast<long double>(q) - static_cast<long double>(zp));
  } else {
    d = static_cast<float>(diff);
  }
  return d * scale;
}

}  // namespace

bool tensor_byte_size(int32_t type, uint64_t n_elems, uint32_t* bytes) {
  uint64_t total;
  switch (type) {
    case RKNN_TENSOR_INT4: total = n_elems / 2 + n_elems % 2; break;
    case RKNN_TENSOR_INT8: case RKNN_TENSOR_UINT8: case RKNN_TENSOR_BOOL:
      total = n_elems; break;
    case RKNN_TENSOR_FLOAT16: case RKNN_TENSOR_INT16: case RKNN_TENSOR_UINT16:
    case RKNN_TENSOR_BFLOAT16:
      total = n_elems * 2; break;
    case RKNN_TENSOR_INT64: total = n_elems * 8; break;
    default: total = n_elems * 4; break;  // FP32, INT32, UINT32 and unknown codes
  }
  if (n_elems > std::numeric_limits<uint32_t>::max() || total > std::numeric_limits<uint32_t>::max())
    return false;
  *bytes = static_cast<uint32_t>(total);
  return true;
}

float half_to_float(uint16_t h) {
  uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  uint32_t exponent = (h >> 10) & 0x1Fu;
  uint32_t mantissa = h & 0x3FFu;
  if (exponent == 0) {
    // Zero or subnormal: mantissa x 2^-24, exact in single precision.
    float f = static_cast<float>(mantissa) * 0x1p-24f;
    return sign ? -f : f;
  }
  if (exponent == 31) return bits_to_float(sign | 0x7F800000u | (mantissa << 13));
  return bits_to_float(sign | ((exponent + 112u) << 23) | (mantissa << 13));
}

float bf16_to_float(uint16_t h) { return bits_to_float(static_cast<uint32_t>(h) << 16); }

namespace {

void store_float(uint8_t* dst, size_t e, float f) { std::memcpy(dst + e * sizeof f, &f, sizeof f); }

// Element e of little-endian elements of type T: one load where the host is
// little-endian too.
template <typename T>
T element_at(const uint8_t* raw, size_t e) {
  const uint8_t* p = raw + e * sizeof(T);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
#else
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return static_cast<T>(v);
#endif
}

// n integer elements read by at(e), dequantised or converted by value.
template <typename At>
void integers_to_float(size_t n, bool affine, int32_t zp, float scale, uint8_t* dst, At at) {
  if (affine) {
    for (size_t e = 0; e < n; ++e) store_float(dst, e, dequantise(at(e), zp, scale));
  } else {
    for (size_t e = 0; e < n; ++e) store_float(dst, e, static_cast<float>(at(e)));
  }
}

}  // namespace

void tensor_to_float(const TensorDesc& desc, const uint8_t* raw, uint8_t* dst) {
  const size_t n = desc.n_elems;
  const bool integer = is_integer_type(desc.type);
  const bool affine = desc.qnt_type == RKNN_TENSOR_QNT_AFFINE_ASYMMETRIC;
  if (raw == nullptr) {
    // Every element is 0: one value for all of them.
    const float value = integer && affine ? dequantise(0, desc.zp, desc.scale) : 0.0f;
    for (size_t e = 0; e < n; ++e) store_float(dst, e, value);
    return;
  }
  switch (desc.type) {
    case RKNN_TENSOR_FLOAT16:
      for (size_t e = 0; e < n; ++e)
        store_float(dst, e, half_to_float(element_at<uint16_t>(raw, e)));
      return;
    case RKNN_TENSOR_BFLOAT16:
      for (size_t e = 0; e < n; ++e)
        store_float(dst, e, bf16_to_float(element_at<uint16_t>(raw, e)));
      return;
    case RKNN_TENSOR_INT8:
      integers_to_float(n, affine, desc.zp, desc.scale, dst, [raw](size_t e) {
        return static_cast<int64_t>(static_cast<int8_t>(raw[e]));
      });
      return;
    case RKNN_TENSOR_UINT8:
      integers_to_float(n, affine, desc.zp, desc.scale, dst,
                        [raw](size_t e) { return static_cast<int64_t>(raw[e]); });
      return;
    case RKNN_TENSOR_BOOL:
      integers_to_float(n, affine, desc.zp, desc.scale, dst,
                        [raw](size_t e) { return static_cast<int64_t>(raw[e] != 0 ? 1 : 0); });
      return;
    case RKNN_TENSOR_INT16:
      integers_to_float(n, affine, desc.zp, desc.scale, dst, [raw](size_t e) {
        return static_cast<int64_t>(static_cast<int16_t>(element_at<uint16_t>(raw, e)));
      });
      return;
    case RKNN_TENSOR_UINT16:
      integers_to_float(n, affine, desc.zp, desc.scale, dst, [raw](size_t e) {
        return static_cast<int64_t>(element_at<uint16_t>(raw, e));
      });
      return;
    case RKNN_TENSOR_INT32:
      integers_to_float(n, affine, desc.zp, desc.scale, dst, [raw](size_t e) {
        return static_cast<int64_t>(static_cast<int32_t>(element_at<uint32_t>(raw, e)));
      });
      return;
    case RKNN_TENSOR_UINT32:
      integers_to_float(n, affine, desc.zp, desc.scale, dst, [raw](size_t e) {
        return static_cast<int64_t>(element_at<uint32_t>(raw, e));
      });
      return;
    case RKNN_TENSOR_INT64:
      integers_to_float(n, affine, desc.zp, desc.scale, dst, [raw](size_t e) {
        return static_cast<int64_t>(element_at<uint64_t>(raw, e));
      });
      return;
    case RKNN_TENSOR_INT4:
      integers_to_float(n, affine, desc.zp, desc.scale, dst,
                        [raw](size_t e) { return int4_at(raw, e); });
      return;
    default:
      break;
  }
    // FP32 and unknown codes (four bytes an element): the bits are float32 already.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(dst, raw, n * sizeof(float));
#else
  for (size_t e = 0; e < n; ++e) store_float(dst, e, bits_to_float(element_at<uint32_t>(raw, e)));
#endif
}

}  // namespace hostnpu
