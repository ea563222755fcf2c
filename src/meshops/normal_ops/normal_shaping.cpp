// Bending normals towards a target: the normal turned by a rotation, one
// direction, away from a centre, or away from an axis.
#include <cmath>

#include "geometry/measure/geometry_measure.h"
#include "meshops/normal_ops/normal_ops_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Blends each point normal towards a target direction by a strength and scales the result back to
// unit length. The four public calls differ only in the shape record they hand to
// Normals_shape_body, which works out whatever is the same for all points first (rotation matrix,
// planar direction, axis) and then runs one parallel loop. The selection is not seen by that loop:
// it rewrites normals across the whole mesh, and the wrapper puts the unlisted ones back.
constexpr float kDegrees = 0.017453292f;

// The comparisons are written so that a NaN fails the first one and becomes 0.
float Clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// v / |v|, or zero when |v|^2 is below `floor`.
Vec3 Unit_or_zero(Vec3 v, float floor) {
  const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
  if (l2 < floor) return Vec3{0.0f, 0.0f, 0.0f};
  const float inv = 1.0f / std::sqrt(l2);
  return Vec3{v.x * inv, v.y * inv, v.z * inv};
}

Vec3 Bounds_centre(const Geometry* g) {
  const Bounds b = Geometry_bounds(g);
  return Vec3{(b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f, (b.min.z + b.max.z) * 0.5f};
}

}  // namespace

void Normals_shape_body(Geometry* g, const NormalShape& shape, float strength) {
  const uint64_t n = VectorArray_length(&g->positions);
  // The loop indexes normals by point number, so they must be usable before any pointer is taken.
  if (!Normals_usable(g) || n == 0) return;
  const float s = Clamp01(strength);
  // Rows of Ry(y) Rx(x) Rz(z).
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Rz acts on the normal first, then Rx, then Ry. With angles (0, 0, 90) the rows become
  // (0,-1,0), (1,0,0), (0,0,1), so a normal along +X turns to +Y.
  if (shape.kind == kNormalShapeRotate) {
    const float ax = shape.vector.x * kDegrees, ay = shape.vector.y * kDegrees, az = shape.vector.z * kDegrees;
    const float sx = std::sin(ax), cx = std::cos(ax);
    const float sy = std::sin(ay), cy = std::cos(ay);
    const float sz = std::sin(az), cz = std::cos(az);
    const float rows[9] = {sy * sx * sz + cy * cz, sy * sx * cz - cy * sz, sy * cx,
                           cx * sz,                cx * cz,                -sx,
                           cy * sx * sz - sy * cz, cy * sx * cz + sy * sz, cy * cx};
    for (int k = 0; k < 9; ++k) m[k] = rows[k];
  }
  Vec3 planar{0.0f, 1.0f, 0.0f};
  if (shape.kind == kNormalShapePlanar) {
    const Vec3 d = shape.vector;
    // A direction too short to normalise leaves the +Y default in place; the cylinder axis below
    // follows the same rule.
    if (d.x * d.x + d.y * d.y + d.z * d.z > 1e-20f) planar = Unit_or_zero(d, 0.0f);
  }
  Vec3 axis{0.0f, 1.0f, 0.0f};
  if (shape.kind == kNormalShapeCylindrical) {
    const Vec3 a = shape.vector;
    if (a.x * a.x + a.y * a.y + a.z * a.z > 1e-20f) axis = Unit_or_zero(a, 0.0f);
  }
  const Vec3 c = shape.centre;
  const float* px = g->positions.x.data;
  const float* py = g->positions.y.data;
  const float* pz = g->positions.z.data;
  float* nx = g->normals.x.data;
  float* ny = g->normals.y.data;
  float* nz = g->normals.z.data;
  const int32_t kind = shape.kind;
  // Each step reads and writes only its own point's normal, so the split into ranges cannot change
  // the result.
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, kNormalOpsGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const Vec3 old{nx[i], ny[i], nz[i]};
      Vec3 t;
      if (kind == kNormalShapeRotate) {
        t = Vec3{m[0] * old.x + m[1] * old.y + m[2] * old.z, m[3] * old.x + m[4] * old.y + m[5] * old.z,
                 m[6] * old.x + m[7] * old.y + m[8] * old.z};
        // A zero normal has no direction to rotate, so it stays as it is.
        t = t.x * t.x + t.y * t.y + t.z * t.z <= 1e-20f ? old : Unit_or_zero(t, 0.0f);
      } else if (kind == kNormalShapePlanar) {
        t = planar;
      } else {
        Vec3 d{px[i] - c.x, py[i] - c.y, pz[i] - c.z};
        if (kind == kNormalShapeCylindrical) {
          const float along = d.x * axis.x + d.y * axis.y + d.z * axis.z;
          // Dropping the part along the axis leaves the radial direction. With a +Y axis, d =
          // (3,5,4) becomes (3,0,4) and the target is (0.6,0,0.8).
          d = Vec3{d.x - axis.x * along, d.y - axis.y * along, d.z - axis.z * along};
        }
        // A point on the centre or axis has no outward direction and keeps its normal.
        if (d.x * d.x + d.y * d.y + d.z * d.z <= 1e-20f) continue;
        t = Unit_or_zero(d, 1e-12f);
      }
      // This is a straight-line blend, not an even turn: a strength of 0.25 towards a
      // perpendicular target turns the normal about 18 degrees, not 22.5.
      const Vec3 v{old.x + (t.x - old.x) * s, old.y + (t.y - old.y) * s, old.z + (t.z - old.z) * s};
      const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
      // Opposite directions cancel at strength 0.5; the old normal is kept rather than dividing by
      // zero.
      if (l2 <= 1e-20f) continue;
      const float inv = 1.0f / std::sqrt(l2);
      nx[i] = v.x * inv;
      ny[i] = v.y * inv;
      nz[i] = v.z * inv;
    }
  });
}

void Normals_orient(Geometry* g, Vec3 angles_degrees, float strength, const IntArray* selection) {
  Normals_with_selection(g, selection, [&] {
    Normals_shape_body(g, NormalShape{kNormalShapeRotate, angles_degrees, Vec3{0, 0, 0}}, strength);
  });
}

void Normals_planar(Geometry* g, Vec3 direction, float strength, const IntArray* selection) {
  Normals_with_selection(g, selection, [&] {
    Normals_shape_body(g, NormalShape{kNormalShapePlanar, direction, Vec3{0, 0, 0}}, strength);
  });
}

void Normals_spherify(Geometry* g, Vec3 centre, int32_t use_bounds_centre, float strength,
                      const IntArray* selection) {
  Normals_with_selection(g, selection, [&] {
    // The bounds cover the whole mesh even when a selection is given, and a nonzero flag overrides
    // the caller's centre.
    const Vec3 c = use_bounds_centre ? Bounds_centre(g) : centre;
    Normals_shape_body(g, NormalShape{kNormalShapeSpherical, Vec3{0, 0, 0}, c}, strength);
  });
}

void Normals_cylindrify(Geometry* g, Vec3 axis, Vec3 centre, int32_t use_bounds_centre, float strength,
                        const IntArray* selection) {
  Normals_with_selection(g, selection, [&] {
    const Vec3 c = use_bounds_centre ? Bounds_centre(g) : centre;
    Normals_shape_body(g, NormalShape{kNormalShapeCylindrical, axis, c}, strength);
  });
}

}  // namespace brim
