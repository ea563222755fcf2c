// The maximal Poisson-disk core of the surface sampler: a near-maximal set of
// points on a triangle mesh with no two points closer than a radius.
//
// Space is cut into cubic cells slightly smaller than radius / sqrt(3) (so a
// cell holds at most one sample), cells are grouped into blocks of B^3 cells,
// and every triangle is binned to the blocks it touches. Blocks run in eight
// parity phases, so blocks running at the same time never share a
// neighbourhood; each block throws one dart per stratum of each of its
// triangles and accepts them greedily against the samples already placed
// around it. Darts, their shuffle and the block size are pure functions of
// the mesh, the radius, the seed and the round count, so the samples and
// their output order are the same whatever the number of workers.
//
// An MpsState belongs to one user at a time (a sampler context keeps one and
// reuses its buffers between runs). It borrows the input's arrays for the
// duration of Mps_run; the samples it holds stay valid until the next run or
// release.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brim {

struct MpsState;

// What to sample. Arrays are borrowed for the duration of Mps_run.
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
  // Normals per triangle corner (slot 3t + k), or per point when
  // corner_indices maps slot 3t + k to a point.
  const float* source_nx;
  const float* source_ny;
  const float* source_nz;
  const uint32_t* corner_indices;
  int32_t* triangles;  // source triangle of each sample
  uint32_t* indices;   // receives the output index itself
};

// Statistics of the last run. Only the first two round slots are used.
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

// A zeroed state from the engine heap, or null.
MpsState* Mps_create();
// Releases every buffer and the state. Null is ignored.
void Mps_free(MpsState* state);
// Releases every buffer, workspace and sample; the state stays usable and
// holds 0 samples. Null is ignored.
void Mps_release_buffers(MpsState* state);

// Samples the input. 1 with the sample count in *count (0 included), or 0
// with *count = 0 on a null state or input, missing positions or indices, no
// triangles, a radius that is not positive and finite, bounds that are not
// finite or inverted, a grid too large (over 8,000,000 cells or 2,097,148
// blocks along an axis), a corner index at or beyond a given vertex count,
// too many pairs or samples, or an allocation failure.
[[nodiscard]] int Mps_run(MpsState* state, const MpsInput* input, uint64_t* count);

// Statistics of the last run; null for a null state.
const MpsStats* Mps_stats(const MpsState* state);

// Writes every sample of the last run: blocks in ascending key order (z, then
// y, then x), inside a block along a 3D Hilbert curve over its cells. Nothing
// happens when there is no sample, the positions are missing or normals are
// requested without all of their companions.
void Mps_write(MpsState* state, const MpsOutput* out);

// Ensures *buffer holds n elements of `size` bytes: a new capacity starts at
// 64 (or the old capacity) and grows by half until it suffices. Keeps the old
// contents. 0 on allocation failure (the buffer is then unchanged).
[[nodiscard]] int Mps_grow(void** buffer, uint64_t* capacity, uint64_t n, size_t size);

// Performance-counter time in milliseconds.
double Mps_now_ms();

// ------------------------------------------------------------ sampler path

struct PoissonSamplerContext;
struct PoissonSamples;

// The surface sampler's maximal path: samples the context's mesh with a
// minimum distance derived from `spacing` and the budget `max_points`,
// answers an identical repeated call from the context's filter cache, cuts
// a larger set to max_points by the seeded hash order, and stores the result
// in the filter cache. 1 when `result` holds the final samples (possibly
// none); 0 when the path is switched off (BRIM_NOISEPOINTS_LEGACY), the
// inputs are unusable, or the engine or an allocation fails; after an engine
// or allocation failure `result` is empty. BRIM_BN_MPS_ROUNDS gives the
// round count; BRIM_BN_MPS_LOG prints the run's statistics to standard
// error.
[[nodiscard]] int PoissonSampler_sample_maximal(PoissonSamplerContext* ctx, uint32_t seed, uint32_t max_points,
                                                float spacing, double area, int return_radius, PoissonSamples* result);

// The sampler context's names for the same engine.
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
