// Curve noise (detail limited by the point spacing, displacement along the
// curve removed) and offset along the carried frame normals.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "curves/builders/curve_builders.h"
#include "curves/deformers/curve_deformers.h"
#include "curves/frames/curve_frames.h"
#include "meshops/noise/noise.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// The smallest period the points can carry, in mean spacings.
constexpr float kSpacingsPerPeriod = 6.0f;

// Frequency and octaves come as arguments because the caller has already limited them; the values
// in the options are not read here.
void Noise_pass(Curves* c, const CurvesNoiseOptions* o, float frequency, int32_t octaves) {
  Noise_apply_curves(c, o->kind, o->seed, frequency, o->amplitude, octaves, o->warp, o->drop_axis, o->scale[0],
                     o->scale[1], o->scale[2], o->limit, o->softness, o->shaping_mode, o->weights, o->sizes, nullptr);
}

// The smallest scale gives the shortest noise period, which is what the point spacing must carry.
// A dropped axis does not count, and a scale of 0 on a kept one returns 0, which turns the octave
// limit off in the caller.
float Smallest_axis_scale(const CurvesNoiseOptions* o) {
  float m = FLT_MAX;
  for (int axis = 0; axis < 3; ++axis) {
    const bool dropped = (o->drop_axis == 1 && axis == 2) || (o->drop_axis == 2 && axis == 1) ||
                         (o->drop_axis == 3 && axis == 0);
    if (!dropped) m = std::fmin(m, std::fabs(o->scale[axis]));
  }
  return m;
}

// Takes away the part of each displacement that runs along the curve's
// direction at the point, measured on the positions before the noise.
void Remove_tangential(Curves* c, const VectorArray& in) {
  const uint64_t m = Curves_curve_count(c);
  // Tasks share the input read-only and write only the points of their own curves, so they need no
  // lock.
  Parallel_for(0, m, 64, [&](uint32_t, uint64_t lo, uint64_t hi) {
    const float *ix = in.x.data, *iy = in.y.data, *iz = in.z.data;
    float *px = c->positions.x.data, *py = c->positions.y.data, *pz = c->positions.z.data;
    for (uint64_t i = lo; i < hi; ++i) {
      uint64_t first = 0, end = 0;
      if (!Curves_point_range(c, i, &first, &end) || first == end) continue;
      const uint64_t n = end - first;
      // In a closed curve of two points both neighbours would be the same point and the direction
      // zero, so it is handled as open.
      const bool cyclic = Curves_is_closed(c, i) && n > 2;
      for (uint64_t k = 0; k < n; ++k) {
        // Inner points take the direction from previous to next neighbour; an open end stands in
        // for its missing neighbour and uses its single segment.
        const uint64_t prev = first + (k > 0 ? k - 1 : (cyclic ? n - 1 : 0));
        const uint64_t next = first + (k + 1 < n ? k + 1 : (cyclic ? 0 : n - 1));
        const Vec3 d{ix[next] - ix[prev], iy[next] - iy[prev], iz[next] - iz[prev]};
        const float dd = Vec3_dot(d, d);
        // Coincident neighbours give no direction, so the point keeps its whole displacement. The
        // negated test also catches NaN.
        if (!(dd > 1e-20f)) continue;
        const uint64_t j = first + k;
        const Vec3 disp{px[j] - ix[j], py[j] - iy[j], pz[j] - iz[j]};
        // Dividing by the squared length projects without normalising d: a displacement (1, 2, 0)
        // with d = (2, 0, 0) gives f = 2 / 4 = 0.5, so (1, 0, 0) is removed and (0, 2, 0) stays.
        const float f = Vec3_dot(disp, d) / dd;
        px[j] -= f * d.x;
        py[j] -= f * d.y;
        pz[j] -= f * d.z;
      }
    }
  });
}

}  // namespace

float Curves_mean_segment_length(const Curves* c) {
  const uint64_t m = Curves_curve_count(c);
  double sum = 0.0;
  uint64_t segments = 0;
  for (uint64_t i = 0; i < m; ++i) {
    uint64_t first = 0, end = 0;
    if (!Curves_point_range(c, i, &first, &end) || end - first < 2) continue;
    const float *x = c->positions.x.data, *y = c->positions.y.data, *z = c->positions.z.data;
    auto length = [&](uint64_t p, uint64_t q) {
      return static_cast<double>(Vec3_length(Vec3{x[q] - x[p], y[q] - y[p], z[q] - z[p]}));
    };
    for (uint64_t k = first + 1; k < end; ++k) sum += length(k - 1, k);
    segments += end - first - 1;
    // A closed unit square adds its fourth side here, giving 4 / 4 = 1. With two points the
    // closing segment would count the same stretch twice.
    if (Curves_is_closed(c, i) && end - first > 2) {
      sum += length(end - 1, first);
      ++segments;
    }
  }
  return segments ? static_cast<float>(sum / static_cast<double>(segments)) : 0.0f;
}

void Curves_noise(Curves* c, int32_t kind, int32_t seed, float frequency, float amplitude, int32_t octaves,
                  float warp) {
  if (!c) return;
  // The values follow the field order of CurvesNoiseOptions, so a field added or moved there must
  // be matched here.
  const CurvesNoiseOptions o{kind, seed, frequency, amplitude, octaves, warp, 0, 1, {1.0f, 1.0f, 1.0f},
                             0.0f, 0.0f, 0,    1,         nullptr,   nullptr};
  Curves_noise_apply(c, &o);
}

void Curves_noise_apply(Curves* c, const CurvesNoiseOptions* o) {
  // The negated comparison also turns away a NaN amplitude.
  if (!c || !o || Curves_curve_count(c) == 0 || Curves_point_count(c) == 0 || !(std::fabs(o->amplitude) > 1e-12f))
    return;
  PointIdWeld weld{};
  // From here on, each way out must apply and free the weld.
  PointIdWeld_begin(&weld, c);
  const float p_min = kSpacingsPerPeriod * Curves_mean_segment_length(c);
  int32_t octaves = o->octaves > 1 ? o->octaves : 1;
  float frequency = o->frequency > 0.0f ? o->frequency : 0.0f;
  const float m = Smallest_axis_scale(o);
  float blend = 0.0f;
  if (o->octave_limit && frequency > 0.0f && p_min > 0.0f && m > 0.0f) {
    float period = m / frequency;
    // A base period too short for the points is stretched to the shortest one they carry. With a
    // mean spacing of 0.5, p_min is 3; frequency 1 at scale 1 has period 1, so the frequency drops
    // to 1/3 and one octave remains.
    if (p_min > period) {
      frequency = (period / p_min) * frequency;
      period = p_min;
    }
    // Counts the octaves whose period, halved each time, stays at or above p_min. Period 15 over
    // p_min 3 gives log2(5) + 1 = 3.32, so a request for 5 octaves becomes 3 with a blend of 0.32,
    // while a request for 2 is left alone.
    const float levels = std::log2(period / p_min) + 1.0f;
    if (static_cast<float>(octaves) > levels) {
      octaves = std::max(1, static_cast<int32_t>(std::floor(levels)));
      blend = std::fmin(std::fmax(levels - static_cast<float>(octaves), 0.0f), 1.0f);
    }
  }
  VectorArray input, more;
  VectorArray_init(&input);
  VectorArray_init(&more);
  const bool keep_input = o->tangent_free == 1 || blend > 0.0f;
  if (keep_input && !VectorArray_copy(&c->positions, &input)) {
    PointIdWeld_apply(&weld);
    PointIdWeld_free(&weld);
    return;
  }
  if (blend > 0.0f) {
    // The copy has to be taken before the first pass moves the points, since both passes must
    // start from the same positions.
    if (VectorArray_copy(&c->positions, &more)) {
      Noise_pass(c, o, frequency, octaves);
      Curves deeper;
      Curves_init(&deeper);
      // The temporary set borrows the arrays of `more` for the deeper pass. They are taken back
      // afterwards and its positions reset, so that Curves_free does not release arrays still
      // needed for the blend and freed at the end.
      deeper.positions = more;
      Noise_pass(&deeper, o, frequency, octaves + 1);
      more = deeper.positions;
      VectorArray_init(&deeper.positions);
      Curves_free(&deeper);
      float *px = c->positions.x.data, *py = c->positions.y.data, *pz = c->positions.z.data;
      const uint64_t n = Curves_point_count(c);
      // Mixing in the extra octave by its fraction lets detail fade in as the spacing changes,
      // instead of jumping at whole octave counts.
      for (uint64_t i = 0; i < n; ++i) {
        px[i] = px[i] + (more.x.data[i] - px[i]) * blend;
        py[i] = py[i] + (more.y.data[i] - py[i]) * blend;
        pz[i] = pz[i] + (more.z.data[i] - pz[i]) * blend;
      }
    }
  } else {
    Noise_pass(c, o, frequency, octaves);
  }
  // Runs before the weld is applied: curves meeting at a shared point each remove their own
  // direction, which can pull its copies apart until the weld joins them again.
  if (o->tangent_free == 1) Remove_tangential(c, input);
  PointIdWeld_apply(&weld);
  PointIdWeld_free(&weld);
  VectorArray_free(&input);
  VectorArray_free(&more);
}

void Curves_offset(Curves* c, float distance, Vec3 up) {
  // Written as a negated comparison so that a NaN distance also leaves the set untouched.
  if (!c || Curves_point_count(c) == 0 || !(std::fabs(distance) >= 1e-9f)) return;
  PointIdWeld weld{};
  PointIdWeld_begin(&weld, c);
  if (Curves_ensure_point_arrays(c)) {
    const uint64_t m = Curves_curve_count(c);
    float *px = c->positions.x.data, *py = c->positions.y.data, *pz = c->positions.z.data;
    for (uint64_t i = 0; i < m; ++i) {
      uint64_t first = 0, end = 0;
      if (!Curves_point_range(c, i, &first, &end)) continue;
      CurveFrames f;
      CurveFrames_init(&f);
      // The frames are complete before any point of this curve moves, so the normals belong to the
      // original shape and not to a half-shifted one.
      Curves_curve_frames(c, i, up, 1, &f);
      // One-point curves get no frame and stay where they are.
      if (VectorArray_length(&f.normals) == end - first) {
        for (uint64_t k = 0; k < end - first; ++k) {
          px[first + k] += f.normals.x.data[k] * distance;
          py[first + k] += f.normals.y.data[k] * distance;
          pz[first + k] += f.normals.z.data[k] * distance;
        }
      }
      CurveFrames_free(&f);
    }
  }
  PointIdWeld_apply(&weld);
  PointIdWeld_free(&weld);
}

}  // namespace brim
