// The distortion check, the tangent frame, chart statistics and slivers.
#include <cfloat>
#include <cmath>

#include "uv/analysis/uv_analysis.h"
#include "uv/charts/uv_charts.h"

namespace brim {

namespace {

// A layout passes while |J|^2 <= det J x 10/3, i.e. the singular values
// differ by at most a factor of 3.
constexpr double kStretchBound = 10.0 / 3.0;
constexpr double kSliverFactor = 0.05;

// Goes through the corner's point index, so corners of different faces that share a point get the
// same position.
void Corner_position(const Geometry* g, uint32_t corner, double p[3]) {
  const uint32_t pt = static_cast<uint32_t>(g->corner_points.data[corner]);
  p[0] = g->positions.x.data[pt];
  p[1] = g->positions.y.data[pt];
  p[2] = g->positions.z.data[pt];
}

}  // namespace

// Lays each triangle flat in its own plane, with corner 0 at the origin, corner 1 at (f1, 0) and
// corner 2 at (d, h), and derives the Jacobian of the map from there to UV. The first triangle
// that fails ends the check.
int UvChart_check_distortion(const UvMesh* m, const uint32_t* faces, uint32_t count) {
  const uint32_t* tri = static_cast<const uint32_t*>(m->triangles.data);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    for (uint32_t s = m->face_triangle_start[f]; s < m->face_triangle_start[f + 1]; s += 3) {
      const uint32_t c0 = tri[s], c1 = tri[s + 1], c2 = tri[s + 2];
      double p0[3], p1[3], p2[3], e1[3], e2[3];
      Corner_position(m->geometry, c0, p0);
      Corner_position(m->geometry, c1, p1);
      Corner_position(m->geometry, c2, p2);
      for (int k = 0; k < 3; ++k) e1[k] = p1[k] - p0[k], e2[k] = p2[k] - p0[k];
      const double f1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
      const double x[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                           e1[0] * e2[1] - e1[1] * e2[0]};
      const double t = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
      // Written as negated comparisons so that NaN lengths or areas are skipped along with the
      // degenerate ones, before f1 and h become divisors.
      if (!(f1 > DBL_MIN) || !(t > DBL_MIN)) continue;
      const double d = (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / f1;
      const double h = t / f1;
      // The x derivatives come from corner 1 alone; the y derivatives come from corner 2 after
      // removing what x accounts for. With f1 = 2, d = 1, h = 1 and u differences 4 and 3, gxu = 2
      // and gyu = (3 - 2) / 1 = 1.
      const double gxu = (m->u[c1] - m->u[c0]) / f1, gxv = (m->v[c1] - m->v[c0]) / f1;
      const double gyu = (m->u[c2] - m->u[c0] - d * gxu) / h, gyv = (m->v[c2] - m->v[c0] - d * gxv) / h;
      const double det = gxu * gyv - gxv * gyu;
      const double norm = gxu * gxu + gxv * gxv + gyu * gyu + gyv * gyv;
      // Uniform scaling multiplies norm and det alike, so only shape counts. Singular values 2 and
      // 1 give 5 <= 6.67 and pass; 4 and 1 give 17 > 13.3 and fail. A flipped or NaN determinant
      // fails the first test.
      if (!(det > 0) || !std::isfinite(norm) || norm > det * kStretchBound) return 0;
    }
  }
  return 1;
}

// Crosses n with the x axis, or with the y axis once |n.x| reaches 0.8, so for a unit normal the
// product has length of at least about 0.6. For n = (0, 0, 1) this gives t = (0, -1, 0) and b = n
// x t = (1, 0, 0).
void Uv_plane_basis(const double n[3], double t[3], double b[3]) {
  const double a[3] = {std::fabs(n[0]) < 0.8 ? 1.0 : 0.0, std::fabs(n[0]) < 0.8 ? 0.0 : 1.0, 0.0};
  double x[3] = {a[1] * n[2] - a[2] * n[1], a[2] * n[0] - a[0] * n[2], a[0] * n[1] - a[1] * n[0]};
  const double len = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  if (len > DBL_MIN) {
    for (double& c : x) c /= len;
  } else {
    // A zero normal ends up here, and b then comes out as zero as well.
    x[0] = 0, x[1] = 0, x[2] = 1;
  }
  t[0] = x[0], t[1] = x[1], t[2] = x[2];
  b[0] = n[1] * t[2] - n[2] * t[1];
  b[1] = n[2] * t[0] - n[0] * t[2];
  b[2] = n[0] * t[1] - n[1] * t[0];
}

// Each face_chart value must be below chart_count, as it indexes stats directly.
void UvMesh_chart_stats(const UvMesh* m, UvChartStats* stats, uint32_t chart_count) {
  for (uint32_t i = 0; i < chart_count; ++i) {
    // The box starts inverted so that the first corner sets all four bounds; a chart without faces
    // keeps it that way.
    stats[i] = UvChartStats{0, 0, 0, 0, DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
  }
  const int32_t* off = m->geometry->face_offsets.data;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    UvChartStats& s = stats[m->face_chart[f]];
    const uint32_t first = static_cast<uint32_t>(off[f]), end = static_cast<uint32_t>(off[f + 1]);
    double twice = 0;
    for (uint32_t c = first; c < end; ++c) {
      s.min_u = Uv_fmin(s.min_u, m->u[c]);
      s.min_v = Uv_fmin(s.min_v, m->v[c]);
      s.max_u = Uv_fmax(s.max_u, m->u[c]);
      s.max_v = Uv_fmax(s.max_v, m->v[c]);
      const uint32_t n = m->next_corner[c];
      // Sums cross products taken relative to the face's first corner, giving twice the signed
      // area: a counter-clockwise unit square yields 2.
      twice += (m->u[c] - m->u[first]) * (m->v[n] - m->v[first]) - (m->v[c] - m->v[first]) * (m->u[n] - m->u[first]);
    }
    const double uv_area = 0.5 * twice, a = m->face_area[f];
    // Keeps the logarithm and its ratio defined. Faces left out here have still widened the box
    // above.
    if (uv_area > 0 && a > 0) {
      const double lr = std::log(uv_area / a);
      s.area += a;
      s.log_sum += a * lr;
      s.log_squares += a * lr * lr;
      s.uv_area += uv_area;
    }
  }
}

int UvMesh_face_is_sliver(const UvMesh* m, uint32_t f) {
  const int32_t* off = m->geometry->face_offsets.data;
  double squares = 0;
  for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c) {
    const double l = UvMesh_edge_length(m, c);
    squares += l * l;
  }
  // An equilateral face has 4 sqrt(3) area equal to its sum of squared edges, a ratio of 1. A
  // right triangle with legs 1 and 0.01 gives 0.035 against 0.05 x 2.0002 = 0.1, so it is a
  // sliver.
  return 4.0 * std::sqrt(3.0) * m->face_area[f] <= kSliverFactor * squares;
}

}  // namespace brim
