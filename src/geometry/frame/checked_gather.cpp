// The checked gather: indexed copies that report a bad index instead of
// reading past the source.
#include "geometry/frame/meshops_frame.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Inline while the rows moved (three floats each) stay under 64 KiB; this
// is above kMeshOpsSerialBelow, so it is the only threshold.
constexpr uint64_t kParallelFrom = 65536 / 12 + 1;

}  // namespace

int MeshOps_parallel_checked(MeshOpsGather* job, uint64_t n) {
  if (!job) return 0;
  job->error = 0;
  if (n == 0) return 1;
  const bool arrays = job->dst_u32 ? job->src_u32 != nullptr
                                   : job->src_x && job->src_y && job->src_z && job->dst_x && job->dst_y && job->dst_z;
  if (!job->index || !arrays) {
    job->error = 1;
    return 0;
  }
  MeshOpsGather& j = *job;
  Parallel_for_from(kParallelFrom, 0, n, MeshOps_adaptive_grain(n, 256, 8192), [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const uint32_t idx = j.index[i];
      if (idx >= j.source_count) {
        __atomic_store_n(&j.error, 1u, __ATOMIC_RELAXED);
        return;
      }
      if (j.dst_u32) {
        j.dst_u32[i] = j.src_u32[idx];
      } else {
        j.dst_x[i] = j.src_x[idx];
        j.dst_y[i] = j.src_y[idx];
        j.dst_z[i] = j.src_z[idx];
      }
    }
  });
  return __atomic_load_n(&job->error, __ATOMIC_ACQUIRE) ? 0 : 1;
}

}  // namespace brim
