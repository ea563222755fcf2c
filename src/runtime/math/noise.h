// Procedural noise: nineteen basis functions (kinds 0..18) sharing one
// integer lattice hash, and their sum over octaves. The value depends only
// on kind, seed and point, never on the machine or thread, and nothing here
// keeps state or allocates.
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

// Loads min(n, 8) 32-bit values from src, the other lanes 0. Reads nothing
// beyond src[n - 1].
__m256i Noise_load_lanes(const void* src, uint32_t n);

// Writes lanes 0 .. min(n, 8) - 1 to dst and leaves the rest of dst alone.
void Noise_store_lanes(void* dst, __m256i lanes, uint32_t n);

}  // namespace brim
