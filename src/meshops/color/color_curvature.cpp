// Discrete curvature per point: the umbrella measure (how unit edge
// directions to the neighbours lean along the normal) or the angle defect
// over the point's third of its faces' area; then optional smoothing and a
// mapping (dead zone, scale, normalisation, bias curve). Concavity and
// convexity keep one side of the signed value, normalised to 0..1.
#include <algorithm>
#include <cmath>

#include "geometry/normals/normals.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/color/color.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
constexpr float kTwoPi = 6.28318530717958647692f;

// Each field that fails its test falls back to a neutral value instead of the nearest bound: 40
// smoothing iterations become 0, not 32. The tests are written so that NaN fails them too. The
// absolute and invert flags pass through untouched.
CurvatureOptions Resolve(const CurvatureOptions& o) {
  CurvatureOptions r = o;
  r.scale = o.scale > 0.0f ? o.scale : 1.0f;
  r.method = o.method == 1 ? 1 : 0;
  r.mapping = (o.mapping >= 0 && o.mapping <= 2) ? o.mapping : 0;
  r.smooth_iterations = (o.smooth_iterations >= 1 && o.smooth_iterations <= 32) ? o.smooth_iterations : 0;
  r.threshold = (o.threshold > 0.0f && std::isfinite(o.threshold)) ? o.threshold : 0.0f;
  r.bias = (o.bias > 0.0f && o.bias < 1.0f && std::isfinite(o.bias)) ? o.bias : 0.5f;
  return r;
}

// Keeps 0 and 1 in place and moves 0.5 to the bias: with a bias of 0.25, 0.5 / ((4 - 2) * 0.5 + 1)
// = 0.25. A bias of 0.5 changes nothing. It expects v in 0..1, where the clamped bias keeps the
// divisor above zero.
inline float Schlick_bias(float v, float bias) {
  const float b = std::clamp(bias, 0.0001f, 0.9999f);
  return v / ((1.0f / b - 2.0f) * (1.0f - v) + 1.0f);
}

Vec3 Point(const Geometry* g, uint32_t i) {
  return {g->positions.x.data[i], g->positions.y.data[i], g->positions.z.data[i]};
}
}  // namespace

// Fans the face into triangles from its first corner. A cross product's length is twice a
// triangle's area, so dividing by 6 gives a third of it: a unit square adds 1/6 twice and returns
// 1/3. Faces with fewer than three corners return 0.
float MeshOps_face_third_area(const Geometry* g, uint32_t f) {
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  const int32_t k = off[f + 1] - off[f];
  if (k < 3) return 0.0f;
  const Vec3 p0 = Point(g, static_cast<uint32_t>(cp[off[f]]));
  float sum = 0.0f;
  for (int32_t i = 2; i < k; ++i) {
    const Vec3 a = Point(g, static_cast<uint32_t>(cp[off[f] + i]));
    const Vec3 b = Point(g, static_cast<uint32_t>(cp[off[f] + i - 1]));
    const Vec3 u{a.x - p0.x, a.y - p0.y, a.z - p0.z}, v{b.x - p0.x, b.y - p0.y, b.z - p0.z};
    const Vec3 c{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    sum += std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z) / 6.0f;
  }
  return sum;
}

// Measures into out, smooths, then maps in place. The old contents of out are released first, and
// a failure hands back an empty array, so callers test the count, as MeshOps_cavity does.
FloatArray* MeshOps_curvature(FloatArray* out, Geometry* g, const CurvatureOptions* options) {
  PodArray_free(AsPod(out));
  const uint64_t n = Geometry_point_count(g);
  if (n == 0 || !options) return out;
  const CurvatureOptions o = Resolve(*options);
  const bool umbrella = o.method != 1;
  const bool absolute = o.absolute != 0;

  VectorArray normals;
  VectorArray_init(&normals);
  // The normal only gives the umbrella measure its sign. The absolute form takes the length of the
  // summed directions, and the angle defect needs no normal, so both skip the copy.
  if (umbrella && !absolute) {
    normals = MeshOps_copy_vertex_normals(g);
    if (normals.count != n) {
      VectorArray_free(&normals);
      return out;
    }
  }
  EdgeTopology* t = Geometry_edge_topology(g);
  // The loops below read the offset entry after the current point, hence n + 1 entries. Neighbour
  // lists are requested only for the umbrella measure.
  if (!t || t->point_edge_offsets.count < n + 1 || t->point_face_offsets.count < n + 1 ||
      (umbrella && !EdgeTopology_vertex_neighbors(t)) || !FloatArray_zeros(out, n)) {
    VectorArray_free(&normals);
    PodArray_free(AsPod(out));
    return out;
  }
  FloatArray third{};
  const uint64_t faces = Geometry_face_count(g);
  if (!umbrella && faces > 0) {
    // Normals are still empty on this path, because they are filled only for the umbrella measure,
    // so there is nothing else to release.
    if (!PodArray_resize(AsPod(&third), faces)) {
      PodArray_free(AsPod(out));
      return out;
    }
    // A face is visited once from each of its points, so its share is worked out here once and
    // looked up later.
    Parallel_for_from(kMeshOpsSerialBelow, 0, faces, 512, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t f = lo; f < hi; ++f) third.data[f] = MeshOps_face_third_area(g, static_cast<uint32_t>(f));
    });
  }
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  float* v = out->data;
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t a = lo; a < hi; ++a) {
      const Vec3 pa = Point(g, static_cast<uint32_t>(a));
      if (umbrella) {
        Vec3 s{0, 0, 0};
        float count = 0.0f;
        for (int32_t k = t->point_neighbor_offsets.data[a]; k < t->point_neighbor_offsets.data[a + 1]; ++k) {
          const uint32_t q = static_cast<uint32_t>(t->point_neighbors.data[k]);
          if (q >= n) continue;
          const Vec3 pq = Point(g, q);
          const Vec3 d{pq.x - pa.x, pq.y - pa.y, pq.z - pa.z};
          const float l2 = d.x * d.x + d.y * d.y + d.z * d.z;
          // Written as a negated test so that NaN lengths are skipped along with coincident
          // points, neither of which has a usable direction. Skipped neighbours stay out of the
          // mean as well.
          if (!(l2 > 1e-20f)) continue;
          const float inv = 1.0f / std::sqrt(l2);
          s = {s.x + d.x * inv, s.y + d.y * inv, s.z + d.z * inv};
          count += 1.0f;
        }
        if (count == 0.0f) {
          v[a] = 0.0f;
        } else if (absolute) {
          v[a] = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z) / count;
        } else {
          // Neighbours leaning along the normal give a positive value, a hollow; a peak gives a
          // negative one. Four neighbours at (±0.6, 0, -0.8) and (0, ±0.6, -0.8) around the normal
          // (0, 0, 1) sum to z = -3.2, so the value is -0.8.
          v[a] = (s.x * normals.x.data[a] + s.y * normals.y.data[a] + s.z * normals.z.data[a]) / count;
        }
        continue;
      }
      float angles = 0.0f, area = 0.0f;
      bool any = false;
      for (int32_t k = t->point_face_offsets.data[a]; k < t->point_face_offsets.data[a + 1]; ++k) {
        const uint32_t f = static_cast<uint32_t>(t->point_faces.data[k]);
        const int32_t b = off[f], e = off[f + 1], size = e - b;
        if (size < 3) continue;
        any = true;
        for (int32_t c = b; c < e; ++c) {
          if (static_cast<uint64_t>(cp[c]) != a) continue;
          // The previous and next corners wrap around the ends of the face's corner range. The
          // break further down means a point listed twice in one face contributes just its first
          // corner angle.
          const Vec3 pp = Point(g, static_cast<uint32_t>(cp[c == b ? e - 1 : c - 1]));
          const Vec3 pn = Point(g, static_cast<uint32_t>(cp[c + 1 == e ? b : c + 1]));
          const Vec3 u{pp.x - pa.x, pp.y - pa.y, pp.z - pa.z}, w{pn.x - pa.x, pn.y - pa.y, pn.z - pa.z};
          const float lu = u.x * u.x + u.y * u.y + u.z * u.z, lw = w.x * w.x + w.y * w.y + w.z * w.z;
          // An edge of no length has no angle to add. The cosine is clamped because rounding can
          // push it slightly past 1, where acos returns NaN.
          if (lu > 1e-20f && lw > 1e-20f)
            angles += std::acos(std::clamp((u.x * w.x + u.y * w.y + u.z * w.z) / std::sqrt(lu * lw), -1.0f, 1.0f));
          break;
        }
        area += third.count ? third.data[f] : MeshOps_face_third_area(g, f);
      }
      // A unit cube's corner has three right angles and a third of three unit faces: (2π - 3π/2) /
      // 1, about 1.571. A point with no proper face, or with almost no area, reads 0 instead of
      // dividing by it.
      v[a] = (any && area > 1e-20f) ? (kTwoPi - angles) / area : 0.0f;
    }
  });
  PodArray_free(AsPod(&third));
  VectorArray_free(&normals);
  // Smoothing comes before the dead zone and the normalisation, so both work on the smoothed
  // values.
  if (o.smooth_iterations > 0 && !MeshOps_smooth_values(out, t, o.smooth_iterations)) {
    PodArray_free(AsPod(out));
    return out;
  }
  v = out->data;  // smoothing hands back the other buffer

  // The largest magnitude left after the dead zone becomes the divisor of mapping 2. When no value
  // leaves the dead zone, the divisor is 1.
  float excess = 0.0f;
  for (uint64_t i = 0; i < n; ++i)
    if (std::fabs(v[i]) > o.threshold) excess = std::max(excess, std::fabs(v[i]) - o.threshold);
  const float norm = excess > 1e-20f ? excess : 1.0f;
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const float c = v[i];
      // The threshold is subtracted, not just tested, so values leave the dead zone without a
      // jump: with a threshold of 0.1, -0.3 becomes -0.2.
      float x = std::fabs(c) <= o.threshold ? 0.0f : (std::fabs(c) - o.threshold) * (c < 0 ? -1.0f : 1.0f);
      x *= o.scale;
      if (absolute) x = std::fabs(x);
      if (o.mapping == 1) {
        x = std::clamp(x, -1.0f, 1.0f);
        if (o.invert) x = -x;
      } else if (o.mapping == 2) {
        // Zero lands on 0.5 before the bias. The norm was taken before scaling, so a scale of 2
        // saturates from half the largest excess onwards.
        x = std::clamp(std::clamp(x / norm, -1.0f, 1.0f) * 0.5f + 0.5f, 0.0f, 1.0f);
        x = Schlick_bias(x, o.bias);
        if (o.invert) x = 1.0f - x;
      } else if (o.invert) {
        x = absolute ? 1.0f - x : -x;
      }
      v[i] = x;
    }
  });
  return out;
}

// The zeros switch absolute, mapping and invert off, so the signed measure comes back unmapped.
// Bias and inversion are applied at the end, after one side has been chosen.
FloatArray* MeshOps_cavity(FloatArray* out, Geometry* g, const CavityOptions* o, int32_t concave) {
  const CurvatureOptions c{o->scale, 0, o->method, 0, o->smooth_iterations, o->threshold, 0.5f, 0};
  MeshOps_curvature(out, g, &c);
  if (out->count == 0) return out;
  float m = 0.0f;
  for (uint64_t i = 0; i < out->count; ++i) {
    // Zero is the first argument of the max, so a NaN value compares false and becomes 0.
    const float x = std::max(0.0f, concave ? out->data[i] : -out->data[i]);
    out->data[i] = x;
    m = std::max(m, x);
  }
  const float bias = (o->bias > 0.0f && o->bias < 1.0f && std::isfinite(o->bias)) ? o->bias : 0.5f;
  // Scaling by 1 / m brings the strongest value to 1: with concave set, 0.4 and -0.2 become 0.4
  // and 0, then 1 and 0. If nothing lies on the chosen side, the scale stays 1.
  const ShadeValuesContext shade{out->data, m > 1e-20f ? 1.0f / m : 1.0f, bias, o->invert ? 1 : 0, out->count};
  Parallel_for_from(kMeshOpsSerialBelow, 0, out->count, 8192,
                    [&](uint32_t, uint64_t lo, uint64_t hi) { MeshOps_shade_values_body(shade, lo, hi); });
  return out;
}

}  // namespace brim
