// The phases behind calc_noisepoints_samples: darts, grid elimination in
// phase groups, radius elimination. Internal to the library (and its tests).
#pragma once

#include <cstdint>

#include "noisepoints.h"

namespace noisepoints {

// Darts stay below 2^31: cell states keep dart positions in 31 bits.
inline constexpr uint64_t kMaxDarts = 0x7FFFFFFFull;
inline constexpr float kPi = 3.1415927f;

// Dart count and the radius that goes with it. factor is 10 for blue noise,
// 1 for plain random points. The count is capped at factor * limit and then
// at kMaxDarts; either cap grows the radius so the darts still cover the
// area at that density.
struct DartBudget {
  uint64_t darts;
  float radius;
};
DartBudget dart_budget(float total_area, float radius, uint64_t limit, uint64_t factor);

// Whether `darts` darts, each holding `bytes_per_dart` while a call runs,
// fit in `memory` bytes. A budget past the machine's memory is refused up
// front (as an allocation failure) instead of being paged in until the
// system ends the process.
bool darts_fit_in_memory(uint64_t darts, uint64_t bytes_per_dart, uint64_t memory);

// xoroshiro128+ (55, 14, 36) seeded from a 32-bit seed; floats in [0, 1)
// in steps of 2^-23.
struct Xoroshiro {
  uint64_t s0, s1;
  explicit Xoroshiro(int32_t seed);
  uint64_t next();
  float next_float();
};

// A grid cell per dart; key all ones marks a rejected dart.
struct CellDart {
  uint64_t key;
  uint32_t dart;
};
inline constexpr uint64_t kRejected = ~uint64_t{0};
using CellDartVector = brim::small::PodVector<CellDart>;

struct Box {
  float min[3];
  float max[3];
};
Box Box_empty();

// First slot of the Eytzinger area table (slots 1..T) whose running sum is
// >= x, or 0 when x exceeds them all.
uint32_t eytzinger_lower_bound(float x, const float* table, uint32_t T);

// The three numbers (sqrt(u1), u2, u3) of every dart, drawn once per seed
// and kept between calls. Under the table's lock: refills when the seed
// differs or fewer than n darts are held.
void throw_darts(uint64_t n, const TriangleData& mesh, int32_t seed, float radius, float max_radius,
                 float threshold, FinalSamples& out, CellDartVector& cells);
// The weighted darts: rejects below the threshold, writes each accepted
// dart's radius multiplier into out.radii, and grows box by its position.
void throw_weighted_darts(uint64_t n, const TriangleData& mesh, int32_t seed, float radius, float max_radius,
                          float threshold, FinalSamples& out, CellDartVector& cells, Box& box);
// How many darts the process-wide table holds for which seed (tests).
void dart_table_state(int32_t* seed, int32_t* count);

// The grid: cell counts and the mapping of points to cells.
struct Grid {
  int64_t n[3];
  float origin[3];
  float inv_size[3];
};
Grid Grid_setup(const Box& box, float r);
uint64_t Grid_key(const Grid& g, const Vec3f& p);

// Keeps a subset of the darts in which samples of neighbouring cells lie at
// least r apart, trying up to max_trials darts per cell; the result holds
// the samples in ascending cell order. The weighted variant skips rejected
// darts, reports multiplier * r per sample and goes on to radius_eliminate.
void grid_eliminate(float r, CellDartVector& cells, FinalSamples& out, const Box& box, float max_trials,
                    bool return_radius);
void grid_eliminate_weighted(float r, CellDartVector& cells, FinalSamples& out, const Box& box, float max_trials,
                             bool return_radius);

// From the largest radius down (ties by sample number), each surviving
// sample with a radius above r removes every sample strictly inside it.
void radius_eliminate(FinalSamples& out, float r);

}  // namespace noisepoints
