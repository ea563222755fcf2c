// Preparation of one shell before its shards are built: the local soup with
// its orientation, edges, planes and surface tree; the cell metric and the
// noise warp; the sites with weights and k-nearest lists; the surface
// refinement near cell boundaries under noise; and the grouping of sites
// into shards.
//
// A preparation writes only its own shell record and reads the run's
// context, so shells prepare in parallel.
#pragma once

#include <cstdint>

#include "cut/fracture_records/fracture_records.h"

namespace brim {

struct KdTree;

// 1 with the shell's ok flag set, or 0 (memory, cancel, a failed step).
int FractureShell_prepare(FractureContext* ctx, uint64_t shell_index);
// Parallel body over shells: clears the ok flag of a failed preparation.
void FractureShell_prepare_range(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);

// Splits long edges near cell boundaries in passes (at most 14) until none
// is left or the triangle budget would be passed. 1, or 0 on memory
// failure or cancel.
int FractureShell_refine_surface(FractureShell* shell, const KdTree* sites, double L, uint64_t budget);
struct FractureClearanceJob {
  FractureShell* shell;
  const KdTree* sites;
  float* clearance;
  uint64_t first;
  int32_t failed;  // set when a query ran out of memory
};
void FractureShell_clearance_range(void* job, uint32_t worker, uint64_t lo, uint64_t hi);

// Groups the sites into shards by randomised walks over neighbouring cells
// from the seed sites. 1 or 0 (memory).
int FractureShell_cluster_shards(FractureShell* shell, uint64_t seed);
struct FractureNeighborJob {
  const FractureShell* shell;
  uint32_t* lists;
  uint32_t* counts;
  uint32_t capacity;
  FractureWorker* workers;
  uint32_t worker_count;
};
void FractureShell_cell_neighbors_range(void* job, uint32_t worker, uint64_t lo, uint64_t hi);

}  // namespace brim
