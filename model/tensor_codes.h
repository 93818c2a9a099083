// The NPU runtime's codes for tensor element types, layouts, quantisation and queries, their
// names, and the bytes that tensors of each element type take.
#ifndef VANTRA_MODEL_TENSOR_CODES_H
#define VANTRA_MODEL_TENSOR_CODES_H

#include <cstddef>
#include <cstdint>

// Element types (the `type` of tensor attributes, inputs and outputs).
constexpr int kTensorTypeFp32 = 0;
constexpr int kTensorTypeFp16 = 1;
constexpr int kTensorTypeInt8 = 2;
constexpr int kTensorTypeUint8 = 3;
constexpr int kTensorTypeInt16 = 4;
constexpr int kTensorTypeUint16 = 5;
constexpr int kTensorTypeInt32 = 6;
constexpr int kTensorTypeUint32 = 7;
constexpr int kTensorTypeInt64 = 8;
constexpr int kTensorTypeBool = 9;
constexpr int kTensorTypeInt4 = 10;
constexpr int kTensorTypeBf16 = 11;

// Layouts (`fmt`).
constexpr int kTensorFormatNchw = 0;
constexpr int kTensorFormatNhwc = 1;
constexpr int kTensorFormatNc1hwc2 = 2;
constexpr int kTensorFormatUndefined = 3;

// Quantisation (`qnt_type`); affine: real = (q - zp) * scale.
constexpr int kTensorQntNone = 0;
constexpr int kTensorQntDfp = 1;
constexpr int kTensorQntAffine = 2;

// Query commands.
constexpr int kQueryInOutNum = 0;
constexpr int kQueryInputAttr = 1;
constexpr int kQueryOutputAttr = 2;

// Bytes of one element of `type`: 1, 2, 4 or 8, and 4 for a code not listed above. An INT4
// element shares its byte with its neighbour: tensor_bytes counts those packed.
constexpr size_t tensor_element_size(int type) {
  switch (type) {
    case kTensorTypeInt8:
    case kTensorTypeUint8:
    case kTensorTypeBool:
    case kTensorTypeInt4:
      return 1;
    case kTensorTypeFp16:
    case kTensorTypeInt16:
    case kTensorTypeUint16:
    case kTensorTypeBf16:
      return 2;
    case kTensorTypeInt64:
      return 8;
    default:
      return 4;
  }
}

// Bytes of n_elems elements of `type` densely packed, two INT4 elements a byte.
constexpr uint64_t tensor_bytes(int type, uint64_t n_elems) {
  if (type == kTensorTypeInt4) return n_elems / 2 + n_elems % 2;
  return n_elems * tensor_element_size(type);
}

// The codes' names as attribute lines and replay models spell them; null for a code
// without one.
constexpr const char* tensor_type_name(int type) {
  switch (type) {
    case kTensorTypeFp32: return "FP32";
    case kTensorTypeFp16: return "FP16";
    case kTensorTypeInt8: return "INT8";
    case kTensorTypeUint8: return "UINT8";
    case kTensorTypeInt16: return "INT16";
    case kTensorTypeUint16: return "UINT16";
    case kTensorTypeInt32: return "INT32";
    case kTensorTypeUint32: return "UINT32";
    case kTensorTypeInt64: return "INT64";
    case kTensorTypeBool: return "BOOL";
    case kTensorTypeInt4: return "INT4";
    case kTensorTypeBf16: return "BF16";
    default: return nullptr;
  }
}

constexpr const char* tensor_format_name(int fmt) {
  switch (fmt) {
    case kTensorFormatNchw: return "NCHW";
    case kTensorFormatNhwc: return "NHWC";
    case kTensorFormatNc1hwc2: return "NC1HWC2";
    case kTensorFormatUndefined: return "UNDEFINED";
    default: return nullptr;
  }
}

constexpr const char* tensor_qnt_name(int qnt_type) {
  switch (qnt_type) {
    case kTensorQntNone: return "NONE";
    case kTensorQntDfp: return "DFP";
    case kTensorQntAffine: return "AFFINE";
    default: return nullptr;
  }
}

#endif  // VANTRA_MODEL_TENSOR_CODES_H
