// One shard of a shell, built on one worker: the power cells of its sites,
// the shell surface clipped to each cell, the caps on facets shared with
// other shards, and the finish that maps vertices back to source space,
// splits the result into pieces and measures and scales them.
//
// Everything up to the finish runs in the shell's warped working space in
// double precision. A worker record is used by one shard at a time; the
// shell and the run's context are only read.
#pragma once

#include <cstdint>

#include "cut/fracture_records/fracture_records.h"

namespace brim {

// Builds shard k of the shell into `shard` (zeroed first). Returns the
// shard's ok flag: 0 on memory failure or a failed cell.
int Fracture_build_shard(const FractureContext* ctx, const FractureShell* shell, uint32_t k, FractureWorker* worker,
                         FractureShard* shard);

// The box query's callback: user is a FractureCollectJob. 1 to go on, 0
// when the candidate list cannot grow.
struct FractureCollectJob {
  FractureWorker* worker;
  const FractureShell* shell;
  int32_t failed;
};
int32_t Fracture_collect_triangle(uint32_t primitive, void* user);

// Clips shell triangle t to the cell of site c and emits the kept polygon
// as a fan; with caps records cap segments on facets towards other shards
// and the cell edges that pierce t. 1, or 0 on memory failure.
int Fracture_clip_triangle(FractureWorker* worker, const FractureShell* shell, uint32_t c, const PowerCell* cell,
                           uint32_t t, int32_t caps);

// The shard's output from the worker's triangles and vertices; sets
// shard->ok (0 on memory failure).
void FractureShard_finish(FractureWorker* worker, const FractureShell* shell, const FractureContext* ctx,
                          FractureShard* shard, uint64_t seed);
// Relief along the seams where caps meet the surface. 1 or 0.
int FractureShard_add_cut_detail(const FractureShell* shell, const FractureContext* ctx, FractureShard* shard,
                                 uint64_t seed);
// Unit eigenvector of the smallest covariance eigenvalue of points
// [first, end) (x, y, z floats); (0, 1, 0) for an empty range, 0 when the
// vector degenerates.
void Fracture_least_variance_axis(const float* points, uint64_t first, uint64_t end, double out[3]);

struct DistanceHeapEntry {
  double distance;
  uint32_t vertex;
};
// Restores the min-heap order (distance, then vertex) below `index`.
void DistanceHeap_sift_down(DistanceHeapEntry* heap, uint64_t count, uint64_t index);

// The shard seed of local shard k of a shell whose first global shard is
// `first`.
uint64_t Fracture_shard_seed(uint32_t first, uint32_t k, uint64_t options_seed);

}  // namespace brim
