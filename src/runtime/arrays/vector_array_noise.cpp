// Vector noise: three fractal noise values per point, each component from
// its own seed offset and a shifted point, after an optional domain warp.
#include "runtime/math/noise.h"
#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_internal.h"

namespace brim {

namespace {

constexpr uint64_t kParallelMin = 4096;
constexpr uint64_t kGrain = 8192;

struct NoiseJob {
  const float* x;
  const float* y;
  const float* z;
  float* ox;
  float* oy;
  float* oz;
  int32_t type;
  uint32_t seed;
  int32_t octaves;
  float frequency, amplitude, warp;
};

void NoiseBody(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const NoiseJob& j = *static_cast<const NoiseJob*>(ctx);
  for (uint64_t i = lo; i < hi; ++i) {
    float x = j.x[i], y = j.y[i], z = j.z[i];
    if (j.warp != 0.0f) {
      // Each step sees the coordinates already warped; the warp kinds are fixed.
      x += Noise_fractal(2, j.seed ^ 0x68bc21ebu, j.octaves, j.frequency, x, y, z) * j.warp;
      y += Noise_fractal(1, j.seed ^ 0x02e5be93u, j.octaves, j.frequency, x, y, z) * j.warp;
      z += Noise_fractal(0, j.seed ^ 0xa24baed4u, j.octaves, j.frequency, x, y, z) * j.warp;
    }
    j.ox[i] = Noise_fractal(j.type, j.seed + 4660u, j.octaves, j.frequency, x + 19.19f, y, z) * j.amplitude;
    j.oy[i] = Noise_fractal(j.type, j.seed + 9029u, j.octaves, j.frequency, x, y + 47.77f, z) * j.amplitude;
    j.oz[i] = Noise_fractal(j.type, j.seed + 13398u, j.octaves, j.frequency, x, y, z + 73.73f) * j.amplitude;
  }
}

}  // namespace

int VectorArray_noise(const VectorArray* points, int32_t type, int32_t seed, float frequency, float amplitude,
                      int32_t octaves, float warp, VectorArray* out) {
  if (!points || !out) return 0;
  const uint64_t n = vec_internal::CheckedLength(points);
  if (n == UINT64_MAX) return 0;
  // Results go aside when the output is the input: every point is read whole
  // before its components are written, but resizing could move them.
  VectorArray local;
  VectorArray_init(&local);
  VectorArray* r = out == points ? &local : out;
  if (!VectorArray_resize(r, n)) return 0;
  if (type < 0) type = 0;
  if (type > kNoiseKindCount - 1) type = kNoiseKindCount - 1;
  if (octaves < 1) octaves = 1;
  if (frequency < 0.0f) frequency = 0.0f;
  NoiseJob job{points->x.data, points->y.data, points->z.data, r->x.data, r->y.data, r->z.data, type,
               static_cast<uint32_t>(seed), octaves, frequency, amplitude, warp};
  if (n < kParallelMin)
    NoiseBody(&job, 0, 0, n);
  else
    Parallel_for(0, n, kGrain, NoiseBody, &job);
  if (r == &local) {
    VectorArray_free(out);
    *out = local;
  }
  return 1;
}

}  // namespace brim
