// The one door to the mesh optimiser library. Builds without it compile
// these as no-ops, and the optimise entry points refuse to run.
#include "geometry/optimize/optimize.h"

#ifndef BRIM_HAVE_MESHOPT
// Passes each call on to meshoptimizer, or compiles the same functions with bodies that do
// nothing, as BRIM_HAVE_MESHOPT decides; a build that does not define it counts as 0. Many of the
// empty bodies give no sign that they did nothing, so a caller asks MeshOps_optimize_unavailable
// first. For a reorder the steps are cache order, fetch remap, then indices and every vertex
// channel through that one remap.
#define BRIM_HAVE_MESHOPT 0
#endif

#if BRIM_HAVE_MESHOPT
#include <meshoptimizer.h>
#endif

namespace brim {

// Null means available. The sentence is a literal, so the caller must not free it.
const char* MeshOps_optimize_unavailable() {
  return BRIM_HAVE_MESHOPT ? nullptr : "mesh optimisation is not available: this build has no mesh optimiser library";
}

#if BRIM_HAVE_MESHOPT

void Meshopt_optimize_vertex_cache(uint32_t* indices, uint64_t index_count, uint64_t vertex_count) {
  // Source and destination may be the same list; the library allows this.
  meshopt_optimizeVertexCache(indices, indices, index_count, vertex_count);
}

uint64_t Meshopt_fetch_remap(uint32_t* remap, const uint32_t* indices, uint64_t index_count, uint64_t vertex_count) {
  // remap needs room for vertex_count entries, not just for the vertices used.
  return meshopt_optimizeVertexFetchRemap(remap, indices, index_count, vertex_count);
}

void Meshopt_remap_indices(uint32_t* indices, uint64_t index_count, const uint32_t* remap) {
  meshopt_remapIndexBuffer(indices, indices, index_count, remap);
}

void Meshopt_remap_floats(float* dst, const float* src, uint64_t count, const uint32_t* remap) {
  // Moves one float per vertex, so a channel held as separate x, y and z arrays takes one call for
  // each, all with the same remap.
  meshopt_remapVertexBuffer(dst, src, count, sizeof(float), remap);
}

int Meshopt_decode_vertex_buffer(void* dst, uint64_t count, uint64_t size, const uint8_t* src, uint64_t src_size) {
  // The library has more than one failure code, so test for nonzero rather than for -1.
  return meshopt_decodeVertexBuffer(dst, count, size, src, src_size);
}

int Meshopt_decode_index_buffer(void* dst, uint64_t count, uint64_t index_size, const uint8_t* src,
                                uint64_t src_size) {
  return meshopt_decodeIndexBuffer(dst, count, index_size, src, src_size);
}

int Meshopt_decode_index_sequence(void* dst, uint64_t count, uint64_t index_size, const uint8_t* src,
                                  uint64_t src_size) {
  return meshopt_decodeIndexSequence(dst, count, index_size, src, src_size);
}

// The filters rewrite decoded elements, so they come after a successful vertex decode.
void Meshopt_decode_filter_oct(void* data, uint64_t count, uint64_t stride) {
  meshopt_decodeFilterOct(data, count, stride);
}
void Meshopt_decode_filter_quat(void* data, uint64_t count, uint64_t stride) {
  meshopt_decodeFilterQuat(data, count, stride);
}
void Meshopt_decode_filter_exp(void* data, uint64_t count, uint64_t stride) {
  meshopt_decodeFilterExp(data, count, stride);
}

#else

void Meshopt_optimize_vertex_cache(uint32_t*, uint64_t, uint64_t) {}
// remap is left unwritten, so it must not be applied after this 0.
uint64_t Meshopt_fetch_remap(uint32_t*, const uint32_t*, uint64_t, uint64_t) { return 0; }
void Meshopt_remap_indices(uint32_t*, uint64_t, const uint32_t*) {}
void Meshopt_remap_floats(float*, const float*, uint64_t, const uint32_t*) {}
// Reports failure with dst untouched.
int Meshopt_decode_vertex_buffer(void*, uint64_t, uint64_t, const uint8_t*, uint64_t) { return -1; }
int Meshopt_decode_index_buffer(void*, uint64_t, uint64_t, const uint8_t*, uint64_t) { return -1; }
int Meshopt_decode_index_sequence(void*, uint64_t, uint64_t, const uint8_t*, uint64_t) { return -1; }
void Meshopt_decode_filter_oct(void*, uint64_t, uint64_t) {}
void Meshopt_decode_filter_quat(void*, uint64_t, uint64_t) {}
void Meshopt_decode_filter_exp(void*, uint64_t, uint64_t) {}

#endif

}  // namespace brim
