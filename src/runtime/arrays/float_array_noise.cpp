// Fractal noise evaluated at every position of a vector list.
#include "runtime/math/noise.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kParallelMin = 4096;
constexpr uint64_t kGrain = 8192;

struct NoiseJob {
  const float* x;
  const float* y;
  const float* z;  // null: every z is 0
  float* out;
  int32_t type;
  uint32_t seed;
  int32_t octaves;
  float frequency, amplitude, warp;
};

void NoiseBody(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const NoiseJob& j = *static_cast<const NoiseJob*>(ctx);
  for (uint64_t i = lo; i < hi; ++i) {
    float x = j.x[i], y = j.y[i], z = j.z ? j.z[i] : 0.0f;
    if (j.warp != 0.0f) {
      // Each step sees the coordinates already warped.
      x += Noise_fractal(2, j.seed ^ 0x68bc21ebu, j.octaves, j.frequency, x, y, z) * j.warp;
      y += Noise_fractal(1, j.seed ^ 0x02e5be93u, j.octaves, j.frequency, x, y, z) * j.warp;
      z += Noise_fractal(0, j.seed ^ 0xa24baed4u, j.octaves, j.frequency, x, y, z) * j.warp;
    }
    j.out[i] = Noise_fractal(j.type, j.seed, j.octaves, j.frequency, x, y, z) * j.amplitude;
  }
}

int Evaluate(const float* x, const float* y, const float* z, uint64_t n, int32_t type, int32_t seed,
             float frequency, float amplitude, int32_t octaves, float warp, FloatArray* out) {
  if (!PodArray_resize(AsPod(out), n)) return 0;
  if (n == 0) return 1;
  if (type < 0) type = 0;
  if (type > kNoiseKindCount - 1) type = kNoiseKindCount - 1;
  if (octaves <= 0) octaves = 1;
  if (frequency < 0.0f) frequency = 0.0f;
  NoiseJob job{x, y, z, out->data, type, static_cast<uint32_t>(seed), octaves, frequency, amplitude, warp};
  if (n < kParallelMin)
    NoiseBody(&job, 0, 0, n);
  else
    Parallel_for(0, n, kGrain, NoiseBody, &job);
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
  const uint64_t n = positions->x.count;
  if (!Holds(positions->x, n) || !Holds(positions->y, n)) return 0;
  return Evaluate(positions->x.data, positions->y.data, nullptr, n, type, seed, frequency, amplitude, octaves, warp,
                  out);
}

}  // namespace brim
