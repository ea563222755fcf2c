// noisepoints: a single export that scatters blue-noise samples over a
// triangle mesh.
//
// The caller (the _noisepoints module) prepares the mesh record: positions
// in three float arrays, a normal for each corner of each triangle, weights
// per vertex if any, and the area table of the triangles in Eytzinger order with its
// slot-to-triangle table (area_table.h builds both). The three records and
// the function are the interface both sides compile against; the result's
// buffers come from the process's one mimalloc and pass to the caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/vectors.h"

#if defined(NOISEPOINTS_BUILDING)
#define NOISEPOINTS_API __attribute__((visibility("default")))
#else
#define NOISEPOINTS_API
#endif

using brim::small::Vec3f;
using FloatVector = brim::small::PodVector<float>;
using IntVector = brim::small::PodVector<int32_t>;
using Vec3fVector = brim::small::PodVector<Vec3f>;
// The area table alone is aligned to a cache line.
using AreaTableVector = brim::small::PodVector<float, mi_malloc_aligned, mi_free_aligned, 64>;

// The mesh. Borrowed: nothing here is freed by the sampler.
struct TriangleData {
  const float* x;  // vertex positions, one float per vertex in each
  const float* y;
  const float* z;
  const float* nx;  // corner normals: corner k of triangle t at 3t + k
  const float* ny;
  const float* nz;
  int64_t vertex_count;
  const FloatVector* weights;  // one per vertex; empty means no weights
  const IntVector* indices;    // three vertex indices per triangle
  float bounds_min[3];
  float bounds_max[3];
  int32_t triangle_count;
  float total_area;
  const AreaTableVector* area_table;  // T + 1 slots, running area sums
  const IntVector* slot_triangle;     // T + 1 slots, triangle of each slot
};

struct QueryData {
  uint64_t limit;     // most samples wanted; caps the darts
  float radius;       // spacing; with weights, the spacing at weight 1
  float max_radius;   // with weights, the spacing at weight 0
  float threshold;    // weight below which nothing is placed
  int32_t max_trials; // darts a grid cell may try
  int32_t seed;
  bool use_gpu;       // carried, no effect
  bool return_radius; // the plain path fills radii
};

// Owns its three buffers.
struct FinalSamples {
  Vec3fVector positions;
  Vec3fVector normals;
  FloatVector radii;
  bool has_weights;
};

static_assert(sizeof(Vec3f) == 12 && alignof(Vec3f) == 4);
static_assert(sizeof(FloatVector) == 24 && sizeof(AreaTableVector) == 24);
static_assert(offsetof(TriangleData, vertex_count) == 48 && offsetof(TriangleData, weights) == 56 &&
              offsetof(TriangleData, indices) == 64 && offsetof(TriangleData, bounds_min) == 72 &&
              offsetof(TriangleData, bounds_max) == 84 && offsetof(TriangleData, triangle_count) == 96 &&
              offsetof(TriangleData, total_area) == 100 && offsetof(TriangleData, area_table) == 104 &&
              offsetof(TriangleData, slot_triangle) == 112 && sizeof(TriangleData) == 120);
static_assert(offsetof(QueryData, radius) == 8 && offsetof(QueryData, max_radius) == 12 &&
              offsetof(QueryData, threshold) == 16 && offsetof(QueryData, max_trials) == 20 &&
              offsetof(QueryData, seed) == 24 && offsetof(QueryData, use_gpu) == 28 &&
              offsetof(QueryData, return_radius) == 29 && sizeof(QueryData) == 32);
static_assert(offsetof(FinalSamples, normals) == 24 && offsetof(FinalSamples, radii) == 48 &&
              offsetof(FinalSamples, has_weights) == 72 && sizeof(FinalSamples) == 80);

// Samples the mesh. use_random: the darts alone (plain random points, no
// spacing); otherwise blue noise. Order of the result: ascending grid cell
// on the plain path, largest radius first with weights, dart order with
// use_random. Never throws on its own; overlapping calls are safe (the
// process-wide table of random numbers has a lock).
NOISEPOINTS_API FinalSamples calc_noisepoints_samples(const TriangleData& mesh, const QueryData& query, bool use_random);
