/*
 * vantra: YOLOv8 instance segmentation on an NPU, behind a plain C interface.
 *
 * Calling order: vantra_get_abi_version() at any time, vantra_create() once per model,
 * any number of vantra_infer() calls on the context, vantra_destroy() last.
 * The masks a result points at belong to the context and stay valid until the next
 * successful vantra_infer() on it, or until vantra_destroy().
 */
#ifndef VANTRA_H
#define VANTRA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VANTRA_BUILDING_LIBRARY)
#define VANTRA_API __attribute__((visibility("default")))
#else
#define VANTRA_API
#endif

#define VANTRA_ABI_VERSION 7
#define VANTRA_MAX_OBJECTS 128

/* Status codes of the entry points. */
#define VANTRA_OK 0
#define VANTRA_ERR_ARGUMENT (-1)
#define VANTRA_ERR_CREATE (-2)
#define VANTRA_ERR_INFERENCE (-3)

/* Pixel formats of vantra_image.format. */
enum {
  VANTRA_PIXEL_GRAY8 = 0,
  VANTRA_PIXEL_RGB888 = 1,
  VANTRA_PIXEL_BGR888 = 2,
  VANTRA_PIXEL_RGBA8888 = 3,
  VANTRA_PIXEL_BGRA8888 = 4,
  VANTRA_PIXEL_NV12 = 5,
  VANTRA_PIXEL_NV21 = 6
};

/* Opaque context handle. */
typedef struct vantra_context vantra_context;

/* The host's image. struct_size must be at least 64 and version 1. */
typedef struct vantra_image {
  uint32_t struct_size;     /* 0: sizeof(vantra_image) or more */
  uint32_t version;         /* 4: 1 */
  const uint8_t *data;      /* 8: first byte of the first row */
  int32_t width;            /* 16: pixels per row, > 0 */
  int32_t height;           /* 20: rows (luma rows for NV12/NV21), > 0 */
  int32_t stride;           /* 24: bytes between row starts; <= 0 means packed */
  int32_t format;           /* 28: VANTRA_PIXEL_* */
  uint8_t reserved[32];     /* 32: never read */
} vantra_image;

/* One detected object. */
typedef struct vantra_object {
  uint32_t valid;           /* 0: 1 in every filled entry */
  int32_t class_id;         /* 4 */
  char label[64];           /* 8: "class_<id>" */
  float score;              /* 72 */
  float box_x;              /* 76: source-image pixels */
  float box_y;              /* 80 */
  float box_w;              /* 84 */
  float box_h;              /* 88 */
  uint8_t reserved0[8];     /* 92 */
  float mask_rect_x;        /* 100 */
  float mask_rect_y;        /* 104 */
  float mask_rect_w;        /* 108 */
  float mask_rect_h;        /* 112 */
  uint8_t reserved1[12];    /* 116 */
  const uint8_t *mask_data; /* 128: mask_width x mask_height bytes of 0/255, owned by the context */
  int32_t mask_width;       /* 136 */
  int32_t mask_height;      /* 140 */
  int32_t mask_stride;      /* 144: equals mask_width */
  int32_t mask_offset_x;    /* 148: source column of the mask's first column */
  int32_t mask_offset_y;    /* 152: source row of the mask's first row */
  uint8_t reserved2[772];   /* 156 */
} vantra_object;

/* The result of one vantra_infer() call, allocated by the host. */
typedef struct vantra_result {
  uint32_t inference_ran;   /* 0: 1 once the inference step was called */
  uint32_t reserved0;       /* 4 */
  double preprocess_ms;     /* 8 */
  double inference_ms;      /* 16 */
  double postprocess_ms;    /* 24 */
  double total_ms;          /* 32 */
  vantra_object objects[VANTRA_MAX_OBJECTS]; /* 40 */
  int32_t object_count;     /* 118824 */
  uint32_t reserved1;       /* 118828 */
} vantra_result;

/* Interface version: always VANTRA_ABI_VERSION. */
VANTRA_API int vantra_get_abi_version(void);

/* Creates a context from a compiled model file. reserved is ignored.
 * Negative thresholds are resolved at inference time from YOLO_CONF_THRESHOLD /
 * YOLO_NMS_THRESHOLD or the defaults 0.25 / 0.45.
 * Returns 0, -1 (null path or out_context) or -2 (allocation or model load failed). */
VANTRA_API int vantra_create(const char *model_path, void *reserved, int class_agnostic,
                             vantra_context **out_context, float conf_threshold,
                             float nms_threshold);

/* Releases a context and every mask it handed out. NULL is ignored. */
VANTRA_API void vantra_destroy(vantra_context *context);

/* A fixed, never-null description text. */
VANTRA_API const char *vantra_last_error(void);

/* Runs one image. Returns 0, -1 (bad argument, format or stride) or -3 (inference failed). */
VANTRA_API int vantra_infer(vantra_context *context, const vantra_image *image,
                            vantra_result *result);

/* Per-thread decoder settings and the timings of the thread's last inference. */
VANTRA_API void yolo_adapter_set_thresholds(float conf_threshold, float nms_threshold);
VANTRA_API void yolo_adapter_set_class_agnostic_nms(int enabled);
VANTRA_API int yolo_adapter_get_class_agnostic_nms(void);
VANTRA_API void yolo_adapter_get_performance(double *preprocess_ms, double *inference_ms,
                                             double *postprocess_ms);

#if defined(__cplusplus)
#define VANTRA_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VANTRA_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else /* C99: a negative array size stops the build */
#define VANTRA_CONCAT_(a, b) a##b
#define VANTRA_CONCAT(a, b) VANTRA_CONCAT_(a, b)
#define VANTRA_STATIC_ASSERT(cond, msg) \
  typedef char VANTRA_CONCAT(vantra_layout_check_, __LINE__)[(cond) ? 1 : -1]
#endif

VANTRA_STATIC_ASSERT(sizeof(void *) == 8, "vantra needs 64-bit pointers");
VANTRA_STATIC_ASSERT(sizeof(vantra_image) == 64, "vantra_image size");
VANTRA_STATIC_ASSERT(offsetof(vantra_image, version) == 4, "vantra_image.version");
VANTRA_STATIC_ASSERT(offsetof(vantra_image, data) == 8, "vantra_image.data");
VANTRA_STATIC_ASSERT(offsetof(vantra_image, width) == 16, "vantra_image.width");
VANTRA_STATIC_ASSERT(offsetof(vantra_image, height) == 20, "vantra_image.height");
VANTRA_STATIC_ASSERT(offsetof(vantra_image, stride) == 24, "vantra_image.stride");
VANTRA_STATIC_ASSERT(offsetof(vantra_image, format) == 28, "vantra_image.format");
VANTRA_STATIC_ASSERT(sizeof(vantra_object) == 928, "vantra_object size");
VANTRA_STATIC_ASSERT(offsetof(vantra_object, class_id) == 4, "vantra_object.class_id");
VANTRA_STATIC_ASSERT(offsetof(vantra_object, label) == 8, "vantra_object.label");
VANTRA_STATIC_ASSERT(offsetof(vantra_object, score) == 72, "vantra_object.score");
VANTRA_STATIC_ASSERT(offsetof(vantra_object, box_x) == 76, "vantra_object.box_x");
VANTRA_STATIC_ASSERT(offsetof(vantra_object, box_y) == 80, "vantra_object.box_y");
VANTRA_STATIC_ASSERT(offsetof(vantra_object, box_w) == 84, "vantra_object.box_w");
VANTRA_STATIC_ASSERT(offsetof(vantra_object, box_h) == 88, "vantra_object.box_h");
VANTRA_STATIC_ASSERT(offsetof(vantra_object, mask_rect_x) == 100, "vantra_object.mask_rect_x");
VANTRA_STATIC_ASSERT(offsetof(vantra_object, mask_rect_y) == 104, "vantra_object.mask_rect_y");
VANTRA_STATIC_ASSERT(offsetof(vantra_object, mask_rect_w) == 108, "vantra_object.mask_rect_w");
VANTRA_STATIC_ASSERT(offsetof(vantra_object, mask_rect_h) == 112, "vantra_object.mask_rect_h");
VANTRA_STATIC_ASSERT(offsetof(vantra_object, mask_data) == 128, "vantra_object.mask_data");
VANTRA_STATIC_ASSERT(offsetof(vantra_object, mask_width) == 136, "vantra_object.mask_width");
VANTRA_STATIC_ASSERT(offsetof(vantra_object, mask_height) == 140, "vantra_object.mask_height");
VANTRA_STATIC_ASSERT(offsetof(vantra_object, mask_stride) == 144, "vantra_object.mask_stride");
VANTRA_STATIC_ASSERT(offsetof(vantra_object, mask_offset_x) == 148, "vantra_object.mask_offset_x");
VANTRA_STATIC_ASSERT(offsetof(vantra_object, mask_offset_y) == 152, "vantra_object.mask_offset_y");
VANTRA_STATIC_ASSERT(offsetof(vantra_object, reserved2) == 156, "vantra_object.reserved2");
VANTRA_STATIC_ASSERT(sizeof(vantra_result) == 118832, "vantra_result size");
VANTRA_STATIC_ASSERT(offsetof(vantra_result, preprocess_ms) == 8, "vantra_result.preprocess_ms");
VANTRA_STATIC_ASSERT(offsetof(vantra_result, inference_ms) == 16, "vantra_result.inference_ms");
VANTRA_STATIC_ASSERT(offsetof(vantra_result, postprocess_ms) == 24, "vantra_result.postprocess_ms");
VANTRA_STATIC_ASSERT(offsetof(vantra_result, total_ms) == 32, "vantra_result.total_ms");
VANTRA_STATIC_ASSERT(offsetof(vantra_result, objects) == 40, "vantra_result.objects");
VANTRA_STATIC_ASSERT(offsetof(vantra_result, object_count) == 118824, "vantra_result.object_count");

#ifdef __cplusplus
}
#endif

#endif /* VANTRA_H */
