// Exports of the tensor kernels: the operation-list runner: 0 when every record ran, 1 otherwise.
// Each checks the processor once per process and forwards to the engine.
#include "api/shapeforge.h"
#include "ml/runner/runner.h"
#include "ml/vec/vec.h"

extern "C" {

int32_t DuradazAD_run(const VevuvezMLOp* ops, int32_t nops, float* const* bufs, int32_t nbufs, const float* weights, int32_t nweights) {
  brim::ML_require_cpu();
  return brim::ML_run(ops, nops, bufs, nbufs, weights, nweights);
}

}  // extern "C"
