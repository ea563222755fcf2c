// Vector noise: three fractal noise values per point, each component from
// its own seed offset and a shifted point, after an optional domain warp.
#include "runtime/math/noise.h"
#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_internal.h"

namespace brim {

namespace {

constexpr uint64_t kParallelMin = 4096;
constexpr uint64_t kGrain = 8192;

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
  const float* x = points->x.data;
  const float* y = points->y.data;
  const float* z = points->z.data;
  float* ox = r->x.data;
  float* oy = r->y.data;
  float* oz = r->z.data;
  const uint32_t s = static_cast<uint32_t>(seed);
  Parallel_for_from(kParallelMin, 0, n, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      float px = x[i], py = y[i], pz = z[i];
      if (warp != 0.0f) {
        // Each step sees the coordinates already warped; the warp kinds are fixed.
        px += Noise_fractal(2, s ^ 0x68bc21ebu, octaves, frequency, px, py, pz) * warp;
        py += Noise_fractal(1, s ^ 0x02e5be93u, octaves, frequency, px, py, pz) * warp;
        pz += Noise_fractal(0, s ^ 0xa24baed4u, octaves, frequency, px, py, pz) * warp;
      }
      ox[i] = Noise_fractal(type, s + 4660u, octaves, frequency, px + 19.19f, py, pz) * amplitude;
      oy[i] = Noise_fractal(type, s + 9029u, octaves, frequency, px, py + 47.77f, pz) * amplitude;
      oz[i] = Noise_fractal(type, s + 13398u, octaves, frequency, px, py, pz + 73.73f) * amplitude;
    }
  });
  if (r == &local) {
    VectorArray_free(out);
    *out = local;
  }
  return 1;
}

}  // namespace brim
