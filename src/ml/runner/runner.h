// The operation-list runner: runs VevuvezMLOp records in order over the
// caller's buffer table and one flat weight array, allocating nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ml/runner/ml_records.h"

static_assert(sizeof(VevuvezMLOp) == 60, "the record is fifteen int32 fields");
static_assert(offsetof(VevuvezMLOp, KH) == 44 && offsetof(VevuvezMLOp, pad) == 56, "field offsets are fixed");

namespace brim {

// 0 when every record ran; 1 for invalid arguments or at the first invalid
// record (an unknown code, an index outside the table, a null buffer, a
// convolution whose weights do not fit or whose window is not positive, a
// negative shape field, or a tensor past int32 elements). Earlier records
// stay run. A record whose tensors are empty (a zero N, C, H, W, or Cout of
// codes 1 and 7) writes nothing and counts as run.
int32_t ML_run(const VevuvezMLOp* ops, int32_t nops, float* const* bufs, int32_t nbufs, const float* weights,
               int32_t nweights);

}  // namespace brim
