// The sampler's dense engine: fills a triangle mesh with points so that no
// two are closer than a radius and hardly any gap could take another.
//
// Points live on a grid fine enough that a cell never holds two of them;
// cells are grouped into cubic blocks and each triangle is listed under the
// blocks it crosses. Blocks of equal coordinate parity are far enough apart
// to run side by side, so the eight parity classes run one after another,
// each on the pool. Inside a block, darts thrown per stratum of each
// triangle are shuffled and accepted greedily against their neighbours.
// Everything random is derived from the input, the seed and the round
// count; the worker count changes neither the points nor their order.
//
// One user at a time per MpsState; the sampler context keeps one and its
// buffers between runs. Mps_run only borrows the input arrays while it
// runs. Samples held by the state stay readable until it runs again or is
// released.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brim {

struct MpsState;

// The mesh and parameters of one run; Mps_run reads the arrays, never keeps
// them.
struct MpsInput {
  const float* x;
  const float* y;
  const float* z;
  uint64_t vertex_count;    // 0: unknown (corner indices are not checked)
  const uint32_t* indices;  // 3 corner indices per triangle
  uint32_t triangle_count;
  float bounds_min[3];  // of the mesh
  float bounds_max[3];
  double area;   // total surface area
  float radius;  // minimum distance between samples
  uint32_t seed;
  int32_t rounds;  // 0 or less: 1 round; 2 or more: 2 rounds
};

// Where Mps_write puts the samples. Positions are required; the rest are
// optional. Normals need nx, ny, nz and the three source arrays together.
struct MpsOutput {
  float* x;
  float* y;
  float* z;
  float* nx;
  float* ny;
  float* nz;
  // Source normals indexed by corner slot 3t + k, or by point when
  // corner_indices translates slots into points.
  const float* source_nx;
  const float* source_ny;
  const float* source_nz;
  const uint32_t* corner_indices;
  int32_t* triangles;  // the triangle each sample came from
  uint32_t* indices;   // indices[i] = i
};

// Counters of the last run; round arrays use slots 0 and 1.
struct MpsStats {
  double bin_ms;
  double round_ms[4];
  uint64_t blocks;
  uint64_t pairs;  // (block, triangle) pairs
  uint64_t strata[4];
  uint64_t darts[4];
  uint64_t accepted[4];
  // Time-stamp-counter cycles summed over the workspaces.
  uint64_t halo_cycles;
  uint64_t dart_cycles;
  uint64_t accept_cycles;
  uint64_t shuffle_cycles;
  int32_t rounds;
};

// An empty state, or null without memory.
MpsState* Mps_create();
// Releases the state and all its memory. Null: no-op.
void Mps_free(MpsState* state);
// Gives back all memory but keeps the state usable, with no samples. Null:
// no-op.
void Mps_release_buffers(MpsState* state);

// Runs the engine; 1 with the number of samples (maybe 0) in *count. 0 with
// *count = 0 when state or input is null, positions or indices are missing,
// there are no triangles, the radius is <= 0 or not finite, the bounds are
// not finite or min > max, the grid would need too many cells or blocks
// along an axis, an index is outside a stated vertex count, the pair or
// sample count overflows, or memory runs out.
[[nodiscard]] int Mps_run(MpsState* state, const MpsInput* input, uint64_t* count);

// Counters of the last run; null for a null state.
const MpsStats* Mps_stats(const MpsState* state);

// Writes the last run's samples block by block, blocks sorted by their key
// (z major, x minor) and samples within a block in Hilbert order of their
// cells, so neighbours in the output are neighbours in space. Does nothing
// without samples, without position arrays, or when normals are asked for
// but a source array is missing.
void Mps_write(MpsState* state, const MpsOutput* out);

// Makes room for n elements of `size` bytes, contents kept; capacities go
// 64, 96, 144, ... (factor 1.5). 0 without memory, buffer untouched.
[[nodiscard]] int Mps_grow(void** buffer, uint64_t* capacity, uint64_t n, size_t size);

// Milliseconds of the high-resolution counter.
double Mps_now_ms();

// Older names of the engine, used by the sampler context.
using MaximalPoissonSampler = MpsState;
using MaximalPoissonConfig = MpsInput;
using MaximalPoissonOutput = MpsOutput;
using MaximalPoissonStats = MpsStats;
inline MaximalPoissonSampler* MaximalPoissonSampler_create() { return Mps_create(); }
inline void MaximalPoissonSampler_free(MaximalPoissonSampler* s) { Mps_free(s); }
inline void MaximalPoissonSampler_release(MaximalPoissonSampler* s) { Mps_release_buffers(s); }
inline int MaximalPoissonSampler_run(MaximalPoissonSampler* s, const MaximalPoissonConfig* c, uint64_t* count) {
  return Mps_run(s, c, count);
}
inline const MaximalPoissonStats* MaximalPoissonSampler_stats(const MaximalPoissonSampler* s) { return Mps_stats(s); }
inline void MaximalPoissonSampler_write(MaximalPoissonSampler* s, const MaximalPoissonOutput* o) { Mps_write(s, o); }

}  // namespace brim
