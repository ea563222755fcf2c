// Charts on a sphere laid out by the Lambert azimuthal equal-area
// projection: a cap around its mean direction, a whole sphere as two
// hemispheres cut along the cheapest coordinate plane.
#include <cfloat>
#include <cmath>
#include <utility>

#include "runtime/math/array3.h"
#include "uv/analytic/uv_analytic.h"
#include "uv/charts/uv_charts.h"

namespace brim {

namespace {

// Fits a sphere to a chart's corners by least squares, refuses charts that stray from it, and
// projects the rest to u and v. A sampled fit yields centre Q and radius R; a pass over all faces
// then tests them while gathering the mean direction and whether the chart is closed, which
// decides the projection axis. Refusals return 0, and one of them sits in the final writing loop,
// so UVs may already be partly overwritten and count only after a 1.
constexpr double kTiny = 2.2250738585072014e-308;
constexpr uint32_t kMinFaces = 16;
constexpr uint32_t kSampleFaces = 256;
// An absolute bound on pivots. It relies on the caller scaling coordinates by H and weights by
// total area, which takes the mesh's units out of the matrix.
constexpr double kPivot = 1e-10;
// Least absolute cosine between a face normal and the radial direction, an angle of about 14
// degrees.
constexpr double kTangency = 0.97;
constexpr double kRadiusTolerance = 0.005;
// Spread is the length of the area-weighted mean direction: 0 for a full sphere, 0.5 for a
// hemisphere, near 1 for a small cap.
constexpr double kClosedSpread = 0.1;
constexpr double kCapSpread = 0.3;
constexpr double kCapReach = -0.1;
// s is 1 plus the cosine of the angle from the axis, so 0.8 stops at about 101 degrees, well
// before the projection blows up at s = 0.
constexpr double kMinS = 0.8;

void Corner_point(const Geometry* g, uint32_t c, double p[3]) {
  const uint32_t i = static_cast<uint32_t>(g->corner_points.data[c]);
  p[0] = g->positions.x.data[i], p[1] = g->positions.y.data[i], p[2] = g->positions.z.data[i];
}

// Unit vector from q to p, (0, 0, 1) when they coincide.
void Direction(const double p[3], const double q[3], double d[3]) {
  const double x[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
  const double len = std::sqrt(Array3d_dot(x, x));
  // False for a NaN length too, so such a point takes the fixed direction.
  if (len > kTiny) {
    for (int k = 0; k < 3; ++k) d[k] = x[k] / len;
  } else {
    d[0] = 0, d[1] = 0, d[2] = 1;
  }
}

}  // namespace

// Gaussian elimination with row pivoting on a row-major matrix. Both a and b are overwritten, and
// x is filled only when 1 is returned.
int Uv_solve4(double a[16], double b[4], double x[4]) {
  for (int col = 0; col < 4; ++col) {
    int piv = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(a[4 * r + col]) > std::fabs(a[4 * piv + col])) piv = r;
    // The negated comparison also turns away a NaN pivot.
    if (!(std::fabs(a[4 * piv + col]) >= kPivot)) return 0;
    if (piv != col) {
      for (int k = 0; k < 4; ++k) std::swap(a[4 * piv + k], a[4 * col + k]);
      std::swap(b[piv], b[col]);
    }
    for (int r = col + 1; r < 4; ++r) {
      const double f = a[4 * r + col] / a[4 * col + col];
      for (int k = col; k < 4; ++k) a[4 * r + k] -= f * a[4 * col + k];
      b[r] -= f * b[col];
    }
  }
  // Back substitution runs from the last row up because row r needs each x[k] with k > r.
  for (int r = 3; r >= 0; --r) {
    double s = b[r];
    for (int k = r + 1; k < 4; ++k) s -= a[4 * r + k] * x[k];
    x[r] = s / a[4 * r + r];
  }
  return 1;
}

int UvChart_unfold_sphere(UvMesh* m, const uint32_t* faces, uint32_t count) {
  if (count < kMinFaces) return 0;
  const Geometry* g = m->geometry;
  const int32_t* off = g->face_offsets.data;
  // Integer division keeps the sample between 256 and 511 faces on larger charts: 1000 faces give
  // step 3 and 334 samples.
  const uint32_t step = count <= kSampleFaces ? 1 : count / kSampleFaces;
  double o[3];
  Corner_point(g, static_cast<uint32_t>(off[faces[0]]), o);
  double H = 0, A = 0;
  for (uint32_t i = 0; i < count; i += step) {
    for (int32_t c = off[faces[i]]; c < off[faces[i] + 1]; ++c) {
      double p[3];
      Corner_point(g, static_cast<uint32_t>(c), p);
      const double d[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
      H = std::fmax(H, std::sqrt(Array3d_dot(d, d)));
    }
  }
  for (uint32_t i = 0; i < count; ++i) A += m->face_area[faces[i]];
  if (!(H > 0) || !(A > 0)) return 0;

  // Least-squares sphere |q|^2 = 2 c.q + k in coordinates scaled by H.
  double N[16] = {0}, rhs[4] = {0}, sol[4];
  for (uint32_t i = 0; i < count; i += step) {
    const uint32_t f = faces[i];
    // A face's share of the area is split evenly over its corners, so dense patches of small faces
    // do not dominate. A quad holding a tenth of the area gives each corner 0.025.
    const double w = m->face_area[f] / (static_cast<double>(off[f + 1] - off[f]) * A);
    for (int32_t c = off[f]; c < off[f + 1]; ++c) {
      double p[3];
      Corner_point(g, static_cast<uint32_t>(c), p);
      const double q[3] = {(p[0] - o[0]) / H, (p[1] - o[1]) / H, (p[2] - o[2]) / H};
      const double row[4] = {2 * q[0], 2 * q[1], 2 * q[2], 1};
      const double q2 = Array3d_dot(q, q);
      for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 4; ++k) N[4 * r + k] += w * row[r] * row[k];
        rhs[r] += w * row[r] * q2;
      }
    }
  }
  if (!Uv_solve4(N, rhs, sol)) return 0;
  // Expanding |q - c|^2 = r^2 gives k = r^2 - |c|^2, so adding |c|^2 back leaves the squared
  // radius in units of H.
  const double c2k = sol[0] * sol[0] + sol[1] * sol[1] + sol[2] * sol[2] + sol[3];
  if (!(c2k > 0)) return 0;
  const double Q[3] = {o[0] + H * sol[0], o[1] + H * sol[1], o[2] + H * sol[2]};
  const double R = H * std::sqrt(c2k);
  // A radius this large against the chart's reach means a nearly flat patch.
  if (R > 4 * H) return 0;

  const uint32_t chart = m->face_chart[faces[0]];
  double mean[3] = {0, 0, 0};
  bool closed = true;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    double d[3];
    Direction(m->face_centroid + 3 * f, Q, d);
    // The absolute value accepts spheres whose normals point inward as well as outward.
    if (std::fabs(Array3d_dot(m->face_normal + 3 * f, d)) < kTangency) return 0;
    for (int k = 0; k < 3; ++k) mean[k] += d[k] * m->face_area[f] / A;
    for (int32_t cc = off[f]; cc < off[f + 1]; ++cc) {
      const uint32_t c = static_cast<uint32_t>(cc);
      double p[3];
      Corner_point(g, c, p);
      const double x[3] = {p[0] - Q[0], p[1] - Q[1], p[2] - Q[2]};
      if (std::fabs(std::sqrt(Array3d_dot(x, x)) - R) > kRadiusTolerance * R) return 0;
      const uint32_t t = m->twin[c];
      // A single edge on a border, a seam or another chart makes the whole chart open.
      if (t == kUvNone || m->seam[c] || m->seam[t] || m->face_chart[m->corner_face[t]] != chart) closed = false;
    }
  }
  const double spread = std::sqrt(Array3d_dot(mean, mean));
  double axis[3] = {0, 0, 0};
  if (closed) {
    if (spread > kClosedSpread) return 0;
    // The coordinate plane whose cut is cheapest: edges crossing it, longer
    // and farther from it costing more.
    double best = DBL_MAX;
    int best_axis = 0;
    for (int ax = 0; ax < 3; ++ax) {
      double cost = 0;
      for (uint32_t i = 0; i < count; ++i) {
        for (int32_t cc = off[faces[i]]; cc < off[faces[i] + 1]; ++cc) {
          const uint32_t c = static_cast<uint32_t>(cc), t = m->twin[c];
          if (t < c) continue;  // each interior edge once
          const double s0 = m->face_centroid[3 * faces[i] + ax] - Q[ax];
          // closed guarantees a twin inside this chart for each corner, so t is a valid index.
          const double s1 = m->face_centroid[3 * m->corner_face[t] + ax] - Q[ax];
          // A centroid exactly on the plane counts as the upper side, the same rule that picks
          // side in the last loop, so the edges priced here are those that get split.
          if (!((s0 < 0 && s1 >= 0) || (s0 >= 0 && s1 < 0))) continue;
          double p0[3], p1[3];
          Corner_point(g, c, p0);
          Corner_point(g, m->next_corner[c], p1);
          const double e[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
          // An edge in the plane costs its length; with both ends 0.1 R away it costs 1 + 8 * 0.2
          // = 2.6 times that.
          cost += (1 + 8 * (std::fabs(p0[ax] - Q[ax]) + std::fabs(p1[ax] - Q[ax])) / R) * std::sqrt(Array3d_dot(e, e));
        }
      }
      if (cost < best) best = cost, best_axis = ax;
    }
    axis[best_axis] = 1;
  } else {
    if (spread < kCapSpread) return 0;
    for (int k = 0; k < 3; ++k) axis[k] = mean[k] / spread;
    for (uint32_t i = 0; i < count; ++i) {
      for (int32_t c = off[faces[i]]; c < off[faces[i] + 1]; ++c) {
        double p[3];
        Corner_point(g, static_cast<uint32_t>(c), p);
        const double x[3] = {p[0] - Q[0], p[1] - Q[1], p[2] - Q[2]};
        if (Array3d_dot(x, axis) < kCapReach * R) return 0;
      }
    }
  }
  double t1[3], t2[3];
  Uv_plane_basis(axis, t1, t2);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    // The side is chosen per face, not per corner, so a face straddling the plane stays in one
    // piece.
    double side = 1;
    if (closed) {
      const double x[3] = {m->face_centroid[3 * f] - Q[0], m->face_centroid[3 * f + 1] - Q[1],
                           m->face_centroid[3 * f + 2] - Q[2]};
      if (Array3d_dot(x, axis) < 0) side = -1;
    }
    for (int32_t c = off[f]; c < off[f + 1]; ++c) {
      double p[3], d[3];
      Corner_point(g, static_cast<uint32_t>(c), p);
      Direction(p, Q, d);
      const double s = side * Array3d_dot(d, axis) + 1;
      if (s < kMinS) return 0;
      // The pole has s = 2 and k = R, the equator s = 1 and radius 1.414 R. Even at s = 0.8 the
      // radius is about 1.55 R, so two discs 4 R apart cannot overlap.
      const double k = std::sqrt(2 / s) * R;
      m->u[c] = k * Array3d_dot(d, t1) + (side < 0 ? 4 * R : 0);
      // Seen from the opposite pole the layout would come out mirrored; flipping v gives both
      // hemispheres the same orientation.
      m->v[c] = k * Array3d_dot(d, t2) * side;
    }
  }
  return 1;
}

}  // namespace brim
