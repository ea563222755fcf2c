// The one door to the mesh optimiser library. Builds without it compile
// these as no-ops, and the optimise entry points refuse to run.
#include "geometry/optimize/optimize.h"

#ifndef BRIM_HAVE_MESHOPT
#define BRIM_HAVE_MESHOPT 0
#endif

#if BRIM_HAVE_MESHOPT
#include <meshoptimizer.h>
#endif

namespace brim {

const char* MeshOps_optimize_unavailable() {
  return BRIM_HAVE_MESHOPT ? nullptr : "mesh optimisation is not available: this build has no mesh optimiser library";
}

#if BRIM_HAVE_MESHOPT

void Meshopt_optimize_vertex_cache(uint32_t* indices, uint64_t index_count, uint64_t vertex_count) {
  meshopt_optimizeVertexCache(indices, indices, index_count, vertex_count);
}

uint64_t Meshopt_fetch_remap(uint32_t* remap, const uint32_t* indices, uint64_t index_count, uint64_t vertex_count) {
  return meshopt_optimizeVertexFetchRemap(remap, indices, index_count, vertex_count);
}

void Meshopt_remap_indices(uint32_t* indices, uint64_t index_count, const uint32_t* remap) {
  meshopt_remapIndexBuffer(indices, indices, index_count, remap);
}

void Meshopt_remap_floats(float* dst, const float* src, uint64_t count, const uint32_t* remap) {
  meshopt_remapVertexBuffer(dst, src, count, sizeof(float), remap);
}

#else

void Meshopt_optimize_vertex_cache(uint32_t*, uint64_t, uint64_t) {}
uint64_t Meshopt_fetch_remap(uint32_t*, const uint32_t*, uint64_t, uint64_t) { return 0; }
void Meshopt_remap_indices(uint32_t*, uint64_t, const uint32_t*) {}
void Meshopt_remap_floats(float*, const float*, uint64_t, const uint32_t*) {}

#endif

}  // namespace brim
