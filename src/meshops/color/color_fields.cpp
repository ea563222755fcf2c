// One-pass scalar fields over the points: height along a direction, a
// coordinate or distance to a centre, a normal component or alignment, and
// slope. Also the fixed colour mapping the colour-by operations share.
#include <algorithm>
#include <cmath>

#include "geometry/normals/normals.h"
#include "meshops/color/color.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
// The negated test also catches a NaN length, so a zero or invalid direction becomes +Y.
Vec3 Unit_or_up(const float d[3]) {
  const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (!(l > 1e-20f)) return {0.0f, 1.0f, 0.0f};
  return {d[0] / l, d[1] / l, d[2] / l};
}
}  // namespace

// Consumes the field: its storage is released here whether or not it was used. An empty field,
// which is how the field functions report failure, leaves the colours alone. With signed_range
// set, -1..1 goes to 0..1 before the map is applied, so 0 lands at 0.5.
void MeshOps_color_by_field(Geometry* g, FloatArray* field, int32_t signed_range, const IntArray* selection) {
  // Map 5 spreads the clamped values over their own range, so the input
  // range matters only for the clamp.
  const ColorMapOptions o{5, 0, signed_range ? -1.0f : 0.0f, 1.0f, 0.0f, 1.0f, 1};
  if (field->count > 0) MeshOps_colorize_scalars(g, field, &o, selection);
  PodArray_free(AsPod(field));
}

// Projects each position onto the unit direction, giving a signed distance from the origin. An
// empty result means no points or no memory.
FloatArray* MeshOps_height(FloatArray* out, const Geometry* g, const HeightOptions* o) {
  const uint64_t n = Geometry_point_count(g);
  if (n == 0 || !PodArray_resize(AsPod(out), n)) {
    PodArray_free(AsPod(out));
    return out;
  }
  const Vec3 d = Unit_or_up(o->direction);
  const float* px = g->positions.x.data;
  const float* py = g->positions.y.data;
  const float* pz = g->positions.z.data;
  float* v = out->data;
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) v[i] = px[i] * d.x + py[i] * d.y + pz[i] * d.z;
  });
  if (o->normalize) {
    const auto [lo_it, hi_it] = std::minmax_element(v, v + n);
    const float mn = *lo_it, span = *hi_it - *lo_it;
    // A flat mesh has no span, so the factor is 0 and each height becomes 0 instead of dividing by
    // zero. Otherwise heights of 2, 4 and 6 become 0, 0.5 and 1.
    const float s = span > 1e-20f ? 1.0f / span : 0.0f;
    Parallel_for_from(kMeshOpsSerialBelow, 0, n, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) v[i] = std::clamp((v[i] - mn) * s, 0.0f, 1.0f);
    });
  }
  return out;
}

// Mode 1 measures the distance to c, which is not read in other modes. They copy one coordinate,
// with the axis clamped, so 5 reads z.
void MeshOps_position_field(FloatArray* out, const Geometry* g, int32_t mode, int32_t axis, const float c[3]) {
  const uint64_t n = Geometry_point_count(g);
  if (n == 0 || !PodArray_resize(AsPod(out), n)) {
    PodArray_free(AsPod(out));
    return;
  }
  const float* p[3] = {g->positions.x.data, g->positions.y.data, g->positions.z.data};
  const int32_t a = std::clamp(axis, 0, 2);
  for (uint64_t i = 0; i < n; ++i) {
    if (mode == 1) {
      const float dx = p[0][i] - c[0], dy = p[1][i] - c[1], dz = p[2][i] - c[2];
      out->data[i] = std::sqrt(dx * dx + dy * dy + dz * dz);
    } else {
      out->data[i] = p[a][i];
    }
  }
}

// The direction is read and normalised in both modes, so it must point to three floats even when a
// plain component is wanted. Normals are used at the length they are held, which makes mode 1 a
// true cosine only for unit normals; MeshOps_slope_field divides the length out.
void MeshOps_normal_field(FloatArray* out, const Geometry* g, int32_t mode, int32_t axis, const float direction[3]) {
  const uint64_t n = Geometry_point_count(g);
  // Releasing the output first means that missing normals or a failed resize leave it empty
  // instead of holding an earlier field.
  PodArray_free(AsPod(out));
  if (n == 0) return;
  VectorArray normals = MeshOps_copy_vertex_normals(g);
  if (normals.count == n && PodArray_resize(AsPod(out), n)) {
    const float* c[3] = {normals.x.data, normals.y.data, normals.z.data};
    const Vec3 d = Unit_or_up(direction);
    const int32_t a = std::clamp(axis, 0, 2);
    for (uint64_t i = 0; i < n; ++i)
      out->data[i] = mode == 1 ? c[0][i] * d.x + c[1][i] * d.y + c[2][i] * d.z : c[a][i];
  }
  VectorArray_free(&normals);
}

void MeshOps_slope_field(FloatArray* out, const Geometry* g, const float direction[3]) {
  const uint64_t n = Geometry_point_count(g);
  PodArray_free(AsPod(out));
  if (n == 0) return;
  VectorArray normals = MeshOps_copy_vertex_normals(g);
  if (normals.count == n && PodArray_resize(AsPod(out), n)) {
    const Vec3 up = Unit_or_up(direction);
    const float* nx = normals.x.data;
    const float* ny = normals.y.data;
    const float* nz = normals.z.data;
    float* v = out->data;
    Parallel_for_from(kMeshOpsSerialBelow, 0, n, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        const float l2 = nx[i] * nx[i] + ny[i] * ny[i] + nz[i] * nz[i];
        // Dividing by the normal's length gives the cosine to the up direction: 1 when facing up,
        // 0 for a vertical wall, -1 when facing down. A normal of no length reads 0, the same as a
        // wall.
        v[i] = l2 <= 1e-20f ? 0.0f : (nx[i] * up.x + ny[i] * up.y + nz[i] * up.z) / std::sqrt(l2);
      }
    });
  }
  VectorArray_free(&normals);
}

}  // namespace brim
