// Colour maps: a FloatArray spread over [0, 1] by its own minimum and
// maximum, then turned into colours through one of six maps.
#include <cmath>

#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Each value is scaled to t in [0, 1], turned into a colour by MapColour and, on request, taken
// from sRGB to linear. The output is resized and the bounds are found before the loop, since every
// range reads the same lo and scale. Elements do not depend on each other, so the pool may split
// the list anywhere. An empty input gives an empty list and success.
constexpr uint64_t kParallelMin = 4096;
constexpr uint64_t kGrain = 8192;

// Nine evenly spaced colours each for maps 0 and 4.
constexpr float kTableA[9][3] = {{0.267004f, 0.004874f, 0.329415f}, {0.278826f, 0.17549f, 0.483397f},
                                 {0.229739f, 0.322361f, 0.545706f}, {0.172719f, 0.448791f, 0.557885f},
                                 {0.127568f, 0.566949f, 0.550556f}, {0.157851f, 0.683765f, 0.501686f},
                                 {0.369214f, 0.788888f, 0.382914f}, {0.678489f, 0.863742f, 0.189503f},
                                 {0.993248f, 0.906157f, 0.143936f}};
constexpr float kTableB[9][3] = {{0.2081f, 0.1663f, 0.5292f}, {0.1181f, 0.3042f, 0.7351f}, {0.0f, 0.4786f, 0.7669f},
                                 {0.0f, 0.6593f, 0.6935f},    {0.1664f, 0.7356f, 0.497f},  {0.506f, 0.75f, 0.2311f},
                                 {0.838f, 0.724f, 0.163f},    {0.9932f, 0.8052f, 0.2176f}, {0.9763f, 0.9831f, 0.0538f}};

inline float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Blends the two rows around 8 t: t = 0.3 gives u = 2.4, row 2 plus 0.4 of the step to row 3. t
// must lie in [0, 1]; at t = 1 both i and next are 8, which keeps the reads inside the nine rows.
Vec3 FromTable(const float (&table)[9][3], float t) {
  const float u = 8.0f * t;
  const int i = static_cast<int>(std::floor(u));
  const int next = i < 8 ? i + 1 : 8;
  const float f = u - static_cast<float>(i);
  return Vec3{table[i][0] + (table[next][0] - table[i][0]) * f, table[i][1] + (table[next][1] - table[i][1]) * f,
              table[i][2] + (table[next][2] - table[i][2]) * f};
}

inline float Poly5(float t, float c0, float c1, float c2, float c3, float c4, float c5) {
  return Clamp01(c0 + t * (c1 + t * (c2 + t * (c3 + t * (c4 + t * c5)))));
}

// t in [0, 1].
Vec3 MapColour(int32_t map, float t) {
  switch (map) {
    case 0:
      return FromTable(kTableA, t);
    case 1:
      return Vec3{Poly5(t, 0.13572139f, 4.6153927f, -42.660324f, 132.13109f, -152.9424f, 59.28638f),
                  Poly5(t, 0.09140261f, 2.1941884f, 4.8429666f, -14.185034f, 4.2772985f, 2.829566f),
                  Poly5(t, 0.1066733f, 12.641946f, -60.582047f, 110.36277f, -89.90311f, 27.34825f)};
    case 2:
      // Tents centred at t = 0.75, 0.5 and 0.25, flat at 1 within 0.125 of the centre: t = 0.5
      // gives (0.5, 1, 0.5).
      return Vec3{Clamp01(1.5f - std::fabs(4.0f * t - 3.0f)), Clamp01(1.5f - std::fabs(4.0f * t - 2.0f)),
                  Clamp01(1.5f - std::fabs(4.0f * t - 1.0f))};
    case 3:
      // The components rise one after another, each over a third of the range: t = 0.5 gives (1,
      // 0.5, 0).
      return Vec3{Clamp01(3.0f * t), Clamp01(3.0f * t - 1.0f), Clamp01(3.0f * t - 2.0f)};
    case 4:
      return FromTable(kTableB, t);
    default:
      return Vec3{t, t, t};
  }
}

inline float SrgbToLinear(float c) {
  // Written as a negated test so that NaN becomes 0 as well.
  if (!(c >= 0.0f)) return 0.0f;
  if (c > 1.0f) c = 1.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

}  // namespace

int FloatArray_apply_colormap(const FloatArray* values, int32_t map, int32_t linear, VectorArray* out) {
  if (!values || !out) return 0;
  const uint64_t n = values->data ? values->count : 0;
  if (!VectorArray_resize(out, n)) return 0;
  if (n == 0) return 1;
  float lo, hi;
  FloatArray_min_max(values, &lo, &hi);
  // Map numbers outside 0 to 5 go to the nearest end: -1 becomes 0 and 9 becomes 5.
  if (map < 0) map = 0;
  if (map > 5) map = 5;
  const float* v = values->data;
  float* r = out->x.data;
  float* g = out->y.data;
  float* b = out->z.data;
  // Map 5 is the plain grey ramp and keeps t as it is, whatever linear says.
  const bool to_linear = linear != 0 && map != 5;
  // Without spread (lo == hi, or NaN bounds) every t is 0.
  const bool spread = lo < hi;
  const float scale = spread ? 1.0f / (hi - lo) : 0.0f;
  Parallel_for_from(kParallelMin, 0, n, kGrain, [&](uint32_t, uint64_t first, uint64_t end) {
    for (uint64_t i = first; i < end; ++i) {
      float t = spread ? (v[i] - lo) * scale : 0.0f;
      // NaN (a NaN value, or infinite bounds) counts as 0.
      t = t >= 0.0f ? (t > 1.0f ? 1.0f : t) : 0.0f;
      Vec3 c = MapColour(map, t);
      if (to_linear) c = Vec3{SrgbToLinear(c.x), SrgbToLinear(c.y), SrgbToLinear(c.z)};
      r[i] = c.x;
      g[i] = c.y;
      b[i] = c.z;
    }
  });
  return 1;
}

}  // namespace brim

