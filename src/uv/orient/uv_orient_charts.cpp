// Orientation: the 3D up direction of each chart (world +Y projected on a
// flat chart, the axis of a cylinder-like one), its image in UV, and the
// boxes of 48 trial angles plus the upright one measured on border corners.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "uv/orient/uv_orient.h"
#include "uv/segment/uv_segment.h"

namespace brim {

namespace {

// Chooses one rigid turn per chart and applies it to the chart's corners. Area-weighted normal
// sums give each chart an up direction in 3D, its triangles carry that direction into UV, and the
// border corners are boxed at 48 angles within a quarter turn and at the upright angle. The tables
// run slot by slot, entry j * n + k being chart k at slot j, so tasks on different slots write
// different boxes. u and v change only in the last loop, after the last allocation check.
constexpr uint32_t kTrialSlots = 48;
constexpr uint32_t kSlots = kTrialSlots + 1;
constexpr uint32_t kParallelBorderFrom = 1024;
constexpr double kPi = 3.14159265358979323846;
// Sixty degrees in radians; a chart whose fitted cone opens no wider takes the flat branch,
// however well the cone fits.
constexpr double kCylinderCone = 1.0471975511965976;
constexpr double kCylinderFitError = 0.02;
constexpr double kUprightSlack = 1.1;
// A later angle has to win by more than rounding noise, so among near-equal boxes the smallest
// angle stays.
constexpr double kNearTie = 0.9999999999;
// Measured in quarter turns, not in radians.
constexpr double kQuarterTolerance = 1e-7;

struct Box {
  double lo_u, lo_v, hi_u, hi_v;
};

struct BorderCorner {
  double u, v;
  uint32_t chart;
};

void Corner_position(const Geometry* g, uint32_t corner, double p[3]) {
  const uint32_t pt = static_cast<uint32_t>(g->corner_points.data[corner]);
  p[0] = g->positions.x.data[pt];
  p[1] = g->positions.y.data[pt];
  p[2] = g->positions.z.data[pt];
}

// Tested once or twice per corner of the mesh: kept inline.
[[gnu::always_inline]] inline bool Border(const UvMesh* m, uint32_t c) {
  // The edge from c counts as border when it has no twin, when either side is flagged as seam, or
  // when the faces across it lie in different charts. The twin must be tested for kUvNone first,
  // since it indexes the other arrays.
  const uint32_t t = m->twin[c];
  return t == kUvNone || m->seam[c] || m->seam[t] || m->face_chart[m->corner_face[t]] != m->face_chart[m->corner_face[c]];
}

}  // namespace

void Uv_turn_cos_sin(double theta, double* c, double* s) {
  const double q = theta / (kPi / 2);
  const double r = std::floor(q + 0.5);
  if (std::fabs(q - r) < kQuarterTolerance) {
    static const double kCos[4] = {1, 0, -1, 0};
    static const double kSin[4] = {0, 1, 0, -1};
    // The remainder of a negative r is negative, so 4 is added before the second modulo: theta =
    // -pi/2 gives r = -1, k = 3, cosine 0 and sine -1.
    const int k = static_cast<int>(((static_cast<int64_t>(r) % 4) + 4) % 4);
    *c = kCos[k];
    *s = kSin[k];
    return;
  }
  *c = std::cos(theta);
  *s = std::sin(theta);
}

int UvPack_orient_charts(UvMesh* m, uint32_t n) {
  if (n == 0) return 1;
  HeapScope scope;
  // Zeroed because the face loops add into these sums; the plain allocations below are filled
  // before they are read.
  UvSegment* moments = scope.calloc_array<UvSegment>(n);
  double* up_uv = scope.calloc_array<double>(2 * uint64_t{n});
  Box* boxes = scope.alloc_array<Box>(uint64_t{kSlots} * n);
  double* slot_cos = scope.alloc_array<double>(uint64_t{kSlots} * n);
  double* slot_sin = scope.alloc_array<double>(uint64_t{kSlots} * n);
  double* up3 = scope.alloc_array<double>(3 * uint64_t{n});
  double* turn = scope.alloc_array<double>(2 * uint64_t{n});
  if (!moments || !up_uv || !boxes || !slot_cos || !slot_sin || !up3 || !turn) return 0;
  const uint32_t faces = m->face_count;
  for (uint32_t f = 0; f < faces; ++f) {
    UvSegment& s = moments[m->face_chart[f]];
    const double a = m->face_area[f];
    const double* nn = m->face_normal + 3 * uint64_t{f};
    s.area += a;
    // sums[0..2] hold the weighted normal, sums[3..8] the upper triangle of its outer product in
    // the order xx, xy, xz, yy, yz, zz.
    s.sums[0] += a * nn[0], s.sums[1] += a * nn[1], s.sums[2] += a * nn[2];
    s.sums[3] += a * nn[0] * nn[0], s.sums[4] += a * nn[0] * nn[1], s.sums[5] += a * nn[0] * nn[2];
    s.sums[6] += a * nn[1] * nn[1], s.sums[7] += a * nn[1] * nn[2], s.sums[8] += a * nn[2] * nn[2];
  }
  for (uint32_t k = 0; k < n; ++k) {
    UvSegment& s = moments[k];
    double mean[3] = {s.sums[0], s.sums[1], s.sums[2]};
    const double ml = std::sqrt(mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]);
    // The normals of a closed or symmetric chart can cancel out; +Z then stands in so that nothing
    // is divided by zero.
    if (ml > DBL_MIN) {
      for (double& c : mean) c /= ml;
    } else {
      mean[0] = 0, mean[1] = 0, mean[2] = 1;
    }
    const double err = UvSegment_fit_cone(&s);
    double* up = up3 + 3 * uint64_t{k};
    if (s.cone_angle > kCylinderCone && err < kCylinderFitError) {
      const double* ax = s.axis;
      // An axis has no direction of its own, so one is fixed here: towards +Y when it leans that
      // way at all clearly, else towards -Z or +X, whichever axis dominates. An axis of (0, -1, 0)
      // is flipped to point up.
      const double sign = std::fabs(ax[1]) > 0.3 ? ax[1] : (std::fabs(ax[2]) > std::fabs(ax[0]) ? -ax[2] : ax[0]);
      const double f = sign < 0 ? -1.0 : 1.0;
      for (int c = 0; c < 3; ++c) up[c] = f * ax[c];
    } else {
      // World up is useless on a nearly horizontal chart, as its projection shrinks to nothing, so
      // -Z takes over once the mean normal's y exceeds 0.8 in size. A floor with normal (0, 1, 0)
      // gets up = (0, 0, -1).
      const double ref[3] = {0, std::fabs(mean[1]) > 0.8 ? 0.0 : 1.0, std::fabs(mean[1]) > 0.8 ? -1.0 : 0.0};
      const double along = ref[0] * mean[0] + ref[1] * mean[1] + ref[2] * mean[2];
      double w[3];
      for (int c = 0; c < 3; ++c) w[c] = ref[c] - along * mean[c];
      const double wl = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
      if (wl > DBL_MIN) {
        for (int c = 0; c < 3; ++c) up[c] = w[c] / wl;
      } else {
        up[0] = 0, up[1] = 0, up[2] = 1;
      }
    }
  }
  // The up direction written in each triangle's edge basis, carried to UV.
  const uint32_t* tri = static_cast<const uint32_t*>(m->triangles.data);
  for (uint32_t f = 0; f < faces; ++f) {
    const double* up = up3 + 3 * uint64_t{m->face_chart[f]};
    double* out = up_uv + 2 * uint64_t{m->face_chart[f]};
    for (uint32_t i = m->face_triangle_start[f]; i < m->face_triangle_start[f + 1]; i += 3) {
      const uint32_t c0 = tri[i], c1 = tri[i + 1], c2 = tri[i + 2];
      double p0[3], p1[3], p2[3], e1[3], e2[3];
      Corner_position(m->geometry, c0, p0);
      Corner_position(m->geometry, c1, p1);
      Corner_position(m->geometry, c2, p2);
      for (int c = 0; c < 3; ++c) e1[c] = p1[c] - p0[c], e2[c] = p2[c] - p0[c];
      const double E = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
      const double G = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
      const double H = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
      const double D = E * G - H * H;
      // D is the squared length of the cross product of e1 and e2. Zero-area triangles, and those
      // where it is NaN, have no usable basis and add nothing.
      if (!(D > 0)) continue;
      const double a = up[0] * e1[0] + up[1] * e1[1] + up[2] * e1[2];
      const double b = up[0] * e2[0] + up[1] * e2[1] + up[2] * e2[2];
      // Solves for up's projection on the triangle as al * e1 + be * e2. With e1 = (1, 0, 0), e2 =
      // (0, 2, 0) and up = (0, 1, 0), E = 1, G = 4, H = 0 and D = 4, giving al = 0 and be = 0.5.
      const double al = (a * G - b * H) / D, be = (b * E - a * H) / D;
      const double sd = std::sqrt(D);
      // The same weights applied to the UV edges give the image of up; sd is twice the triangle's
      // 3D area, so large triangles count for more.
      out[0] += sd * (al * (m->u[c1] - m->u[c0]) + be * (m->u[c2] - m->u[c0]));
      out[1] += sd * (al * (m->v[c1] - m->v[c0]) + be * (m->v[c2] - m->v[c0]));
    }
  }
  uint8_t* has_up = scope.calloc_array<uint8_t>(n);
  double* theta_up = scope.calloc_array<double>(n);
  if (!has_up || !theta_up) return 0;
  for (uint32_t k = 0; k < n; ++k) {
    for (uint32_t j = 0; j < kTrialSlots; ++j) {
      Uv_turn_cos_sin(j * kPi / 96, &slot_cos[uint64_t{j} * n + k], &slot_sin[uint64_t{j} * n + k]);
    }
    const double du = up_uv[2 * uint64_t{k}], dv = up_uv[2 * uint64_t{k} + 1];
    double c = 1, s = 0;
    // Contributions that cancel or are all missing leave no direction; the chart then keeps has_up
    // at 0 and is placed by box area alone.
    if (std::hypot(du, dv) > 0) {
      has_up[k] = 1;
      // The turn that brings the direction onto +V: a direction along +U has atan2 = 0 and so
      // needs a quarter turn.
      theta_up[k] = kPi / 2 - std::atan2(dv, du);
      Uv_turn_cos_sin(theta_up[k], &c, &s);
    }
    slot_cos[uint64_t{kTrialSlots} * n + k] = c;
    slot_sin[uint64_t{kTrialSlots} * n + k] = s;
  }
  uint64_t borders = 0;
  for (uint32_t c = 0; c < m->corner_count; ++c) borders += Border(m, c);
  // Every slot scans the same border corners: gather them once, in corner
  // order, so the boxes see the corners in the order they always did.
  BorderCorner* border = scope.alloc_array<BorderCorner>(borders);
  if (!border && borders) return 0;
  for (uint32_t c = 0, i = 0; c < m->corner_count; ++c) {
    if (Border(m, c)) border[i++] = BorderCorner{m->u[c], m->v[c], m->face_chart[m->corner_face[c]]};
  }
  const auto slot_boxes = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t j = lo; j < hi; ++j) {
      Box* b = boxes + j * n;
      // Starts inverted so that the first corner sets all four sides; a chart without border
      // corners stays inverted.
      for (uint32_t k = 0; k < n; ++k) b[k] = Box{DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
      const double* cs = slot_cos + j * n;
      const double* sn = slot_sin + j * n;
      for (uint64_t i = 0; i < borders; ++i) {
        const BorderCorner& bc = border[i];
        const uint32_t k = bc.chart;
        const double u = bc.u * cs[k] - bc.v * sn[k];
        const double v = bc.u * sn[k] + bc.v * cs[k];
        Box& x = b[k];
        x.lo_u = Uv_fmin(x.lo_u, u), x.hi_u = Uv_fmax(x.hi_u, u);
        x.lo_v = Uv_fmin(x.lo_v, v), x.hi_v = Uv_fmax(x.hi_v, v);
      }
    }
  };
  if (borders < kParallelBorderFrom) {
    slot_boxes(0, 0, kSlots);
  } else {
    Parallel_tasks(kSlots, slot_boxes);
  }
  // The inverted box of a chart without border corners reads as area 0 instead of overflowing.
  const auto area = [](const Box& b) { return b.hi_u < b.lo_u ? 0.0 : (b.hi_u - b.lo_u) * (b.hi_v - b.lo_v); };
  for (uint32_t k = 0; k < n; ++k) {
    double best = DBL_MAX, best_angle = 0;
    for (uint32_t j = 0; j < kTrialSlots; ++j) {
      const double a = area(boxes[uint64_t{j} * n + k]);
      if (a < kNearTie * best) best = a, best_angle = j * kPi / 96;
    }
    const double up_area = area(boxes[uint64_t{kTrialSlots} * n + k]);
    double theta;
    // With a best area of 2.0, an upright box of 2.15 is accepted and one of 2.3 is not.
    if (has_up[k] && up_area <= kUprightSlack * best) {
      theta = theta_up[k];
    } else if (!has_up[k]) {
      theta = best_angle;
    } else {
      theta = best_angle;
      double nearest = DBL_MAX;
      for (int q = 0; q < 4; ++q) {
        // Quarter turns keep the box area, so the tight angle can still be moved near upright for
        // free. With best_angle at 15 degrees and theta_up at 200, the candidates 15, 105, 195 and
        // 285 lie 175, 95, 5 and 85 away, and 195 wins.
        const double t = best_angle + q * kPi / 2;
        const double d = std::fabs(std::remainder(t - theta_up[k], 2 * kPi));
        if (d < nearest) nearest = d, theta = t;
      }
    }
    Uv_turn_cos_sin(theta, &turn[2 * uint64_t{k}], &turn[2 * uint64_t{k} + 1]);
  }
  for (uint32_t c = 0; c < m->corner_count; ++c) {
    const uint32_t k = m->face_chart[m->corner_face[c]];
    const double cs = turn[2 * uint64_t{k}], sn = turn[2 * uint64_t{k} + 1];
    // Both results are computed before either is stored, as each needs the old u and v.
    const double u = m->u[c] * cs - m->v[c] * sn, v = m->u[c] * sn + m->v[c] * cs;
    m->u[c] = u;
    m->v[c] = v;
  }
  return 1;
}

}  // namespace brim
