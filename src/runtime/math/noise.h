// Deterministic procedural noise: nineteen basis kinds (0..18) over one
// integer lattice hash, and their fractal sum. The same kind, seed and
// point give the same value everywhere, on every thread. Every function is
// pure: no state, no allocation.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace brim {

// Number of basis kinds; valid kinds are 0..kNoiseKindCount - 1.
constexpr int32_t kNoiseKindCount = 19;

// Seed step between octaves, subtracted modulo 2^32.
constexpr uint32_t kNoiseOctaveSeedStep = 0x61C88647u;

// One evaluation of basis `kind` at (x, y, z); kinds outside 1..18
// evaluate kind 0. Values lie in [-1, 1] except for the cubic value and
// gradient kinds (1, 2 and those built on 2), which may leave it slightly.
float Noise_basis(int32_t kind, uint32_t seed, float x, float y, float z);

// Fractal sum: octave k evaluates the basis at the point x frequency x 2^k
// with seed - k x kNoiseOctaveSeedStep, weighted 0.5^k; the result is the
// weighted sum over the weight sum (0 when that is at most 1e-20). The kind
// is clamped to 0..18, octaves below 1 count as 1, a negative frequency as
// 0. Octaves whose frequency overflows or whose weight underflows to 0 are
// not evaluated: they cannot contribute a finite value.
float Noise_fractal(int32_t kind, uint32_t seed, int32_t octaves, float frequency, float x, float y, float z);

// Noise_fractal with frequency 1.
float Noise_fractal_point(int32_t kind, uint32_t seed, int32_t octaves, float x, float y, float z);

// Loads min(n, 8) 32-bit values from src, the other lanes 0. Reads nothing
// beyond src[n - 1].
__m256i Noise_load_lanes(const void* src, uint32_t n);

// Stores the first min(n, 8) lanes to dst; writes nothing beyond them.
void Noise_store_lanes(void* dst, __m256i lanes, uint32_t n);

}  // namespace brim
