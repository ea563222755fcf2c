/* The operation record of the operation-list runner and the weight pack,
 * shared by the engine and the public header (each may be included first). */
#ifndef BRIM_ML_RECORDS_H
#define BRIM_ML_RECORDS_H

#include <stdint.h>

/* One operation: fifteen int32 fields, 60 bytes, records back to back. */
typedef struct VevuvezMLOp {
  int32_t code;          /* 1 conv, 2 SiLU, 3 ReLU, 4 sigmoid, 5 add, 6 max pool, 7 concat, 8 space-to-depth, 9 upsample */
  int32_t input;         /* buffer index */
  int32_t input2;        /* second input (codes 5, 7) */
  int32_t output;        /* buffer index */
  int32_t weight_offset; /* floats into the weight array (code 1) */
  int32_t bias_offset;   /* floats; negative: no bias (code 1) */
  int32_t N, C;
  int32_t Cout;          /* code 1; C2, the second input's channels, for code 7 */
  int32_t H, W;
  int32_t KH;            /* codes 1, 6; the block for code 8 (0 or below: 2) */
  int32_t KW, stride, pad;
} VevuvezMLOp;

/* A weight pack: count float32 values owned by the pack. */
typedef struct VevuvezMLPack {
  float* values;
  uint32_t count;
} VevuvezMLPack;

#endif
