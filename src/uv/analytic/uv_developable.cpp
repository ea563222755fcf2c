// Unrolling a chart that lies on a cylinder or a cone around one axis.
#include <cfloat>
#include <cmath>

#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"
#include "runtime/math/math.h"
#include "uv/analytic/uv_analytic.h"
#include "uv/charts/uv_charts.h"

namespace brim {

namespace {

// Finds the axis that makes a constant angle with the chart's normals, fits the radius as a
// straight line along that axis, and unrolls the chart from a cut angle. Large charts first face a
// cheap test on sampled faces. The checks on spread, fit, turn and seams all come before the
// layout, which reuses u and v: they hold axial position and angle first and the final coordinates
// last. The rad array lives from the fit to the layout and is freed on both ways out.
constexpr double kTiny = 2.2250738585072014e-308;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr uint32_t kMinFaces = 6;
constexpr uint32_t kQuickFaces = 256;
constexpr uint32_t kQuickSamples = 64;
constexpr double kQuickSpread = 6.4e-6;
constexpr double kSpread = 1e-7;
constexpr double kFlatDot = 0.98;
constexpr double kFitTolerance = 1e-4;
constexpr double kAngleTolerance = 1e-5;
constexpr double kMinTurn = 4.71238898038469;

void Corner_point(const Geometry* g, uint32_t c, double p[3]) {
  const uint32_t i = static_cast<uint32_t>(g->corner_points.data[c]);
  p[0] = g->positions.x.data[i], p[1] = g->positions.y.data[i], p[2] = g->positions.z.data[i];
}

// Remainder of x modulo 2 pi in [0, 2 pi).
double Wrap(double x) {
  double r = std::fmod(x, kTwoPi);
  // fmod keeps the sign of x, so negative remainders are lifted by one turn.
  if (r < 0) r += kTwoPi;
  return r;
}

// The shorter way round between two angles: 6.2 and 0.1 differ by 6.1, which gives a gap of about
// 0.183.
double Angle_gap(double a, double b) {
  const double d = Wrap(a - b);
  return d < kPi ? d : kTwoPi - d;
}

}  // namespace

int UvChart_unfold_developable(UvMesh* m, const uint32_t* faces, uint32_t count) {
  if (count < kMinFaces) return 0;
  const Geometry* g = m->geometry;
  const int32_t* off = g->face_offsets.data;
  const double* nrm = m->face_normal;
  if (count > kQuickFaces) {
    double mean[3] = {0, 0, 0}, s[9] = {0};
    uint32_t pick[kQuickSamples];
    for (uint32_t k = 0; k < kQuickSamples; ++k) {
      // The product is taken in 64 bits so that it cannot overflow for large counts; the picks are
      // spread evenly over the list.
      pick[k] = faces[static_cast<uint64_t>(k) * count / kQuickSamples];
      for (int j = 0; j < 3; ++j) mean[j] += nrm[3 * pick[k] + j] / kQuickSamples;
    }
    for (uint32_t k = 0; k < kQuickSamples; ++k) {
      const double* n = nrm + 3 * pick[k];
      const double d[3] = {n[0] - mean[0], n[1] - mean[1], n[2] - mean[2]};
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) s[3 * r + c] += d[r] * d[c];
    }
    // The axis makes one angle with every normal: the smallest eigenvector
    // of the normals' scatter about their mean.
    const Vec3 e = Mat3_smallest_eigenvector(s);
    const double ax[3] = {e.x, e.y, e.z};
    double spread = 0;
    for (uint32_t k = 0; k < kQuickSamples; ++k) {
      const double* n = nrm + 3 * pick[k];
      const double d[3] = {n[0] - mean[0], n[1] - mean[1], n[2] - mean[2]};
      spread += Array3d_dot(d, ax) * Array3d_dot(d, ax);
    }
    // This spread is a sum over 64 samples, not a mean, so 6.4e-6 corresponds to 1e-7 per sample,
    // the same limit as kSpread in the full test.
    if (spread > kQuickSpread) return 0;
  }
  double total = 0;
  for (uint32_t i = 0; i < count; ++i) total += m->face_area[faces[i]];
  // Written as a negation so that a NaN area is refused as well.
  if (!(total > kTiny)) return 0;
  double mean[3] = {0, 0, 0};
  for (uint32_t i = 0; i < count; ++i) {
    const double w = m->face_area[faces[i]] / total;
    for (int j = 0; j < 3; ++j) mean[j] += w * nrm[3 * faces[i] + j];
  }
  // Weighting by area keeps a finely divided region from pulling the axis towards itself.
  double cov[9] = {0};
  for (uint32_t i = 0; i < count; ++i) {
    const double w = m->face_area[faces[i]] / total;
    const double* n = nrm + 3 * faces[i];
    const double d[3] = {n[0] - mean[0], n[1] - mean[1], n[2] - mean[2]};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) cov[3 * r + c] += w * d[r] * d[c];
  }
  const Vec3 e = Mat3_smallest_eigenvector(cov);
  const double axis[3] = {e.x, e.y, e.z};
  double spread = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const double w = m->face_area[faces[i]] / total;
    const double* n = nrm + 3 * faces[i];
    const double d[3] = {n[0] - mean[0], n[1] - mean[1], n[2] - mean[2]};
    spread += w * Array3d_dot(d, axis) * Array3d_dot(d, axis);
  }
  // The mean normal's component along the axis is near 0 for a cylinder and grows as a cone
  // flattens. Above 0.98 the chart is too close to a flat disc to unroll.
  if (spread > kSpread || std::fabs(Array3d_dot(mean, axis)) > kFlatDot) return 0;
  double e1[3], e2[3];
  Uv_plane_basis(axis, e1, e2);

  // Centre: the mean of every corner's point.
  double centre[3] = {0, 0, 0};
  uint64_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    for (int32_t c = off[faces[i]]; c < off[faces[i] + 1]; ++c) {
      double p[3];
      Corner_point(g, static_cast<uint32_t>(c), p);
      for (int j = 0; j < 3; ++j) centre[j] += p[j];
      ++n;
    }
  }
  for (double& c : centre) c /= static_cast<double>(n);

  // Per corner: the axial coordinate waits in u and the angle in v until
  // the layout overwrites them.
  const uint32_t corners = m->corner_count;
  // Indexed by mesh corner, so it is sized for the whole mesh although only this chart's entries
  // are filled.
  double* rad = static_cast<double*>(Heap_alloc(sizeof(double) * corners));
  if (!rad) return 0;
  double sa = 0, sa2 = 0, sr = 0, sar = 0, max_r = 0, min_a = DBL_MAX, max_a = -DBL_MAX;
  for (uint32_t i = 0; i < count; ++i) {
    for (int32_t c = off[faces[i]]; c < off[faces[i] + 1]; ++c) {
      double p[3];
      Corner_point(g, static_cast<uint32_t>(c), p);
      const double d[3] = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
      const double a = Array3d_dot(d, axis), x = Array3d_dot(d, e1), y = Array3d_dot(d, e2);
      const double r = std::hypot(x, y);
      m->u[c] = a, m->v[c] = std::atan2(y, x), rad[c] = r;
      sa += a, sa2 += a * a, sr += r, sar += a * r;
      max_r = std::fmax(max_r, r), min_a = std::fmin(min_a, a), max_a = std::fmax(max_a, a);
    }
  }
  const double nn = static_cast<double>(n);
  // Determinant of the least-squares fit r = slope * a + c0. It approaches zero when all corners
  // share one axial position, and the next test refuses that before the division.
  const double D = nn * sa2 - sa * sa;
  int ok = 1;
  if (max_r * max_r * 1e-16 > D || max_a - min_a < 1e-8 * max_r) ok = 0;
  const double slope = ok ? (nn * sar - sr * sa) / D : 0;
  const double c0 = (sr - slope * sa) / nn;
  double lo = DBL_MAX, hi = -DBL_MAX;
  for (uint32_t i = 0; ok && i < count; ++i) {
    for (int32_t c = off[faces[i]]; c < off[faces[i] + 1]; ++c) {
      if (std::fabs(rad[c] - (slope * m->u[c] + c0)) > kFitTolerance * max_r) {
        ok = 0;
        break;
      }
      // Close to the axis the angle is poorly defined, so only corners beyond a tenth of the
      // largest radius count towards the turn.
      if (rad[c] > 0.1 * max_r) lo = std::fmin(lo, m->v[c]), hi = std::fmax(hi, m->v[c]);
    }
  }
  // The angles must span at least three quarters of a turn. If no corner was counted, hi - lo is
  // hugely negative and the chart is refused too.
  if (ok && !(hi - lo >= kMinTurn)) ok = 0;
  double start = lo;
  if (ok && m->unfold_mode) {
    // The cut must be one seam running along the axis over the whole length.
    const uint32_t chart = m->face_chart[faces[0]];
    double seam_angle = 0, length = 0;
    bool any = false;
    for (uint32_t i = 0; ok && i < count; ++i) {
      for (int32_t cc = off[faces[i]]; cc < off[faces[i] + 1]; ++cc) {
        const uint32_t c = static_cast<uint32_t>(cc), t = m->twin[c];
        if (t == kUvNone || m->face_chart[m->corner_face[t]] != chart || !m->seam[c]) continue;
        const uint32_t nx = m->next_corner[c];
        const double r0 = rad[c], r1 = rad[nx];
        // A seam edge must keep its angle from end to end, unless one end is at the apex, where
        // the angle means nothing.
        if (r0 > 1e-6 * max_r && r1 > 1e-6 * max_r && Angle_gap(m->v[c], m->v[nx]) > kAngleTolerance) {
          ok = 0;
          break;
        }
        // Takes the angle from the end farther from the axis, which is the reliable one.
        const double a = r0 >= r1 ? m->v[c] : m->v[nx];
        if (any && Angle_gap(a, seam_angle) > kAngleTolerance) {
          ok = 0;
          break;
        }
        seam_angle = a, any = true;
        // Half per visit, because a seam flagged on both corners is met twice: an edge of axial
        // length 2 adds 1 and 1.
        length += 0.5 * std::fabs(m->u[nx] - m->u[c]);
      }
    }
    if (ok && (!any || length < 0.999 * (max_a - min_a))) ok = 0;
    start = seam_angle;
  }
  if (!ok) {
    Heap_free(rad);
    return 0;
  }
  // Angles from the cut in [0, 2 pi); no face may straddle the cut.
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t first = off[faces[i]], end = off[faces[i] + 1];
    double flo = DBL_MAX, fhi = -DBL_MAX;
    for (int32_t c = first; c < end; ++c) {
      double x = m->v[c] - start;
      // Corners on the cut may come out a hair either side of 0 or a full turn away; all are
      // snapped to 0 so that the straddle test below can place them face by face.
      if (std::fabs(x) < kAngleTolerance || std::fabs(x - kTwoPi) < kAngleTolerance ||
          std::fabs(x + kTwoPi) < kAngleTolerance) {
        x = 0;
      } else if (x < 0) {
        x += kTwoPi;
      }
      m->v[c] = x;
      if (rad[c] > 1e-6 * max_r) flo = std::fmin(flo, x), fhi = std::fmax(fhi, x);
    }
    // A face spanning more than half a turn crosses the cut, so its low corners move up a turn:
    // angles 0 and 6.0 become 6.283 and 6.0.
    if (fhi - flo > kPi) {
      for (int32_t c = first; c < end; ++c)
        if (m->v[c] < kPi) m->v[c] += kTwoPi;
    }
  }
  const bool cylinder = std::fabs(slope) < 1e-6;
  // Sine of the cone's half angle. For slope 0.75 it is 0.6, so radius 3 lies 5 from the apex and
  // a full turn unrolls to 1.2 pi.
  const double s = std::fabs(slope) / std::sqrt(slope * slope + 1);
  for (uint32_t i = 0; i < count; ++i) {
    for (int32_t c = off[faces[i]]; c < off[faces[i] + 1]; ++c) {
      // Both inputs are read first, since u and v are overwritten below.
      const double a = m->u[c], ang = m->v[c];
      if (cylinder) {
        // Arc length at the fitted radius c0 becomes u, and the axial position becomes v.
        m->u[c] = ang * c0, m->v[c] = a;
      } else {
        const double psi = s * ang, rho = rad[c] / s;
        m->u[c] = rho * std::cos(psi);
        m->v[c] = slope > 0 ? -rho * std::sin(psi) : rho * std::sin(psi);
      }
    }
  }
  Heap_free(rad);
  double area = 0;
  for (uint32_t i = 0; i < count; ++i) {
    for (int32_t c = off[faces[i]]; c < off[faces[i] + 1]; ++c) {
      const uint32_t nx = m->next_corner[c];
      // Sums twice the signed UV area. The axis may point either way, so the layout can come out
      // mirrored; negating v then restores positive winding.
      area += m->u[c] * m->v[nx] - m->u[nx] * m->v[c];
    }
  }
  if (!(area > 0)) {
    for (uint32_t i = 0; i < count; ++i)
      for (int32_t c = off[faces[i]]; c < off[faces[i] + 1]; ++c) m->v[c] = -m->v[c];
  }
  return 1;
}

}  // namespace brim
