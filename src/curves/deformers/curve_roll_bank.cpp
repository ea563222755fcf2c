// Roll and bank: the roll channel set, added or derived from the turn
// about +y, with roll also turning each curve about its chord.
#include <cmath>

#include "curves/deformers/curve_deformers.h"
#include "curves/frames/curve_frames.h"

namespace brim {

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kPi = 3.1415927f;

float Clamp01(float v) { return v < 0.0f ? 0.0f : std::fmin(v, 1.0f); }

float Roll_at(const Curves* c, uint64_t i) { return i < c->roll.count ? c->roll.data[i] : 0.0f; }

// Axis of a curve without a usable chord, from its first point: the
// horizontal direction across the point's bearing from the y axis.
Vec3 Fallback_axis(Vec3 p0) {
  Vec3 v{p0.x, 0.0f, p0.z};
  v = Vec3_dot(v, v) > 1e-20f ? Vec3_normalized(v) : Vec3{1.0f, 0.0f, 0.0f};
  const Vec3 axis{v.z, 0.0f, -v.x};
  return Vec3_dot(axis, axis) > 1e-20f ? Vec3_normalized(axis) : Vec3{0.0f, 0.0f, 1.0f};
}

}  // namespace

void Curves_roll(Curves* c, float angle, float blend, int32_t additive) {
  const float b = Clamp01(blend), a = angle * kDegToRad;
  if (!c || Curves_point_count(c) == 0 || !Curves_ensure_point_arrays(c)) return;
  const uint64_t n = Curves_point_count(c);
  for (uint64_t i = 0; i < n; ++i) {
    const float r = c->roll.data[i];
    c->roll.data[i] = additive ? ((r + a) - r) * b + r : (a - r) * b + r;
  }
  const float theta = b * a;
  if (std::fabs(theta) < 1e-8f) return;
  float *px = c->positions.x.data, *py = c->positions.y.data, *pz = c->positions.z.data;
  const uint64_t m = Curves_curve_count(c);
  for (uint64_t i = 0; i < m; ++i) {
    uint64_t first = 0, end = 0;
    if (!Curves_point_range(c, i, &first, &end) || end - first < 2) continue;
    const Vec3 p0{px[first], py[first], pz[first]};
    const Vec3 d{px[end - 1] - p0.x, py[end - 1] - p0.y, pz[end - 1] - p0.z};
    // A chord too short to normalise would give a zero axis and a matrix
    // that shrinks the points, so it counts as no chord.
    const bool chord = end - first >= 3 && Vec3_dot(d, d) >= 1e-12f;
    const Vec3 axis = chord ? d : Fallback_axis(p0);
    float m3[9], ax[3] = {axis.x, axis.y, axis.z};
    Mat3_axis_angle(m3, ax, theta);
    const uint64_t last = chord ? end - 1 : end;
    for (uint64_t j = first + 1; j < last; ++j) {
      const float wx = px[j] - p0.x, wy = py[j] - p0.y, wz = pz[j] - p0.z;
      px[j] = p0.x + m3[0] * wx + m3[3] * wy + m3[6] * wz;
      py[j] = p0.y + m3[1] * wx + m3[4] * wy + m3[7] * wz;
      pz[j] = p0.z + m3[2] * wx + m3[5] * wy + m3[8] * wz;
    }
  }
}

void Curves_bank(Curves* c, float angle, float passes, float blend) {
  const float a = angle * kDegToRad, b = Clamp01(blend);
  const float rounded = std::round(passes);
  const int64_t k = rounded > 0.0f ? static_cast<int64_t>(rounded) : 0;
  if (!c || Curves_point_count(c) == 0 || !Curves_ensure_point_arrays(c)) return;
  const uint64_t n = Curves_point_count(c);
  FloatArray bank{}, scratch{};
  if (!FloatArray_zeros(&bank, n) || !FloatArray_zeros(&scratch, n)) {
    PodArray_free(AsPod(&bank));
    PodArray_free(AsPod(&scratch));
    return;
  }
  const float *px = c->positions.x.data, *py = c->positions.y.data, *pz = c->positions.z.data;
  const uint64_t m = Curves_curve_count(c);
  // body(first, n, closed) for every curve of at least three points; the
  // shorter ones keep 0 throughout.
  auto long_curves = [&](auto body) {
    for (uint64_t i = 0; i < m; ++i) {
      uint64_t first = 0, end = 0;
      if (Curves_point_range(c, i, &first, &end) && end - first >= 3) body(first, end - first, Curves_is_closed(c, i) != 0);
    }
  };
  auto unit = [](Vec3 v) { return Vec3_dot(v, v) < 1e-12f ? Vec3{0, 0, 0} : Vec3_normalize(v); };
  long_curves([&](uint64_t first, uint64_t cn, bool closed) {
    for (uint64_t j = 0; j < cn; ++j) {
      if (!closed && (j == 0 || j + 1 == cn)) continue;
      const uint64_t p = first + (j > 0 ? j - 1 : cn - 1), q = first + j, r = first + (j + 1 < cn ? j + 1 : 0);
      const Vec3 d1 = unit(Vec3{px[q] - px[p], py[q] - py[p], pz[q] - pz[p]});
      const Vec3 d2 = unit(Vec3{px[r] - px[q], py[r] - py[q], pz[r] - pz[q]});
      const float cosine = Math_clamp(Vec3_dot(d1, d2), -1.0f, 1.0f);
      const float y = d1.z * d2.x - d1.x * d2.z;
      bank.data[q] = a * Math_clamp(std::atan2(y, cosine) / kPi, -1.0f, 1.0f);
    }
  });
  for (int64_t pass = 0; pass < k; ++pass) {
    long_curves([&](uint64_t first, uint64_t cn, bool closed) {
      for (uint64_t j = 0; j < cn; ++j) {
        const uint64_t q = first + j;
        if (!closed && (j == 0 || j + 1 == cn)) {
          scratch.data[q] = bank.data[q];
          continue;
        }
        const uint64_t p = first + (j > 0 ? j - 1 : cn - 1), r = first + (j + 1 < cn ? j + 1 : 0);
        scratch.data[q] = 0.25f * bank.data[p] + 0.5f * bank.data[q] + 0.25f * bank.data[r];
      }
    });
    const FloatArray t = bank;
    bank = scratch;
    scratch = t;
  }
  for (uint64_t i = 0; i < n; ++i) {
    const float r = Roll_at(c, i);
    c->roll.data[i] = (bank.data[i] - r) * b + r;
  }
  PodArray_free(AsPod(&bank));
  PodArray_free(AsPod(&scratch));
}

}  // namespace brim
