/*
 * vantra: YOLOv8 instance segmentation on an NPU, behind a plain C interface.
 *
 * Calling order: vantra_get_abi_version() at any time, vantra_create() once per model,
 * any number of vantra_infer() calls on the context (with vantra_get_model_info() and
 * vantra_set_class_names() at any time between), vantra_destroy() last.
 * The masks a result points at belong to the context and stay valid until the next
 * successful vantra_infer() on it, or until vantra_destroy().
 *
 * A pool (vantra_pool_create) runs a stream of frames on every NPU core: frames go in with
 * vantra_pool_submit() and come out, in the order they went in, with vantra_pool_take().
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

/* What a model file may make the library allocate, checked by vantra_create() before
 * anything is allocated for the model; a model over a limit is refused with -2 and one line
 * naming the limit. Every real model of the two layouts fits them: inputs up to
 * VANTRA_MAX_MODEL_SIDE pixels a side, up to VANTRA_MAX_POSITIONS anchor positions (two
 * outputs) or grid cells (thirteen outputs; strides 8, 16 and 32 give 344,064 at 4096 x
 * 4096), and at most the output budget of bytes for all outputs as fetched (float32 unless
 * quantised) and again for their decoding. The environment variable VANTRA_MAX_OUTPUT_MB
 * (MiB, a positive integer) sets the output budget when the context is created; the
 * default is VANTRA_MAX_OUTPUT_MB_DEFAULT. Classes are 1 to 80, mask coefficients 2 to 256
 * (the layouts themselves). One call then needs at most about twice the output budget, twice
 * the model input (width x height x 3 bytes), a copy of the image for BGR or padded input,
 * and the masks of at most 128 objects, each within the image. */
#define VANTRA_MAX_MODEL_SIDE 4096
#define VANTRA_MAX_POSITIONS 524288
#define VANTRA_MAX_OUTPUT_MB_DEFAULT 512
#define VANTRA_MAX_OUTPUT_MB_ENV "VANTRA_MAX_OUTPUT_MB"

/* Status codes of the entry points. */
#define VANTRA_OK 0
#define VANTRA_ERR_ARGUMENT (-1)
#define VANTRA_ERR_CREATE (-2)
#define VANTRA_ERR_INFERENCE (-3)
#define VANTRA_ERR_TIMEOUT (-4)    /* pool: the queue stayed full, or no result came */
#define VANTRA_END_OF_STREAM 1     /* pool: the stream ended and every frame was taken */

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

/* Opaque pool handle. */
typedef struct vantra_pool vantra_pool;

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

/* What a loaded model takes and gives, filled by vantra_get_model_info().
 * struct_size must be at least 64 and version 1; the library writes only the fields
 * between version and reserved, and zeroes reserved. */
typedef struct vantra_model_info {
  uint32_t struct_size;       /* 0: sizeof(vantra_model_info) or more, set by the caller */
  uint32_t version;           /* 4: 1, set by the caller */
  int32_t input_width;        /* 8: model input, pixels */
  int32_t input_height;       /* 12 */
  int32_t input_channels;     /* 16 */
  int32_t output_layout;      /* 20: 2 or 13 (outputs); 0: neither, every inference finds nothing */
  int32_t class_count;        /* 24: the class ids an object can have are 0 to class_count - 1 */
  int32_t quantized;          /* 28: 1 when the outputs are read in their quantized form */
  int32_t prototype_channels; /* 32: mask prototypes: channels (mask coefficients per object) */
  int32_t prototype_height;   /* 36 */
  int32_t prototype_width;    /* 40 */
  uint8_t reserved[20];       /* 44: written as zeros */
} vantra_model_info;

/* One detected object. */
typedef struct vantra_object {
  uint32_t valid;           /* 0: 1 in every filled entry */
  int32_t class_id;         /* 4 */
  char label[64];           /* 8: the name vantra_set_class_names() gave the class, else "class_<id>" */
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
 * Returns 0, -1 (null path or out_context) or -2 (allocation or model load failed, or the
 * model is over a limit above). A model whose outputs neither decoder recognises is created,
 * with one line saying that it will find no objects. */
VANTRA_API int vantra_create(const char *model_path, void *reserved, int class_agnostic,
                             vantra_context **out_context, float conf_threshold,
                             float nms_threshold);

/* Releases a context and every mask it handed out. NULL is ignored. */
VANTRA_API void vantra_destroy(vantra_context *context);

/* A fixed, never-null description text. */
VANTRA_API const char *vantra_last_error(void);

/* Runs one image. Returns 0, -1 (bad argument, format or stride) or -3 (inference failed).
 * An image of any aspect is letterboxed into the model input; a side that would scale to
 * less than one pixel keeps one row or column. */
VANTRA_API int vantra_infer(vantra_context *context, const vantra_image *image,
                            vantra_result *result);

/* Fills *info (struct_size and version set by the caller) with what the context's model takes
 * and gives, safely beside a running vantra_infer() on the context; returns 0 or -1 (null
 * argument, struct_size below 64 or version other than 1). */
VANTRA_API int vantra_get_model_info(const vantra_context *context, vantra_model_info *info);

/* Copies count class names (names[k] for class id k; null or empty: none) into the context,
 * so that the objects of its later vantra_infer() calls carry their class's name as label,
 * cut to at most 63 bytes before a UTF-8 character that would not fit whole, and
 * "class_<id>" for classes without one (count 0: all); waits for an inference running on
 * the context, and returns 0 or -1 (null context, count < 0, or null names with count > 0). */
VANTRA_API int vantra_set_class_names(vantra_context *context, const char *const *names, int count);

/* Settings of a pool; vantra_pool_default_options() fills one with the defaults. */
typedef struct vantra_pool_options {
  uint32_t struct_size;      /* 0: sizeof(vantra_pool_options) or more */
  uint32_t version;          /* 4: 1 */
  int32_t workers;           /* 8: 0: one per NPU core (1 to 64) */
  int32_t queue_depth;       /* 12: frames waiting beyond those the workers run; 0: as many as workers */
  float conf_threshold;      /* 16: as vantra_create: negative takes YOLO_CONF_THRESHOLD or 0.25 */
  float nms_threshold;       /* 20: negative takes YOLO_NMS_THRESHOLD or 0.45 */
  int32_t class_agnostic;    /* 24: non-zero: suppression across classes */
  int32_t contexts_per_worker; /* 28: 0 or 2: two contexts take turns on the worker's core, one
                                  running while the other prepares and decodes; 1: one */
  const char *const *class_names; /* 32: names given as vantra_pool_set_class_names() gives
                                     them, copied at creation; null: none */
  int32_t class_name_count;  /* 40 */
  uint8_t reserved[20];      /* 44: zero */
} vantra_pool_options;

/* Fills options with the defaults: version 1, workers and queue depth 0, thresholds -1,
 * per-class suppression, two contexts per worker, no class names. */
VANTRA_API void vantra_pool_default_options(vantra_pool_options *options);

/* Creates a pool from a compiled model file, read once: each worker runs its own contexts
 * (duplicates sharing the loaded model) bound to one NPU core, in turn CORE_0, CORE_1, ...
 * options may be null (the defaults). The NPU's cores: an RK3588-class board 3, other
 * boards 1 (from /proc/device-tree/compatible); elsewhere the host runtime's emulated
 * cores (VANTRA_NPU_CORES, default 3).
 * Returns 0, -1 (null path or out_pool, a bad options record or value) or -2 (the model
 * could not be loaded, or the workers could not be started). */
VANTRA_API int vantra_pool_create(const char *model_path, const vantra_pool_options *options,
                                  vantra_pool **out_pool);

/* Queues a copy of the image (the caller may reuse its buffer on return) with the caller's
 * tag. While the pool holds queue_depth + workers frames not yet taken it waits: timeout_ms
 * negative as long as it takes, 0 not at all, otherwise at most that many milliseconds.
 * Returns 0, -1 (a bad argument, format or stride, as vantra_infer; or the stream ended)
 * or -4 (still full). */
VANTRA_API int vantra_pool_submit(vantra_pool *pool, const vantra_image *image, uint64_t tag,
                                  int32_t timeout_ms);

/* Takes the result of the oldest frame not yet taken, waiting for it as submit waits.
 * Returns that frame's own code, 0 or -3 (as vantra_infer: the frame failed, the stream
 * goes on), with *tag and *result filled; VANTRA_END_OF_STREAM once vantra_pool_end() was
 * called and every frame was taken (or the pool is being destroyed); -4 when none came in
 * time; -1 for a null argument. The result's masks stay valid until the next take on the
 * pool or vantra_pool_destroy(). */
VANTRA_API int vantra_pool_take(vantra_pool *pool, vantra_result *result, uint64_t *tag,
                                int32_t timeout_ms);

/* Fills *info as vantra_get_model_info() does for the pool's model; 0 or -1 (null argument,
 * struct_size below 64 or version other than 1). */
VANTRA_API int vantra_pool_get_model_info(const vantra_pool *pool, vantra_model_info *info);

/* Gives every context of the pool the class names as vantra_set_class_names() does (each
 * waits for its running frame): the frames submitted after it returns carry them. Returns
 * 0 or -1 (null pool, count < 0, or null names with count > 0). */
VANTRA_API int vantra_pool_set_class_names(vantra_pool *pool, const char *const *names, int count);

/* Ends the stream: later submits return -1, takes return the frames still in the pool,
 * then VANTRA_END_OF_STREAM. */
VANTRA_API void vantra_pool_end(vantra_pool *pool);

/* Stops the pool: frames not started are dropped, running ones finish; a submit or take
 * waiting on another thread returns (-1 / VANTRA_END_OF_STREAM) before the pool and every
 * mask it handed out are freed. No call may start once it has begun: to stop a producer
 * thread first, call vantra_pool_end() and let the thread see its submit return -1.
 * NULL is ignored. */
VANTRA_API void vantra_pool_destroy(vantra_pool *pool);

/* Per-thread decoder settings and the timings of the thread's last inference. */
VANTRA_API void yolo_adapter_set_thresholds(float conf_threshold, float nms_threshold);
VANTRA_API void yolo_adapter_set_class_agnostic_nms(int enabled);
VANTRA_API int yolo_adapter_get_class_agnostic_nms(void);
VANTRA_API void yolo_adapter_get_performance(double *preprocess_ms, double *inference_ms,
                                             double *postprocess_ms);

/* ---------------------------------------------------------------- object tracking
 * A tracker gives each object an id that follows it from frame to frame. Feed it every
 * frame's result in order; it keeps a constant-velocity motion model of each track's box,
 * matches confident detections to the predicted tracks first and then the remaining tracks
 * to weak detections (which keeps a track alive through a weak frame), and starts a track
 * only from a detection above new_track_threshold. For the weak detections to arrive, run
 * the detector with a confidence threshold at or below low_threshold. A tracker is used
 * by one thread at a time. */
typedef struct vantra_tracker vantra_tracker;

/* Tracker settings; vantra_tracker_default_params() fills them. */
typedef struct vantra_tracker_params {
  uint32_t struct_size;      /* 0: sizeof(vantra_tracker_params) or more */
  uint32_t version;          /* 4: 1 */
  float high_threshold;      /* 8: 0.5: detections matched in the first round */
  float low_threshold;       /* 12: 0.1: weaker detections are ignored */
  float new_track_threshold; /* 16: 0.6: an unmatched detection starts a track from here */
  float match_threshold;     /* 20: 0.8: largest cost 1 - IoU x score of a first-round match */
  int32_t track_buffer;      /* 24: 30: frames a lost track may come back in */
  int32_t per_class;         /* 28: 1: a track matches only detections of its class */
  int32_t mask_iou;          /* 32: 0: 1 matches tracks seen last frame by mask overlap */
  uint8_t reserved[28];      /* 36: zero */
} vantra_tracker_params;

/* One frame's outcome. Arrays are owned by the tracker and stay valid until its next
 * update, reset or destruction. */
typedef struct vantra_track_update {
  uint32_t struct_size;      /* 0: sizeof(vantra_track_update) or more */
  uint32_t version;          /* 4: 1 */
  int32_t track_ids[VANTRA_MAX_OBJECTS]; /* 8: per result object: its track id (from 1), 0 for none */
  int32_t lost_count;        /* 520: tracks that were seen last frame and not in this one */
  int32_t ended_count;       /* 524: tracks given up this frame; their ids never return */
  const int32_t *lost_ids;   /* 528 */
  const int32_t *ended_ids;  /* 536 */
  int32_t active_count;      /* 544: tracks with an id in this frame */
  uint8_t reserved[28];      /* 548: zero */
} vantra_track_update;

/* Fills params with the defaults above (struct_size and version included). */
VANTRA_API void vantra_tracker_default_params(vantra_tracker_params *params);

/* Creates a tracker; params may be NULL for the defaults. Returns 0, -1 (bad record or
 * setting: thresholds outside 0..1, low above high, buffer outside 0..10000) or -2. */
VANTRA_API int vantra_tracker_create(const vantra_tracker_params *params, vantra_tracker **out_tracker);

/* Takes the next frame's result (object_count 0..128; objects with a non-finite or empty
 * box or a non-finite score are given no track) and fills update. Returns 0, -1 (bad
 * argument or record; the tracker is unchanged) or -2 (allocation failed; the tracker is
 * reset). */
VANTRA_API int vantra_tracker_update(vantra_tracker *tracker, const vantra_result *result,
                                     vantra_track_update *update);

/* Forgets every track; ids start again from 1. NULL is ignored. */
VANTRA_API void vantra_tracker_reset(vantra_tracker *tracker);

/* Releases a tracker. NULL is ignored. */
VANTRA_API void vantra_tracker_destroy(vantra_tracker *tracker);

/* ---------------------------------------------------------------- results as shapes and pictures
 * What tools and bindings make of a result: the outlines of its masks, the result drawn
 * onto the image, and photographs read from files as users' cameras and programs write them. */

/* The outer outlines of a mask, filled by vantra_mask_polygons() and released with
 * vantra_polygons_free(). struct_size must be at least 64 and version 1. */
typedef struct vantra_polygons {
  uint32_t struct_size;      /* 0: sizeof(vantra_polygons) or more, set by the caller */
  uint32_t version;          /* 4: 1, set by the caller */
  int32_t polygon_count;     /* 8: outlines, in the order of their first point (top row first, then leftmost) */
  int32_t point_count;       /* 12: points of all outlines together */
  const int32_t *points;     /* 16: x, y of each point in image pixels, outline after outline */
  const int32_t *sizes;      /* 24: points of each outline (1 or 2 for a mask part one pixel thin) */
  uint8_t reserved[32];      /* 32: written as zeros */
} vantra_polygons;

/* Fills *polygons (struct_size and version set by the caller; a record filled before must be
 * released first) with the outer outline of every 8-connected part of the mask's non-zero
 * bytes (width x height bytes, rows stride bytes apart, stride <= 0: packed, placed at
 * offset_x, offset_y of the image): each outline is the part's boundary pixels from its
 * topmost-leftmost one, running down its left side first (counter-clockwise as the image is
 * seen), with the points of straight runs left out, so that filling it back gives the part
 * with its holes filled; returns 0, -1 (null record or mask, size below 0, short stride, bad
 * struct_size or version) or -2 (allocation failed). */
VANTRA_API int vantra_mask_polygons(const uint8_t *mask, int32_t width, int32_t height, int32_t stride,
                                    int32_t offset_x, int32_t offset_y, vantra_polygons *polygons);

/* Releases the arrays of a record vantra_mask_polygons() filled and zeroes its counts. NULL is ignored. */
VANTRA_API void vantra_polygons_free(vantra_polygons *polygons);

/* How vantra_draw_result() draws; vantra_draw_default_params() fills them. */
typedef struct vantra_draw_params {
  uint32_t struct_size;      /* 0: sizeof(vantra_draw_params) or more */
  uint32_t version;          /* 4: 1 */
  int32_t line_width;        /* 8: box lines this many pixels wide, 1 to 64; 0: from the image size */
  int32_t hide_labels;       /* 12: 1: no label text */
  int32_t hide_scores;       /* 16: 1: labels without their score */
  int32_t hide_boxes;        /* 20: 1: no boxes (a label stays at its box's top left) */
  int32_t hide_masks;        /* 24: 1: no mask tint or outline */
  int32_t reserved0;         /* 28: zero */
  const int32_t *track_ids;  /* 32: per object its track id (0: none), as vantra_track_update.track_ids; null: none */
  uint8_t reserved[24];      /* 40: zero */
} vantra_draw_params;

/* Fills params with the defaults: everything drawn, line width from the image size, no track ids. */
VANTRA_API void vantra_draw_default_params(vantra_draw_params *params);

/* Draws the result's objects onto an image of 3 bytes per pixel (format VANTRA_PIXEL_RGB888
 * or VANTRA_PIXEL_BGR888, rows stride bytes apart, stride <= 0: packed): each mask tinted
 * half-and-half with its colour and outlined in white, then each box in its colour with a
 * label of its label field, " " and its score to two decimals ("id:<track> " first when a
 * track id is given); the colour is the class's, or the track's when it has one; params NULL
 * draws the defaults; returns 0 or -1 (null argument, bad size, stride, format, record or
 * setting). */
VANTRA_API int vantra_draw_result(uint8_t *pixels, int32_t width, int32_t height, int32_t stride,
                                  int32_t format, const vantra_result *result,
                                  const vantra_draw_params *params);

/* Draws a track's trail, a line through point_count x, y points (image pixels, oldest first),
 * in the colour vantra_draw_result() gives the track color_key, of OpenCV's line thickness
 * line_width (0 to 64; 0: from the image size) onto an image as vantra_draw_result() takes
 * it; returns 0 or -1. */
VANTRA_API int vantra_draw_trail(uint8_t *pixels, int32_t width, int32_t height, int32_t stride,
                                 int32_t format, const float *points, int32_t point_count,
                                 int32_t color_key, int32_t line_width);

/* What a file's content is, in vantra_photo.file_type (its name plays no part). */
enum {
  VANTRA_FILE_UNKNOWN = 0,
  VANTRA_FILE_JPEG = 1,
  VANTRA_FILE_PNG = 2,
  VANTRA_FILE_BMP = 3,
  VANTRA_FILE_TIFF = 4,
  VANTRA_FILE_WEBP = 5,
  VANTRA_FILE_OTHER = 6 /* a known kind that is no image the library reads; message names it */
};

/* A photograph decoded by vantra_read_photo() or vantra_decode_photo(), released with
 * vantra_photo_free(). struct_size must be at least 256 and version 1. */
typedef struct vantra_photo {
  uint32_t struct_size;      /* 0: sizeof(vantra_photo) or more, set by the caller */
  uint32_t version;          /* 4: 1, set by the caller */
  uint8_t *data;             /* 8: width x height x 3 bytes, packed rows, upright; owned by the record */
  int32_t width;             /* 16: after the orientation is applied */
  int32_t height;            /* 20 */
  int32_t format;            /* 24: VANTRA_PIXEL_RGB888 or VANTRA_PIXEL_BGR888, as asked */
  int32_t file_type;         /* 28: VANTRA_FILE_*, set on failure too */
  int32_t orientation;       /* 32: the file's EXIF orientation, 1 (upright) to 8, applied */
  int32_t file_channels;     /* 36: as stored: 1 grey, 2 grey and alpha, 3 colour, 4 colour and alpha or CMYK */
  char message[216];         /* 40: "" on success, else what the file is and why it was not read */
} vantra_photo;

/* Decodes the image file at path as vantra_decode_photo() decodes its bytes; a file that
 * cannot be opened or read gives -2 with the system's reason in message. */
VANTRA_API int vantra_read_photo(const char *path, int32_t format, vantra_photo *photo);

/* Decodes size bytes of an image file into *photo (struct_size and version set by the
 * caller; a record filled before must be released first) as 3-byte pixels of format
 * (VANTRA_PIXEL_RGB888 or VANTRA_PIXEL_BGR888), the decoder chosen by the content: JPEG
 * (grey, YCbCr, CMYK and YCCK, Adobe's inverted CMYK) and PNG with the library's own
 * decoders, BMP, TIFF and WebP through OpenCV's image codecs where the library was built
 * with them; alpha is dropped, grey spread to three channels, and the EXIF orientation of a
 * JPEG, PNG or WebP file applied; an image over the pixel budget (VANTRA_MAX_IMAGE_PIXELS
 * pixels when set to a whole number above 0, else 200 million) is refused from its
 * header before anything is decoded; returns 0, -1 (null argument, bad record or format)
 * or -2 (not decoded: file_type and message say what the content is and why). */
VANTRA_API int vantra_decode_photo(const void *bytes, size_t size, int32_t format, vantra_photo *photo);

/* Releases the pixels of a record vantra_read_photo() or vantra_decode_photo() filled and
 * zeroes data, width and height. NULL is ignored. */
VANTRA_API void vantra_photo_free(vantra_photo *photo);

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
VANTRA_STATIC_ASSERT(sizeof(vantra_model_info) == 64, "vantra_model_info size");
VANTRA_STATIC_ASSERT(offsetof(vantra_model_info, version) == 4, "vantra_model_info.version");
VANTRA_STATIC_ASSERT(offsetof(vantra_model_info, input_width) == 8, "vantra_model_info.input_width");
VANTRA_STATIC_ASSERT(offsetof(vantra_model_info, input_height) == 12, "vantra_model_info.input_height");
VANTRA_STATIC_ASSERT(offsetof(vantra_model_info, input_channels) == 16, "vantra_model_info.input_channels");
VANTRA_STATIC_ASSERT(offsetof(vantra_model_info, output_layout) == 20, "vantra_model_info.output_layout");
VANTRA_STATIC_ASSERT(offsetof(vantra_model_info, class_count) == 24, "vantra_model_info.class_count");
VANTRA_STATIC_ASSERT(offsetof(vantra_model_info, quantized) == 28, "vantra_model_info.quantized");
VANTRA_STATIC_ASSERT(offsetof(vantra_model_info, prototype_channels) == 32,
                     "vantra_model_info.prototype_channels");
VANTRA_STATIC_ASSERT(offsetof(vantra_model_info, prototype_height) == 36, "vantra_model_info.prototype_height");
VANTRA_STATIC_ASSERT(offsetof(vantra_model_info, prototype_width) == 40, "vantra_model_info.prototype_width");
VANTRA_STATIC_ASSERT(offsetof(vantra_model_info, reserved) == 44, "vantra_model_info.reserved");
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
VANTRA_STATIC_ASSERT(sizeof(vantra_pool_options) == 64, "vantra_pool_options size");
VANTRA_STATIC_ASSERT(offsetof(vantra_pool_options, version) == 4, "vantra_pool_options.version");
VANTRA_STATIC_ASSERT(offsetof(vantra_pool_options, workers) == 8, "vantra_pool_options.workers");
VANTRA_STATIC_ASSERT(offsetof(vantra_pool_options, queue_depth) == 12, "vantra_pool_options.queue_depth");
VANTRA_STATIC_ASSERT(offsetof(vantra_pool_options, conf_threshold) == 16, "vantra_pool_options.conf_threshold");
VANTRA_STATIC_ASSERT(offsetof(vantra_pool_options, nms_threshold) == 20, "vantra_pool_options.nms_threshold");
VANTRA_STATIC_ASSERT(offsetof(vantra_pool_options, class_agnostic) == 24, "vantra_pool_options.class_agnostic");
VANTRA_STATIC_ASSERT(offsetof(vantra_pool_options, contexts_per_worker) == 28,
                     "vantra_pool_options.contexts_per_worker");
VANTRA_STATIC_ASSERT(offsetof(vantra_pool_options, class_names) == 32, "vantra_pool_options.class_names");
VANTRA_STATIC_ASSERT(offsetof(vantra_pool_options, class_name_count) == 40,
                     "vantra_pool_options.class_name_count");
VANTRA_STATIC_ASSERT(offsetof(vantra_pool_options, reserved) == 44, "vantra_pool_options.reserved");

VANTRA_STATIC_ASSERT(sizeof(vantra_tracker_params) == 64, "vantra_tracker_params size");
VANTRA_STATIC_ASSERT(offsetof(vantra_tracker_params, high_threshold) == 8, "vantra_tracker_params.high_threshold");
VANTRA_STATIC_ASSERT(offsetof(vantra_tracker_params, track_buffer) == 24, "vantra_tracker_params.track_buffer");
VANTRA_STATIC_ASSERT(offsetof(vantra_tracker_params, mask_iou) == 32, "vantra_tracker_params.mask_iou");
VANTRA_STATIC_ASSERT(sizeof(vantra_track_update) == 576, "vantra_track_update size");
VANTRA_STATIC_ASSERT(offsetof(vantra_track_update, track_ids) == 8, "vantra_track_update.track_ids");
VANTRA_STATIC_ASSERT(offsetof(vantra_track_update, lost_count) == 520, "vantra_track_update.lost_count");
VANTRA_STATIC_ASSERT(offsetof(vantra_track_update, lost_ids) == 528, "vantra_track_update.lost_ids");
VANTRA_STATIC_ASSERT(offsetof(vantra_track_update, active_count) == 544, "vantra_track_update.active_count");

VANTRA_STATIC_ASSERT(sizeof(vantra_polygons) == 64, "vantra_polygons size");
VANTRA_STATIC_ASSERT(offsetof(vantra_polygons, polygon_count) == 8, "vantra_polygons.polygon_count");
VANTRA_STATIC_ASSERT(offsetof(vantra_polygons, point_count) == 12, "vantra_polygons.point_count");
VANTRA_STATIC_ASSERT(offsetof(vantra_polygons, points) == 16, "vantra_polygons.points");
VANTRA_STATIC_ASSERT(offsetof(vantra_polygons, sizes) == 24, "vantra_polygons.sizes");
VANTRA_STATIC_ASSERT(offsetof(vantra_polygons, reserved) == 32, "vantra_polygons.reserved");
VANTRA_STATIC_ASSERT(sizeof(vantra_draw_params) == 64, "vantra_draw_params size");
VANTRA_STATIC_ASSERT(offsetof(vantra_draw_params, line_width) == 8, "vantra_draw_params.line_width");
VANTRA_STATIC_ASSERT(offsetof(vantra_draw_params, hide_labels) == 12, "vantra_draw_params.hide_labels");
VANTRA_STATIC_ASSERT(offsetof(vantra_draw_params, hide_scores) == 16, "vantra_draw_params.hide_scores");
VANTRA_STATIC_ASSERT(offsetof(vantra_draw_params, hide_boxes) == 20, "vantra_draw_params.hide_boxes");
VANTRA_STATIC_ASSERT(offsetof(vantra_draw_params, hide_masks) == 24, "vantra_draw_params.hide_masks");
VANTRA_STATIC_ASSERT(offsetof(vantra_draw_params, track_ids) == 32, "vantra_draw_params.track_ids");
VANTRA_STATIC_ASSERT(offsetof(vantra_draw_params, reserved) == 40, "vantra_draw_params.reserved");
VANTRA_STATIC_ASSERT(sizeof(vantra_photo) == 256, "vantra_photo size");
VANTRA_STATIC_ASSERT(offsetof(vantra_photo, data) == 8, "vantra_photo.data");
VANTRA_STATIC_ASSERT(offsetof(vantra_photo, width) == 16, "vantra_photo.width");
VANTRA_STATIC_ASSERT(offsetof(vantra_photo, height) == 20, "vantra_photo.height");
VANTRA_STATIC_ASSERT(offsetof(vantra_photo, format) == 24, "vantra_photo.format");
VANTRA_STATIC_ASSERT(offsetof(vantra_photo, file_type) == 28, "vantra_photo.file_type");
VANTRA_STATIC_ASSERT(offsetof(vantra_photo, orientation) == 32, "vantra_photo.orientation");
VANTRA_STATIC_ASSERT(offsetof(vantra_photo, file_channels) == 36, "vantra_photo.file_channels");
VANTRA_STATIC_ASSERT(offsetof(vantra_photo, message) == 40, "vantra_photo.message");

#ifdef __cplusplus
}
#endif

#endif /* VANTRA_H */
