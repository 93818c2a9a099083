/*
 * Host NPU runtime: the runtime operations the library calls, implemented on the CPU
 * for machines without the board. A model file is a "replay model" (magic VNPUMDL1 or
 * VNPUMD02, a JSON description of the tensors, then the bytes of the outputs each run
 * returns; a clip holds many frames and each run returns the one recorded for the input
 * nearest to the input given: model/replay/FORMAT.md). Nothing here runs a network.
 */
#ifndef VANTRA_HOST_RKNN_API_H
#define VANTRA_HOST_RKNN_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RKNN_MAX_DIMS 16
#define RKNN_MAX_NAME_LEN 256

typedef uint64_t rknn_context;
typedef uint64_t rknn_matmul_ctx;

/* Query commands. */
typedef int32_t rknn_query_cmd;
#define RKNN_QUERY_IN_OUT_NUM 0
#define RKNN_QUERY_INPUT_ATTR 1
#define RKNN_QUERY_OUTPUT_ATTR 2
/* Host runtime only (the board's runtime has no such query, so callers must do without
 * it there): the frame of the replay model that the context's last rknn_run returned,
 * into an rknn_host_replay_frame. */
#define RKNN_QUERY_HOST_REPLAY_FRAME 0x56500001

/* Tensor layouts (fmt). */
#define RKNN_TENSOR_NCHW 0
#define RKNN_TENSOR_NHWC 1
#define RKNN_TENSOR_NC1HWC2 2
#define RKNN_TENSOR_UNDEFINED 3

/* Element types (type). */
#define RKNN_TENSOR_FLOAT32 0
#define RKNN_TENSOR_FLOAT16 1
#define RKNN_TENSOR_INT8 2
#define RKNN_TENSOR_UINT8 3
#define RKNN_TENSOR_INT16 4
#define RKNN_TENSOR_UINT16 5
#define RKNN_TENSOR_INT32 6
#define RKNN_TENSOR_UINT32 7
#define RKNN_TENSOR_INT64 8
#define RKNN_TENSOR_BOOL 9
#define RKNN_TENSOR_INT4 10
#define RKNN_TENSOR_BFLOAT16 11

/* Quantisation (qnt_type). */
#define RKNN_TENSOR_QNT_NONE 0
#define RKNN_TENSOR_QNT_DFP 1
#define RKNN_TENSOR_QNT_AFFINE_ASYMMETRIC 2

/* Status codes (0 is success). */
#define RKNN_SUCC 0
#define RKNN_ERR_FAIL (-1)
#define RKNN_ERR_MALLOC_FAIL (-3)
#define RKNN_ERR_PARAM_INVALID (-5)
#define RKNN_ERR_MODEL_INVALID (-6)
#define RKNN_ERR_CTX_INVALID (-7)
#define RKNN_ERR_INPUT_INVALID (-8)
#define RKNN_ERR_OUTPUT_INVALID (-9)

/* NPU cores a context's runs may use (rknn_set_core_mask). AUTO lets the runtime pick
 * any free core; a mask of several cores runs each inference on all of them at once. */
typedef enum _rknn_core_mask {
  RKNN_NPU_CORE_AUTO = 0,
  RKNN_NPU_CORE_0 = 1,
  RKNN_NPU_CORE_1 = 2,
  RKNN_NPU_CORE_2 = 4,
  RKNN_NPU_CORE_0_1 = 3,
  RKNN_NPU_CORE_0_1_2 = 7,
  RKNN_NPU_CORE_ALL = 0xffff
} rknn_core_mask;

typedef struct _rknn_input_output_num {
  uint32_t n_input;
  uint32_t n_output;
} rknn_input_output_num;

typedef struct _rknn_tensor_attr {
  uint32_t index;
  uint32_t n_dims;
  uint32_t dims[RKNN_MAX_DIMS];
  char name[RKNN_MAX_NAME_LEN];
  uint32_t n_elems;
  uint32_t size;
  int32_t fmt;
  int32_t type;
  int32_t qnt_type;
  int32_t zp;
  float scale;
  uint32_t reserved[8];
} rknn_tensor_attr;

typedef struct _rknn_input {
  uint32_t index;
  void *buf;
  uint32_t size;
  uint8_t pass_through;
  int32_t type;
  int32_t fmt;
} rknn_input;

typedef struct _rknn_output {
  uint8_t want_float;
  uint8_t is_prealloc;
  uint32_t index;
  void *buf;
  uint32_t size;
} rknn_output;

typedef struct _rknn_tensor_mem {
  void *virt_addr;
  uint64_t phys_addr;
  int32_t fd;
  int32_t offset;
  uint32_t size;
  uint32_t flags;
  void *priv_data;
} rknn_tensor_mem;

/* The answer to RKNN_QUERY_HOST_REPLAY_FRAME. */
typedef struct _rknn_host_replay_frame {
  uint32_t frame;         /* frame the last run returned (0 before any run) */
  uint32_t n_frames;      /* frames the model holds */
  uint32_t distance;      /* fingerprint distance of that run's input to the frame */
  uint32_t far_distance;  /* larger distances are far; 0 when the frames have no fingerprints */
  uint8_t ran;            /* 1 once the context has run */
  uint8_t fingerprinted;  /* 1: runs choose frames by the input's fingerprint */
  uint8_t far;            /* 1: distance > far_distance: the input is not in the recording */
  uint8_t reserved0;
  uint32_t reserved[8];
} rknn_host_replay_frame;

/* Matrix product: type 1 is half-precision A (M x K) times half-precision B (K x N)
 * giving single-precision C (M x N), all row-major and dense. */
typedef int32_t rknn_matmul_type;
#define RKNN_FLOAT16_MM_FLOAT16_TO_FLOAT32 1

typedef struct _rknn_matmul_info {
  int32_t M;
  int32_t K;
  int32_t N;
  rknn_matmul_type type;
  int32_t reserved[12];
} rknn_matmul_info;

typedef struct _rknn_matmul_tensor_attr {
  char name[RKNN_MAX_NAME_LEN];
  uint32_t n_dims;
  uint32_t dims[RKNN_MAX_DIMS];
  uint32_t size;
  int32_t type;
} rknn_matmul_tensor_attr;

typedef struct _rknn_matmul_io_attr {
  rknn_matmul_tensor_attr A;
  rknn_matmul_tensor_attr B;
  rknn_matmul_tensor_attr C;
} rknn_matmul_io_attr;

int rknn_init(rknn_context *context, void *model, uint32_t size, uint32_t flag, void *extend);
int rknn_destroy(rknn_context context);
int rknn_query(rknn_context context, rknn_query_cmd cmd, void *info, uint32_t size);
int rknn_inputs_set(rknn_context context, uint32_t n_inputs, rknn_input inputs[]);
int rknn_run(rknn_context context, void *extend);
int rknn_outputs_get(rknn_context context, uint32_t n_outputs, rknn_output outputs[], void *extend);
int rknn_outputs_release(rknn_context context, uint32_t n_outputs, rknn_output outputs[]);
/* Binds the context's later runs to the cores of `mask`; a core the NPU lacks or an
 * unknown bit is refused. */
int rknn_set_core_mask(rknn_context context, rknn_core_mask mask);
/* A second context over the model loaded in *in, with inputs, outputs and core mask
 * (AUTO) of its own; either may be destroyed first. */
int rknn_dup_context(rknn_context *in, rknn_context *out);

int rknn_matmul_create(rknn_matmul_ctx *ctx, rknn_matmul_info *info, rknn_matmul_io_attr *io_attr);
rknn_tensor_mem *rknn_create_mem(rknn_context ctx, uint32_t size);
int rknn_destroy_mem(rknn_context ctx, rknn_tensor_mem *mem);
int rknn_matmul_set_io_mem(rknn_matmul_ctx ctx, rknn_tensor_mem *mem, rknn_matmul_tensor_attr *attr);
int rknn_matmul_run(rknn_matmul_ctx ctx);
int rknn_matmul_destroy(rknn_matmul_ctx ctx);

/* ---- Host runtime only (not part of the board's runtime) ----------------------------
 * The emulated NPU: VANTRA_NPU_CORES cores (1 to 3, default 3), each run holding its
 * cores for the model's run time ("timing": {"run_ms": ...}, or VANTRA_NPU_RUN_MS).
 * See host/npu/emulated-cores.md. */
#define VANTRA_HOSTNPU_MAX_CORES 3

typedef struct _vantra_hostnpu_core_info {
  uint32_t struct_size; /* sizeof(vantra_hostnpu_core_info), set by the caller */
  uint32_t version;     /* 1, set by the caller */
  uint32_t n_cores;     /* cores of the emulated NPU */
  uint32_t busy;        /* bit i: core i is running an inference now (any context) */
  uint32_t waiting;     /* runs queued for a core now (any context) */
  uint32_t core_mask;   /* the context's mask (rknn_set_core_mask) */
  uint64_t runs[VANTRA_HOSTNPU_MAX_CORES]; /* runs of the context that held core i */
  uint64_t reserved[8];
} vantra_hostnpu_core_info;

/* Fills *info with the emulated cores' state and the context's use of them. */
int vantra_hostnpu_query_cores(rknn_context context, vantra_hostnpu_core_info *info);

#ifdef __cplusplus
}
#endif

#endif /* VANTRA_HOST_RKNN_API_H */
