// Fractal noise evaluated at every position of a vector list.
#include "runtime/math/noise.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Fills a float array with one fractal noise value per position, read from separate coordinate
// arrays. The two entry points check that these arrays are long enough, then pass bare pointers to
// a shared evaluator, which sizes the output, brings the settings into range and splits the
// positions over the pool. Each output element is written from its own index alone, so the ranges
// share no writes.
constexpr uint64_t kParallelMin = 4096;
constexpr uint64_t kGrain = 8192;

int Evaluate(const float* x, const float* y, const float* z, uint64_t n, int32_t type, int32_t seed,
             float frequency, float amplitude, int32_t octaves, float warp, FloatArray* out) {
  if (!PodArray_resize(AsPod(out), n)) return 0;
  if (n == 0) return 1;
  // Settings out of range are adjusted rather than rejected: a type of -3 becomes 0, octaves of 0
  // become 1 and a negative frequency becomes 0.
  if (type < 0) type = 0;
  if (type > kNoiseKindCount - 1) type = kNoiseKindCount - 1;
  if (octaves <= 0) octaves = 1;
  if (frequency < 0.0f) frequency = 0.0f;
  const uint32_t s = static_cast<uint32_t>(seed);
  float* dst = out->data;
  // z is null for two-dimensional positions: every z is 0.
  Parallel_for_from(kParallelMin, 0, n, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      float px = x[i], py = y[i], pz = z ? z[i] : 0.0f;
      if (warp != 0.0f) {
        // Each step sees the coordinates already warped.
        px += Noise_fractal(2, s ^ 0x68bc21ebu, octaves, frequency, px, py, pz) * warp;
        py += Noise_fractal(1, s ^ 0x02e5be93u, octaves, frequency, px, py, pz) * warp;
        // For two-dimensional positions this moves z off 0, so a warped sample can leave the z = 0
        // plane.
        pz += Noise_fractal(0, s ^ 0xa24baed4u, octaves, frequency, px, py, pz) * warp;
      }
      dst[i] = Noise_fractal(type, s, octaves, frequency, px, py, pz) * amplitude;
    }
  });
  return 1;
}

// Components shorter than the list's length would be read past their end.
inline bool Holds(const FloatArray& c, uint64_t n) { return n == 0 || (c.data && c.count >= n); }

}  // namespace

int FloatArray_noise3(const VectorArray* positions, int32_t type, int32_t seed, float frequency, float amplitude,
                      int32_t octaves, float warp, FloatArray* out) {
  if (!positions || !out) return 0;
  const uint64_t n = VectorArray_length(positions);
  if (!Holds(positions->x, n) || !Holds(positions->y, n) || !Holds(positions->z, n)) return 0;
  return Evaluate(positions->x.data, positions->y.data, positions->z.data, n, type, seed, frequency, amplitude,
                  octaves, warp, out);
}

int FloatArray_noise2(const Vector2Array* positions, int32_t type, int32_t seed, float frequency, float amplitude,
                      int32_t octaves, float warp, FloatArray* out) {
  if (!positions || !out) return 0;
  // The x array sets the length; a longer y is accepted and its extra elements are ignored, while
  // a shorter one fails before out is touched.
  const uint64_t n = positions->x.count;
  if (!Holds(positions->x, n) || !Holds(positions->y, n)) return 0;
  return Evaluate(positions->x.data, positions->y.data, nullptr, n, type, seed, frequency, amplitude, octaves, warp,
                  out);
}

}  // namespace brim
