// Procedural noise: nineteen basis functions (kinds 0..18) sharing one
// integer lattice hash, their sums over octaves (plain, tiled, with free
// lacunarity and gain), evaluation from a settings record, and eight-lane
// forms of the same. The value depends only on kind, seed and point, never
// on the machine or thread. Nothing here keeps state or allocates; only the
// batch evaluator writes memory (its output) and uses the pool.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace brim {

// Number of basis kinds; valid kinds are 0..kNoiseKindCount - 1.
constexpr int32_t kNoiseKindCount = 19;

// Seed step between octaves, subtracted modulo 2^32.
constexpr uint32_t kNoiseOctaveSeedStep = 0x61C88647u;

// Basis `kind` at (x, y, z); an unknown kind is treated as kind 0. Results
// stay within [-1, 1], except that the cubic value and gradient kinds (1, 2
// and the kinds derived from 2) can overshoot a little.
float Noise_basis(int32_t kind, uint32_t seed, float x, float y, float z);

// Sum over octaves. Octave k samples the basis at the point scaled by
// frequency * 2^k, with seed minus k * kNoiseOctaveSeedStep, and weighs it
// by 0.5^k; the weighted sum is divided by the sum of the weights (the
// result is 0 if that sum is at most 1e-20). kind is clamped into range,
// fewer than 1 octave means 1, and a negative frequency means 0. Octaves
// whose scale overflows or whose weight reaches 0 are skipped, since they
// could only add something non-finite or nothing.
float Noise_fractal(int32_t kind, uint32_t seed, int32_t octaves, float frequency, float x, float y, float z);

// Noise_fractal with frequency 1.
float Noise_fractal_point(int32_t kind, uint32_t seed, int32_t octaves, float x, float y, float z);

// The same sum for callers that pass the kind through unchecked: any kind
// outside the table (negative too) evaluates kind 0, and the frequency is
// used as given, negative included. For kinds 0..18 and a frequency of at
// least 0 it equals Noise_fractal.
float Noise_fractal_by_kind(int32_t kind, uint32_t seed, int32_t octaves, float frequency, float x, float y, float z);

// The basis made periodic along every axis with a period above 0 (periods
// of 0 or less leave the axis alone): the wrapped coordinate and its copy
// one period lower are blended with a smooth weight, so the value repeats
// every period and stays continuous across the seam. 2, 4 or 8 basis
// evaluations. kind is clamped into range.
float Noise_basis_tiled(int32_t kind, uint32_t seed, float x, float y, float z, float period_x, float period_y,
                        float period_z);

// Sum over octaves with a free frequency factor (lacunarity; 0 or less
// means 2) and amplitude factor (gain; negative means 0); each octave is
// tiled with the periods scaled by its frequency, so the sum keeps the
// periods of the first octave. Clamps as Noise_fractal.
float Noise_fractal_extended(int32_t kind, uint32_t seed, int32_t octaves, float frequency, float lacunarity,
                             float gain, float period_x, float period_y, float period_z, float x, float y, float z);

// Everything one noise evaluation needs. Equal settings give equal values
// in every caller. Out-of-range fields are read as their nearest
// meaningful value (see Noise_settings_init), never rejected.
struct NoiseSettings {
  int32_t kind;        // basis kind, 0..18
  int32_t seed;
  int32_t octaves;     // below 1 means 1
  float frequency;     // of the first octave; negative means 0
  float lacunarity;    // frequency factor per octave; 0 or less means 2
  float gain;          // amplitude factor per octave; negative means 0
  float period_x;      // tile periods in noise units; 0 = not tiled
  float period_y;
  float period_z;
  float contrast;      // output factor 3.5 contrast + 0.25; 0 or less means 0.5
  float scale;         // multiplies the point first when above 0
  float x_offset;      // added to x after scaling
  int32_t drop_axis;   // 0 none, 1 z, 2 y, 3 x: that coordinate reads as 0
};

// Defaults: the kind clamped into 0..18, seed 0, 4 octaves, frequency 1,
// lacunarity 2, gain 0.5, no tiling, contrast 0.5 (factor 2), scale 1, no
// offset, no dropped axis. Null is ignored.
void Noise_settings_init(NoiseSettings* settings, int32_t kind);

// One value in [-1, 1]: the point with its dropped axis zeroed, scaled and
// offset, summed over octaves (tiled when a period is set), multiplied by
// the contrast factor and clamped. Null settings are the defaults of kind 0.
float Noise_evaluate(const NoiseSettings* settings, float x, float y, float z);

// Noise_evaluate mapped to [0, 1].
float Noise_sample01(const NoiseSettings* settings, float x, float y, float z);

// out[i] = Noise_evaluate(settings, xs[i], ys[i], zs[i]) for i < count. A
// null coordinate array reads as zeros; a null out or a count of 0 does
// nothing. Large batches run on the pool; the values do not depend on the
// worker count.
void Noise_evaluate_points(const NoiseSettings* settings, const float* xs, const float* ys, const float* zs,
                           uint64_t count, float* out);

// Moves the point by three decorrelated fractal noise values (kinds 2, 1
// and 0 for x, y and z) times amplitude, all taken at the unmoved point.
// An amplitude of 0 leaves the point exactly as it was.
void Noise_jitter_point(uint32_t seed, int32_t octaves, float frequency, float amplitude, float* x, float* y,
                        float* z);

// Axis 1 zeroes z, 2 zeroes y, 3 zeroes x; other values, or a null pointer
// for the coordinate to zero, do nothing.
void Noise_drop_axis(int32_t axis, float* x, float* y, float* z);

// ------------------------------------------------------------ eight lanes
//
// Eight points at once. Every lane function gives, lane by lane, exactly
// the value of its one-point counterpart: the same operations in the same
// order, so callers may mix the two forms freely.

// Constants the value, cubic, gradient, skewed gradient and cellular kinds
// fold into their seed before hashing (kinds 0..4).
constexpr uint32_t kNoiseKindSeedXor[5] = {0x7F4A7C15u, 0x9E3779B9u, 0x27182818u, 0x13579BDFu, 0x31415926u};

// Kinds with a native eight-lane form: 0..4 and 12..16. Others still work in
// the lane functions, one lane after another.
constexpr bool Noise_kind_has_lanes(int32_t kind) { return (kind >= 0 && kind <= 4) || (kind >= 12 && kind <= 16); }

// Noise_basis in eight lanes.
__m256 Noise_basis8(int32_t kind, uint32_t seed, __m256 x, __m256 y, __m256 z);
// Noise_fractal in eight lanes.
__m256 Noise_fractal8(int32_t kind, uint32_t seed, int32_t octaves, float frequency, __m256 x, __m256 y, __m256 z);

// Pieces for callers that keep lattice values of their own (tables, memos):
// a point's lattice cell and fractions, the integer mixer, the hash of a
// lattice point (seed not yet folded in: the basis hashes h ^ seed), and
// the blends of the interpolating kinds from their lattice values.
struct NoiseCell8 {
  __m256i i, j, k;     // floor as 32-bit integers
  __m256 fx, fy, fz;   // point - floor
};
NoiseCell8 Noise_cell8(__m256 x, __m256 y, __m256 z);
__m256i Noise_mix8(__m256i v);
__m256i Noise_lattice_hash8(__m256i i, __m256i j, __m256i k);
// (v & 0xFFFFFF) * 2^-24.
__m256 Noise_unit8(__m256i v);
// Kind 0: corner values c[dx + 2 dy + 4 dz], smooth weights, x then y then z.
__m256 Noise_value_corners8(const __m256 c[8], const NoiseCell8& cell);
// Kinds 2 and 3: gradient indices 0..11 per corner, same corner order.
__m256 Noise_gradient_corners8(const __m256i g[8], const NoiseCell8& cell);
// Kind 1: the 4 x 4 x 4 values around the cell, v[dx + 4 dy + 16 dz] for
// lattice offsets dx - 1, dy - 1, dz - 1.
__m256 Noise_cubic_values8(const __m256 v[64], const NoiseCell8& cell);
// Kind 4: feature points of the 27 cells around the cell, given as the
// unit offsets u within each cell, n = (a + 1) + 3 (b + 1) + 9 (d + 1) for
// the cell offset (a, b, d).
__m256 Noise_cellular_features8(const __m256 ux[27], const __m256 uy[27], const __m256 uz[27], const NoiseCell8& cell);

// Loads min(n, 8) 32-bit values from src, the other lanes 0. Reads nothing
// beyond src[n - 1].
__m256i Noise_load_lanes(const void* src, uint32_t n);

// Writes lanes 0 .. min(n, 8) - 1 to dst and leaves the rest of dst alone.
void Noise_store_lanes(void* dst, __m256i lanes, uint32_t n);

}  // namespace brim
