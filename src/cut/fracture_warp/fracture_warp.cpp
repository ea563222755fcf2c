// Setup, measurement, evaluation and inversion of the fracture noise warp.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cut/fracture_warp/fracture_warp.h"
#include "runtime/math/math.h"

namespace brim {

namespace {
constexpr uint64_t kSeedSalt = 0x7f4a7c159e3779b9ull;
constexpr uint64_t kMeasureSeed = 0x5eed1ab5c0ffee11ull;
constexpr int kMeasureSamples = 3072;
constexpr double kMeasureSpan = 6.0;
constexpr double kOffsetSpan = 1000.0;
constexpr double kLacunarity = 2.13;
constexpr float kRidgeFirst = 0.45f;
constexpr float kGainRidge = 0.18f;
constexpr float kGainBase = 0.5f;
constexpr double kTargetNorm = 0.72;
constexpr double kDetailShare = 0.8;
constexpr double kRidgeFold = 1.7;
constexpr double kStretchSqueeze = 5.0;
constexpr int kNewtonSteps = 6;
constexpr double kNewtonTolerance = 1e-11;
constexpr double kMetricTolerance = 1e-9;

inline uint32_t word(uint64_t x) { return static_cast<uint32_t>(SplitMix64_mix(x) >> 32); }
inline double unit(uint64_t x) { return Fracture_unit_from_bits(SplitMix64_mix(x)); }

void identity(double m[9]) {
  for (int i = 0; i < 9; ++i) m[i] = (i % 4 == 0) ? 1.0 : 0.0;
}
}  // namespace

// Builds the octaves with relative amplitudes first, measures how strongly the first octave and
// the others deform space, then rescales both groups to the wanted norm. The axis is used as given
// and must have unit length for the stretch to come out right.
void FractureNoiseWarp_setup(FractureNoiseWarp* w, float amplitude, double feature_size, float detail, float ridge,
                             const float axis[3], float axis_stretch, uint64_t seed, const double* shared) {
  // Set again on the last line, so an early return leaves the warp switched off.
  w->active = 0;
  // Detail is rounded to quarters: 0.5 gives floor(2.5) + 1 = 3 octaves, 0 gives one.
  int octaves = static_cast<int>(std::floor(detail * 4.0f + 0.5f)) + 1;
  octaves = std::clamp(octaves, 1, kFractureMaxOctaves);
  w->octave_count = octaves;
  w->feature_size = feature_size;
  const float r = std::clamp(ridge, 0.0f, 1.0f);
  w->frequency[0] = 1.0 / feature_size;
  w->amplitude[0] = 1.0;
  w->ridge[0] = r * kRidgeFirst;
  for (int i = 1; i < kFractureMaxOctaves; ++i) {
    w->frequency[i] = kLacunarity * w->frequency[i - 1];
    w->amplitude[i] = (ridge * kGainRidge + kGainBase) * w->amplitude[i - 1];
    w->ridge[i] = r;
  }
  const uint64_t g = kHashK2;
  uint64_t s = seed ^ kSeedSalt;
  // Seeds are drawn for the silent octaves too, with four draws per octave and axis, so changing
  // the detail does not reshuffle the lower octaves.
  for (int i = 0; i < kFractureMaxOctaves; ++i)
    for (int j = 0; j < 3; ++j) {
      w->seed[i][j] = word(s + g);
      w->offset[i][j][0] = unit(s + 2 * g) * kOffsetSpan;
      w->offset[i][j][1] = unit(s + 3 * g) * kOffsetSpan;
      w->offset[i][j][2] = unit(s + 4 * g) * kOffsetSpan;
      s += 4 * g;
    }
  w->isotropic = axis_stretch <= 0.0f;
  // The matrix I + k a a^T shrinks the coordinate along the axis. A stretch of 1 gives k = 1/6 -
  // 1, so that coordinate is scaled to 1/6 and the noise features become six times as long along
  // the axis.
  const double k = 1.0 / (std::max(axis_stretch, 0.0f) * kStretchSqueeze + 1.0) - 1.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) w->axis_matrix[3 * i + j] = (i == j ? 1.0 : 0.0) + k * axis[i] * axis[j];
  w->smallest_wavelength = 1.0 / w->frequency[octaves - 1];
  // Octaves past the count stay silent.
  for (int i = octaves; i < kFractureMaxOctaves; ++i) w->amplitude[i] = 0;

  // The negated comparisons also reject NaN.
  if (!(amplitude > 0) || !std::isfinite(feature_size) || !(feature_size > 0)) return;
  const double F = amplitude * kTargetNorm;
  double E = std::clamp(detail, 0.0f, 1.0f) * kDetailShare;
  double kept[kFractureMaxOctaves];
  std::memcpy(kept, w->amplitude, sizeof kept);
  double n1, n2;
  if (shared) {
    // Frequencies go as 1 / feature_size, and so does the Jacobian norm. Shared values are
    // therefore norms for feature size 1, the same form in which first_norm and other_norm are
    // stored below.
    n1 = shared[0] / feature_size;
    n2 = shared[1] / feature_size;
  } else {
    // Measures the first octave alone, then the others alone; kept holds the amplitudes that both
    // passes overwrite.
    for (int i = 1; i < octaves; ++i) w->amplitude[i] = 0;
    n1 = FractureNoiseWarp_measure(w);
    n2 = 0;
    if (octaves >= 2) {
      w->amplitude[0] = 0;
      for (int i = 1; i < octaves; ++i) w->amplitude[i] = kept[i];
      n2 = FractureNoiseWarp_measure(w);
    }
  }
  w->first_norm = n1 * feature_size;
  w->other_norm = n2 * feature_size;
  if (!(n1 > 0)) return;
  // With no usable finer octaves, the first one takes the whole budget.
  if (octaves == 1 || !(n2 > 0)) E = 0;
  // For amplitude 0.5 and detail 0.5, F is 0.36 and E is 0.4, so the first octave gets norm 0.216
  // and the rest 0.144. The norm of the sum is at most the sum of the norms, so the total stays
  // within F at the sampled points, up to rounding.
  w->amplitude[0] = (1 - E) * F / n1 * kept[0];
  for (int i = 1; i < octaves; ++i) w->amplitude[i] = (E > 0 ? E * F / n2 : 0.0) * kept[i];
  w->active = 1;
}

// The samples come from a fixed seed, so the same record gives the same norm. They span six
// wavelengths of the first octave in each direction.
double FractureNoiseWarp_measure(const FractureNoiseWarp* w) {
  const double f0 = w->frequency[0] > 0 ? w->frequency[0] : 1.0;
  const uint64_t g = kHashK2;
  uint64_t s = kMeasureSeed;
  double best = 0;
  for (int n = 0; n < kMeasureSamples; ++n) {
    const double scale = kMeasureSpan / f0;
    const double x = unit(s + 3 * g) * scale, y = unit(s + 2 * g) * scale, z = unit(s + g) * scale;
    s += 3 * g;
    double d[3], j[9];
    FractureNoiseWarp_eval(d, w, x, y, z, j);
    double sum = 0;
    for (double e : j) sum += e * e;
    // Squares are compared and a single root is taken at the end.
    best = std::max(best, sum);
  }
  return std::sqrt(best);
}

// Does not look at the active flag: setup measures through this function while the record is still
// inactive, so other callers test the flag themselves. Each output component sums its own noise
// field with its own seed and offset.
void FractureNoiseWarp_eval(double out[3], const FractureNoiseWarp* w, double x, double y, double z,
                            double jacobian[9]) {
  double q[3] = {x, y, z};
  if (!w->isotropic) {
    const double* a = w->axis_matrix;
    q[0] = a[0] * x + a[1] * y + a[2] * z;
    q[1] = a[3] * x + a[4] * y + a[5] * z;
    q[2] = a[6] * x + a[7] * y + a[8] * z;
  }
  out[0] = out[1] = out[2] = 0;
  double j[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  const int octaves = std::clamp(w->octave_count, 1, kFractureMaxOctaves);
  for (int i = 0; i < octaves; ++i) {
    const double amp = w->amplitude[i];
    if (amp == 0) continue;
    const double f = w->frequency[i];
    const double r = w->ridge[i];
    for (int axis = 0; axis < 3; ++axis) {
      const double* o = w->offset[i][axis];
      float grad[3];
      const double h = FractureNoise_gradient(f * q[0] + o[0], f * q[1] + o[1], f * q[2] + o[2], w->seed[i][axis],
                                              jacobian ? grad : nullptr);
      // Folds the noise into a sawtooth between -0.5 and 0.5, whose absolute value forms creases.
      // For h = 0.5, 0.85 becomes t = -0.15, and at full ridge the value is (0.15 - 0.25) * 2 =
      // -0.2.
      const double t = kRidgeFold * h - std::floor(kRidgeFold * h + 0.5);
      const double value = r <= 0 ? h : (std::fabs(t) - 0.25) * 2 * r + (1 - r) * h;
      out[axis] += amp * value;
      if (jacobian) {
        // Derivative of the value above with respect to h. The sign of t selects the side of the
        // crease.
        const double factor = r <= 0 ? 1.0 : (t >= 0 ? 1.0 : -1.0) * 2 * kRidgeFold * r + (1 - r);
        for (int c = 0; c < 3; ++c) j[3 * axis + c] += amp * f * factor * grad[c];
      }
    }
  }
  if (!jacobian) return;
  if (w->isotropic) {
    std::memcpy(jacobian, j, sizeof j);
    return;
  }
  const double* a = w->axis_matrix;
  // The noise was sampled at q = A p, so the chain rule multiplies by A on the right.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      jacobian[3 * r + c] = j[3 * r] * a[c] + j[3 * r + 1] * a[3 + c] + j[3 * r + 2] * a[6 + c];
}

// Solves x + D(x) = y after removing the metric. It returns the last estimate even when the steps
// run out before the tolerance is met, and nothing reports that.
void FractureNoiseWarp_unwarp(double out[3], const FractureNoiseWarp* w, const double yin[3]) {
  double y[3] = {yin[0], yin[1], yin[2]};
  if (!w->metric_identity) {
    const double* m = w->metric_inverse;
    const double a = yin[0], b = yin[1], c = yin[2];
    y[0] = m[0] * a + m[1] * b + m[2] * c;
    y[1] = m[3] * a + m[4] * b + m[5] * c;
    y[2] = m[6] * a + m[7] * b + m[8] * c;
  }
  if (!w->active) {
    std::memcpy(out, y, sizeof y);
    return;
  }
  double d[3], j[9];
  FractureNoiseWarp_eval(d, w, y[0], y[1], y[2], nullptr);
  double x[3] = {y[0] - d[0], y[1] - d[1], y[2] - d[2]};
  // Compared with a squared residual, so the accepted error is about 3e-6 of the shortest
  // wavelength.
  const double tol = w->smallest_wavelength * w->smallest_wavelength * kNewtonTolerance;
  for (int step = 0; step < kNewtonSteps; ++step) {
    FractureNoiseWarp_eval(d, w, x[0], x[1], x[2], j);
    const double r[3] = {x[0] + d[0] - y[0], x[1] + d[1] - y[1], x[2] + d[2] - y[2]};
    if (r[0] * r[0] + r[1] * r[1] + r[2] * r[2] <= tol) break;
    // Adds the identity on entries 0, 4 and 8, which turns the Jacobian of D into that of x +
    // D(x).
    for (int k = 0; k < 3; ++k) j[4 * k] += 1.0;
    double inv[9];
    if (Mat3_invert(j, inv)) {
      for (int k = 0; k < 3; ++k) x[k] -= inv[3 * k] * r[0] + inv[3 * k + 1] * r[1] + inv[3 * k + 2] * r[2];
    } else {
      // For a singular matrix this takes the plain fixed-point step x = y - D(x).
      for (int k = 0; k < 3; ++k) x[k] -= r[k];
    }
  }
  std::memcpy(out, x, sizeof x);
}

void FractureMetric_setup(FractureNoiseWarp* w, const float scale[3], const float axis[3], float factor) {
  const double e = static_cast<double>(factor) - 1.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      w->metric[3 * i + j] = ((i == j ? 1.0 : 0.0) + e * axis[i] * axis[j]) * static_cast<double>(scale[j]);
  if (std::fabs(e) <= kMetricTolerance && scale[0] == 1.0f && scale[1] == 1.0f && scale[2] == 1.0f) {
    identity(w->metric);
    identity(w->metric_inverse);
    w->metric_identity = 1;
    return;
  }
  w->metric_identity = 0;
  // A zero scale component, for example, has no inverse. Both matrices then become the identity,
  // so that warping and unwarping still agree.
  if (!Mat3_invert(w->metric, w->metric_inverse)) {
    identity(w->metric);
    identity(w->metric_inverse);
    w->metric_identity = 1;
  }
}

}  // namespace brim
