// Per-point kernels shared by the colour operations: blend modes, falloff
// curves, proximity values, point shells and neighbour smoothing.
#include <algorithm>
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "geometry/shells/geometry_shells.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/color/color.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
inline float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
}  // namespace

// The two branches meet at b = 0.5, where both return a, so a mid-grey blend leaves the base as it
// is. The upper branch takes a square root, so the base must not be negative.
float MeshOps_soft_light(float a, float b) {
  if (b < 0.5f) return (1.0f - 2.0f * b) * a * a + 2.0f * a * b;
  return std::sqrt(a) * (2.0f * b - 1.0f) + 2.0f * a * (1.0f - b);
}

float MeshOps_blend_channel(float a, float b, int32_t mode) {
  switch (mode) {
    case 1: return a * b;
    case 2: return 1.0f - (1.0f - a) * (1.0f - b);
    // Tests the base, while mode 5 has the same two formulas but tests the blend. For a = 0.25 and
    // b = 0.8 this gives 0.4 and mode 5 gives 0.7.
    case 3: return a < 0.5f ? 2.0f * a * b : 1.0f - 2.0f * (1.0f - a) * (1.0f - b);
    case 4: return MeshOps_soft_light(a, b);
    case 5: return b < 0.5f ? 2.0f * a * b : 1.0f - 2.0f * (1.0f - a) * (1.0f - b);
    // A full blend value would divide by zero, so it returns 1 directly, even for a black base.
    // Mode 7 has the matching guard at 0.
    case 6: return b >= 1.0f ? 1.0f : std::min(1.0f, a / (1.0f - b));
    case 7: return b <= 0.0f ? 0.0f : std::min(1.0f, 1.0f - (1.0f - a) / b);
    case 8: return std::min(a, b);
    case 9: return std::max(a, b);
    default: return b;
  }
}

Vec3 MeshOps_blend_mode(Vec3 base, Vec3 blend, int32_t mode) {
  return {MeshOps_blend_channel(base.x, blend.x, mode), MeshOps_blend_channel(base.y, blend.y, mode),
          MeshOps_blend_channel(base.z, blend.z, mode)};
}

// Opacity is limited to 0..1 and moves from the base to the blended colour: a base of 0.2 and a
// blend result of 0.6 at opacity 0.25 give 0.3. The result itself is not clamped.
Vec3 MeshOps_blend_color(Vec3 base, Vec3 blend, int32_t mode, float opacity) {
  const Vec3 m = MeshOps_blend_mode(base, blend, mode);
  const float o = Clamp01(opacity);
  return {base.x + (m.x - base.x) * o, base.y + (m.y - base.y) * o, base.z + (m.z - base.z) * o};
}

// Each curve falls from 1 at x = 0 to 0 at x = 1, and x is clamped to that range first. A NaN
// input returns 0, so it counts as out of reach.
float MeshOps_falloff(float x, int32_t type, float contrast) {
  if (std::isnan(x)) return 0.0f;
  const float c = Clamp01(x);
  constexpr float kPi = 3.14159265358979323846f;
  float v;
  switch (type) {
    case 1: v = std::cos(c * kPi * 0.5f); break;
    case 2: {
      const float tail = std::exp(-4.0f);
      // The bare bell still holds about 0.018 at c = 1. Subtracting that tail and rescaling makes
      // it end exactly at 0 while keeping 1 at the centre.
      v = (std::exp(-4.0f * c * c) - tail) / (1.0f - tail);
      break;
    }
    case 3: v = std::sqrt(std::max(1.0f - c * c, 0.0f)); break;
    case 4: {
      const float r = 1.0f - c;
      v = r * r * r * r;
      break;
    }
    default: v = 1.0f - c; break;
  }
  if (std::isnan(v)) return 0.0f;
  v = Clamp01(v);
  const float k = std::isnan(contrast) ? 0.5f : Clamp01(contrast);
  // Contrast 0.5 gives power 1 and leaves the curve alone; 0 gives power 4 and 1 gives power 0.25.
  // A value of 0.5 becomes 0.0625 at contrast 0 and about 0.84 at contrast 1.
  const float power = std::exp2((0.5f - k) * 4.0f);
  if (std::fabs(power - 1.0f) <= 1e-6f) return v;
  const float r = std::pow(v, power);
  return std::isnan(r) ? 0.0f : r;
}

// Seeds are 1 whatever their distance or label. A point labelled -1 gets 0, and without a distance
// array the labelled points count as lying at distance 0.
void MeshOps_proximity_body(const ProximityBodyContext& c, uint64_t lo, uint64_t hi) {
  for (uint64_t i = lo; i < hi; ++i) {
    if (c.seed_mask && c.seed_mask[i]) {
      c.out[i] = 1.0f;
      continue;
    }
    float v = 0.0f;
    const float d = c.distances ? c.distances[i] : 0.0f;
    // A negative or NaN distance is as good as none.
    if (c.labels[i] != -1 && std::isfinite(d) && d >= 0.0f) {
      // A radius near zero cannot be divided by, so just the points at distance 0 keep the full
      // value.
      v = c.radius <= 1e-12f ? (d <= 0.0f ? 1.0f : 0.0f) : MeshOps_falloff(d / c.radius, c.type, c.contrast);
      // The threshold cuts without rescaling: at 0.3, a value of 0.3 becomes 0 while 0.31 stays
      // 0.31.
      if (!std::isfinite(v) || v <= c.threshold) v = 0.0f;
    }
    c.out[i] = v;
  }
}

void MeshOps_shade_values_body(const ShadeValuesContext& c, uint64_t lo, uint64_t hi) {
  if (hi > c.count) hi = c.count;
  const bool curve = c.contrast != 0.5f;
  const float k = std::clamp(c.contrast, 0.0001f, 0.9999f);
  const float a = 1.0f / k - 2.0f;
  for (uint64_t i = lo; i < hi; ++i) {
    float v = Clamp01(c.values[i] * c.scale);
    if (curve) v = v / (a * (1.0f - v) + 1.0f);
    c.values[i] = c.invert ? 1.0f - v : v;
  }
}

// Fills the caller's n entries with the shell of each point's first face, or -1 for points that no
// face uses. On a return of 0 the output has not been written.
int32_t MeshOps_vertex_shell_ids(Geometry* g, int32_t* out, uint64_t n) {
  if (!g || !out || n == 0) return 0;
  if (Geometry_shell_range(g).count == 0) return 0;
  IntArray face_shell = Geometry_face_shells(g);
  if (face_shell.count == 0) {
    PodArray_free(AsPod(&face_shell));
    return 0;
  }
  std::fill(out, out + n, -1);
  // Faces in order: a point's first face is the first one that reaches it.
  const uint64_t faces = Geometry_face_count(g);
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  for (uint64_t f = 0; f < faces && f < face_shell.count; ++f) {
    for (int32_t k = off[f]; k < off[f + 1]; ++k) {
      const uint32_t p = static_cast<uint32_t>(cp[k]);
      if (p < n && out[p] == -1) out[p] = face_shell.data[f];
    }
  }
  PodArray_free(AsPod(&face_shell));
  return 1;
}

// Replaces each value by the plain mean of itself and its neighbours, once per pass: a 4 between
// two 1s becomes 2. Having nothing to do counts as success, and a return of 0 leaves the values as
// they were.
int32_t MeshOps_smooth_values(FloatArray* values, EdgeTopology* t, int32_t passes) {
  if (!values || values->count == 0 || !t || passes <= 0) return 1;
  if (!EdgeTopology_vertex_neighbors(t)) return 0;
  const uint64_t n = values->count;
  FloatArray scratch{};
  if (!PodArray_resize(AsPod(&scratch), n)) return 0;
  // The offsets hold one entry more than the points they list. Points past that end are averaged
  // with nobody and keep their value.
  const uint64_t listed = t->point_neighbor_offsets.count > 0 ? t->point_neighbor_offsets.count - 1 : 0;
  const int32_t* off = t->point_neighbor_offsets.data;
  const int32_t* nb = t->point_neighbors.data;
  for (int32_t pass = 0; pass < passes; ++pass) {
    // Reading one buffer and writing the other lets each point see its neighbours from the
    // previous pass, so the result does not depend on how the range is split between workers.
    const float* v = values->data;
    float* w = scratch.data;
    Parallel_for_from(kMeshOpsSerialBelow, 0, n, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        float sum = v[i];
        float count = 1.0f;
        if (i < listed) {
          for (int32_t k = off[i]; k < off[i + 1]; ++k) {
            const uint32_t j = static_cast<uint32_t>(nb[k]);
            if (j < n) {
              sum += v[j];
              count += 1.0f;
            }
          }
        }
        w[i] = sum / count;
      }
    });
    // Pointer and capacity move together so that each array still describes the storage it owns.
    // After an odd number of passes the values live in the scratch buffer and the first one is
    // freed, so callers must fetch the data pointer again.
    std::swap(values->data, scratch.data);
    std::swap(values->capacity, scratch.capacity);
  }
  PodArray_free(AsPod(&scratch));
  return 1;
}

}  // namespace brim
