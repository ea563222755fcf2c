// Whether the whole working mesh is one closed, consistently wound sphere
// or ellipsoid around its fitted centre, with the maps into the shape's
// unit-sphere frame that the round-shape replacement builds on.
#include <cfloat>
#include <cmath>

#include "remesh/decimate/decimate_edge_lists.h"
#include "remesh/decimate/decimate_internal.h"
#include "remesh/decimate/decimate_shapes.h"
#include "runtime/math/array3.h"

namespace brim {

namespace {

// Runs cheap tests on the state first, then checks the edges for closure and winding, then
// measures the triangles in a frame where the fitted shape is the unit sphere. Frame_maps has to
// come before the triangle loop, which uses unit_map. The flag closed_shape is cleared on entry
// and set on the last line, so each early return means no; the maps and shape_scale may have been
// overwritten by then and count only when the flag is set.
constexpr uint64_t kClosedMinTriangles = 4096;
constexpr double kFullSolidAngle = 4.0 * M_PI;
// A closed surface seen from inside covers a whole multiple of 4 pi, so the slack only has to
// absorb rounding.
constexpr double kSolidAngleSlack = 1e-5;

double Length(const double* a) { return std::sqrt(Array3d_dot(a, a)); }

// Row-major 3 by 3 product. The output must not overlap x, which later rows still read.
void Apply(const double* m, const double* x, double* out) {
  for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * x[0] + m[3 * r + 1] * x[1] + m[3 * r + 2] * x[2];
}

// The maps of the primitive's frame; false when the shape has none.
bool Frame_maps(DecimateState* s, const DecimatePrimitive& P) {
  for (int k = 0; k < 9; ++k) s->unit_map[k] = s->world_map[k] = 0.0;
  if (P.kind == kPrimitiveSphere) {
    const double r = P.radius;
    if (!(r > DBL_MIN)) return false;
    for (int k = 0; k < 3; ++k) {
      s->unit_map[4 * k] = 1.0 / r;
      s->world_map[4 * k] = r;
    }
    // The factor by which world_map stretches lengths; radius 2 gives 0.5 on the diagonal of
    // unit_map and 2 here.
    s->shape_scale = r;
    return true;
  }
  // Upper Cholesky factor U of the ellipsoid's matrix: U maps an offset to
  // the unit sphere, its inverse maps back.
  const double* e = P.ellipsoid;
  const double xx = e[0], xy = e[1], xz = e[2], yy = e[4], yz = e[5], zz = e[7];
  // A matrix that is not positive definite yields zero or NaN at one of the three roots, and the
  // negated tests catch both.
  const double u11 = std::sqrt(xx);
  if (!(u11 > 0)) return false;
  const double u12 = xy / u11, u13 = xz / u11;
  const double u22 = std::sqrt(yy - u12 * u12);
  if (!(u22 > 0)) return false;
  const double u23 = (yz - u13 * u12) / u22;
  const double u33 = std::sqrt(zz - u13 * u13 - u23 * u23);
  if (!(u33 > 0)) return false;
  const double U[9] = {u11, u12, u13, 0, u22, u23, 0, 0, u33};
  const double V[9] = {1 / u11, -u12 / (u11 * u22), (u12 * u23 - u13 * u22) / (u11 * u22 * u33),
                       0,       1 / u22,            -u23 / (u22 * u33),
                       0,       0,                  1 / u33};
  double f = 0.0;
  for (int k = 0; k < 9; ++k) {
    s->unit_map[k] = U[k];
    s->world_map[k] = V[k];
    f += V[k] * V[k];
  }
  // The Frobenius norm bounds the stretch of world_map from above. Semi-axes 2, 1, 1 give the
  // matrix diag(0.25, 1, 1), a world_map of diag(2, 1, 1) and a scale of sqrt(6), about 2.45,
  // against a true stretch of 2.
  s->shape_scale = std::sqrt(f);
  return true;
}

}  // namespace

void Decimate_detect_closed_shape(DecimateState* s, const EdgeRecord* edges, uint64_t edge_count) {
  s->closed_shape = 0;
  if (s->primitive_count != 1 || !s->triangle_primitive) return;
  const DecimatePrimitive& P = s->primitives[0];
  if (P.kind != kPrimitiveSphere && P.kind != kPrimitiveEllipsoid) return;
  if (s->live_count < kClosedMinTriangles) return;
  const Geometry* in = s->input;
  if (in && (in->has_uvs || in->has_colors || in->attributes.count > 0)) return;
  if (!Frame_maps(s, P)) return;
  for (uint64_t i = 0; i < edge_count; ++i) {
    const EdgeRecord& e = edges[i];
    if (e.key == ~uint64_t{0}) continue;
    if (e.face_count != 2 || e.flags) return;
    const DecimateTriangle& a = s->triangles[e.face[0]];
    const DecimateTriangle& b = s->triangles[e.face[1]];
    // Neighbours wound alike run along their shared edge in opposite directions: if one goes 5 to
    // 7, the other must start at 7.
    if (a.v[(e.slot[0] + 1) % 3] != b.v[e.slot[1]]) return;
  }
  double total = 0.0, inner = DBL_MAX, outer = 0.0;
  for (uint64_t t = 0; t < s->triangle_count; ++t) {
    const DecimateTriangle& tr = s->triangles[t];
    if (!tr.alive) continue;
    // The entries count from 1, so 1 stands for primitives[0].
    if (s->triangle_primitive[t] != 1) return;
    double q[3][3];
    for (int j = 0; j < 3; ++j) {
      const double* p = s->vertices[tr.v[j]].position;
      const double d[3] = {p[0] - P.origin[0], p[1] - P.origin[1], p[2] - P.origin[2]};
      Apply(s->unit_map, d, q[j]);
    }
    const double ab[3] = {q[1][0] - q[0][0], q[1][1] - q[0][1], q[1][2] - q[0][2]};
    const double ac[3] = {q[2][0] - q[0][0], q[2][1] - q[0][1], q[2][2] - q[0][2]};
    const double n[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
    // Positive when the triangle faces the way the fit's orientation demands as seen from the
    // centre; one folded or inverted triangle rejects the mesh.
    const double h = P.orientation * Array3d_dot(n, q[0]);
    const double nl = Length(n);
    if (!(h > 0) || !(nl > DBL_MIN)) return;
    const double la = Length(q[0]), lb = Length(q[1]), lc = Length(q[2]);
    // Solid angle of the triangle from the centre. Corners on the three unit axes give h = 1 and a
    // second argument of 1, so 2 * atan2(1, 1) = pi / 2, and eight such triangles make 4 pi.
    total += 2.0 * std::atan2(h, la * lb * lc + Array3d_dot(q[0], q[1]) * lc + Array3d_dot(q[0], q[2]) * lb +
                                     Array3d_dot(q[1], q[2]) * la);
    // h / nl is the distance from the centre to the triangle's plane, so the surface lies between
    // the spheres of radius inner and outer in the unit frame.
    inner = std::fmin(inner, h / nl);
    outer = std::fmax(outer, std::fmax(la, std::fmax(lb, lc)));
  }
  if (!std::isfinite(total) || !std::isfinite(outer) || !std::isfinite(s->shape_scale)) return;
  if (!(std::fabs(total - kFullSolidAngle) <= kSolidAngleSlack) || !(inner > 0) || !(inner <= outer)) return;
  s->closed_inner = inner;
  s->closed_outer = outer;
  s->closed_shape = 1;
}

}  // namespace brim
