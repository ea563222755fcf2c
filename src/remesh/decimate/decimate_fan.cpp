// Fan validity of a collapse: the triangles around the edge, with their
// moving corner at the candidate position, must not flip, tilt too far from
// their current or topology-time normals, degenerate, turn inside out on a
// fitted primitive, or fold their texture coordinates. A triangle that
// fails moves to the front of the fan list, so the next position of the
// same edge tries it first.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "remesh/decimate/decimate_evaluate.h"
#include "remesh/decimate/decimate_internal.h"
#include "runtime/math/array3.h"

namespace brim {

namespace {

// Cosines of the largest tilt from the reference normal: about 26 degrees here and about 18
// degrees for the stricter limit below.
constexpr double kReferenceCos = 0.9;
constexpr double kReferenceCosConditioned = 0.95;
constexpr double kDegenerate = 1e-24;
constexpr double kCurvedSurface = 0.05;
constexpr double kQualityGain = 1.000001;
constexpr double kUvAreaFloor = 1e-16;
constexpr double kUvShrink = 0.02;

// Both edges must start at the same corner, as the third is taken as their difference. The square
// of the result scales like a squared cross product, so the ratios built from the two don't depend
// on the size of the mesh.
double Longest_edge_sq(const double* e1, const double* e2) {
  const double e3[3] = {e2[0] - e1[0], e2[1] - e1[1], e2[2] - e1[2]};
  double k = Array3d_dot(e1, e1);
  const double b = Array3d_dot(e2, e2), c = Array3d_dot(e3, e3);
  if (b > k) k = b;
  if (c > k) k = c;
  return k;
}

const DecimatePrimitive* Triangle_primitive(const DecimateState* s, uint32_t t) {
  if (!s->triangle_primitive || !s->primitives) return nullptr;
  const uint32_t id = s->triangle_primitive[t];
  // Ids start at 1 and 0 means no primitive; an id past the table is treated the same way.
  if (id == 0 || id > s->primitive_count) return nullptr;
  return s->primitives + (id - 1);
}

// The geometric checks of one fan triangle with its corner `slot` moved.
bool Geometry_passes(const DecimateState* s, uint32_t t, uint32_t slot, const double before[3][3], const double* x) {
  const DecimateTriangle& tr = s->triangles[t];
  double q[3][3];
  std::memcpy(q, before, sizeof(q));
  std::memcpy(q[slot], x, 3 * sizeof(double));
  double e1[3] = {q[1][0] - q[0][0], q[1][1] - q[0][1], q[1][2] - q[0][2]};
  double e2[3] = {q[2][0] - q[0][0], q[2][1] - q[0][1], q[2][2] - q[0][2]};
  double n[3];
  Array3d_cross(e1, e2, n);
  double v = Array3d_dot(n, n);
  const double area[3] = {tr.area_vector[0], tr.area_vector[1], tr.area_vector[2]};
  const double c = Array3d_dot(area, area);
  // The negated comparisons also reject NaN, which a plain "less or equal" would let through.
  if (!(c > DBL_MIN) || !(v > DBL_MIN)) return false;
  const DecimatePrimitive* P = Triangle_primitive(s, t);
  const float* uf = s->reference_normals + 3 * uint64_t{t};
  const double u[3] = {uf[0], uf[1], uf[2]};
  const double un = Array3d_dot(u, n);
  if (P) {
    double d[3];
    for (int k = 0; k < 3; ++k) d[k] = (q[0][k] + q[1][k] + q[2][k]) / 3.0 - P->origin[k];
    if (P->kind == kPrimitiveCylinder || P->kind == kPrimitiveCone) {
      const double h = Array3d_dot(d, P->axis);
      for (int k = 0; k < 3; ++k) d[k] -= h * P->axis[k];
      if (P->kind == kPrimitiveCone) {
        const double dd = Array3d_dot(d, d);
        if (dd > DBL_MIN && std::isfinite(dd)) {
          const double inv = 1.0 / std::sqrt(dd);
          // On a cone the surface normal leans against the slope: the unit radial direction minus
          // slope times the axis. Without the normalisation the slope would be weighed against the
          // distance from the axis.
          for (int k = 0; k < 3; ++k) d[k] = d[k] * inv - P->slope * P->axis[k];
        } else {
          // A centroid on the axis has no radial direction. The zero vector makes the side test
          // below fail.
          d[0] = d[1] = d[2] = 0.0;
        }
      }
    }
    if (!(Array3d_dot(n, d) * P->orientation > 0.0)) return false;
    // On a primitive only the side matters: threshold 0.
    if (!(un > 0.0)) return false;
  } else {
    const double th = s->condition_fans && s->region_ids ? kReferenceCosConditioned : kReferenceCos;
    // Comparing squares avoids a square root but loses the sign, so un > 0 is tested separately; a
    // flipped triangle would pass otherwise. The test against the current area vector below is
    // built the same way.
    if (!(un > 0.0) || !(un * un >= th * th * v)) return false;
  }
  const double na = Array3d_dot(n, area);
  const double lim = s->normal_change_limit;
  if (!(na > 0.0) || !(na * na > lim * lim * c * v)) return false;
  double K = Longest_edge_sq(e1, e2);
  // For a longest edge of 1 this rejects a cross product of length 1e-12 or less.
  if (v <= K * K * kDegenerate) return false;
  // Shrinks the edges along the primitive's straight direction before shape is measured, so long
  // triangles that follow it aren't refused as slivers. With a scale of 0.25 an axial part of 4
  // counts as 1. The normal tests above have already used the true shape.
  if (P && (P->kind == kPrimitiveCylinder || P->kind == kPrimitiveCone) && P->axial_scale < 1.0) {
    double a[3];
    Primitive_axial_direction(P, q, a);
    const double h1 = Array3d_dot(e1, a), h2 = Array3d_dot(e2, a);
    for (int k = 0; k < 3; ++k) {
      e1[k] += h1 * (P->axial_scale - 1.0) * a[k];
      e2[k] += h2 * (P->axial_scale - 1.0) * a[k];
    }
    Array3d_cross(e1, e2, n);
    v = Array3d_dot(n, n);
    K = Longest_edge_sq(e1, e2);
  } else if (!P && s->curvature) {
    float kmax = 0.0f;
    for (int k = 0; k < 3; ++k) {
      const float kv = s->curvature[tr.v[k]];
      if (kv > kmax) kmax = kv;
    }
    if (kmax * s->diagonal > kCurvedSurface) {
      const double pt = s->primitive_tolerance;
      // The bracket is the squared sine of the tilt from the reference normal, so the right side
      // is the squared rise of the longest edge over that tilt. A sine of 0.1 and an edge of 2
      // give 0.04, a rise of 0.2, which must fit in the primitive tolerance times the diagonal.
      if (!(pt * pt * s->diagonal_sq >= (1.0 - un * un / v) * K)) return false;
    }
  }
  // v / K^2 measures shape regardless of size: 0.75 for an equilateral triangle, near 0 for a
  // sliver.
  if (!(v >= tr.quality_floor * K * K)) {
    if (!P || (P->kind != kPrimitiveSphere && P->kind != kPrimitiveEllipsoid)) return false;
    const double b1[3] = {before[1][0] - before[0][0], before[1][1] - before[0][1], before[1][2] - before[0][2]};
    const double b2[3] = {before[2][0] - before[0][0], before[2][1] - before[0][1], before[2][2] - before[0][2]};
    const double O = Longest_edge_sq(b1, b2);
    // On a sphere or ellipsoid a triangle under the floor still passes if its shape improves on
    // the old one by more than one part in a million. Cross-multiplying avoids dividing by the
    // edge lengths.
    if (!(O * O * v > K * K * c * kQualityGain)) return false;
  }
  return std::isfinite(v) && std::isfinite(K);
}

// The uv part of a cache entry, read on first use.
void Fill_uv(DecimateState* s, EvalScratch* sc, uint32_t t, EvalFanCache& e) {
  for (int k = 0; k < 3; ++k) {
    e.wedge[k] = Wedge_find(s, sc, s->triangles[t].corner[k]);
    e.uv[k][0] = s->wedges[e.wedge[k]].u;
    e.uv[k][1] = s->wedges[e.wedge[k]].v;
  }
  // Twice the signed uv area, so its sign gives the orientation: (0,0), (1,0), (0,1) gives 1.
  // Uv_passes computes the moved area with the same corner order so that the signs can be
  // compared.
  e.uv_area = (double{e.uv[2][1]} - e.uv[0][1]) * (double{e.uv[1][0]} - e.uv[0][0]) -
              (double{e.uv[1][1]} - e.uv[0][1]) * (double{e.uv[2][0]} - e.uv[0][0]);
}

// Looks up the moving corner's new uv in the plan, first among the pairs and then among the other
// wedges; a wedge in neither keeps its current uv. The plan's values must therefore be filled for
// the position under test.
bool Uv_passes(const DecimateState* s, const EvalFanCache& e, uint32_t slot, const CollapsePlan* plan) {
  const uint32_t w = e.wedge[slot];
  double nu = s->wedges[w].u, nv = s->wedges[w].v;
  bool found = false;
  for (uint32_t i = 0; i < plan->pair_count && !found; ++i)
    if (plan->pair_first[i] == w || plan->pair_second[i] == w) {
      nu = plan->pair_value[i][0];
      nv = plan->pair_value[i][1];
      found = true;
    }
  for (uint32_t i = 0; i < plan->other_count && !found; ++i)
    if (plan->other_wedge[i] == w) {
      nu = plan->other_value[i][0];
      nv = plan->other_value[i][1];
      found = true;
    }
  double uv[3][2];
  for (int k = 0; k < 3; ++k) {
    uv[k][0] = e.uv[k][0];
    uv[k][1] = e.uv[k][1];
  }
  uv[slot][0] = nu;
  uv[slot][1] = nv;
  const double o = (uv[2][1] - uv[0][1]) * (uv[1][0] - uv[0][0]) - (uv[1][1] - uv[0][1]) * (uv[2][0] - uv[0][0]);
  const double h = e.uv_area;
  if (!std::isfinite(o)) return false;
  // The moved triangle must keep its orientation and at least 2% of its uv area: from 0.5 it may
  // shrink to 0.01. Areas that start at the floor or below have no reliable sign and are let
  // through.
  if (std::fabs(h) > kUvAreaFloor && (o * h <= 0.0 || std::fabs(o) < kUvShrink * std::fabs(h))) return false;
  return true;
}

}  // namespace

// The direction in which the surface is straight: the axis, or on a cone the axis tilted by slope
// towards the triangle's centroid and normalised. The zero vector it can return makes the axial
// scaling in Geometry_passes do nothing.
void Primitive_axial_direction(const DecimatePrimitive* P, const double tri[3][3], double* out) {
  out[0] = P->axis[0];
  out[1] = P->axis[1];
  out[2] = P->axis[2];
  if (P->kind != kPrimitiveCone) return;
  double r[3];
  for (int k = 0; k < 3; ++k) r[k] = (tri[0][k] + tri[1][k] + tri[2][k]) / 3.0 - P->origin[k];
  const double h = Array3d_dot(r, P->axis);
  for (int k = 0; k < 3; ++k) r[k] -= h * P->axis[k];
  const double rr = Array3d_dot(r, r);
  if (rr > DBL_MIN && std::isfinite(rr)) {
    const double inv = 1.0 / std::sqrt(rr);
    for (int k = 0; k < 3; ++k) r[k] *= inv;
  } else {
    r[0] = r[1] = r[2] = 0.0;
  }
  double d[3];
  for (int k = 0; k < 3; ++k) d[k] = P->axis[k] + P->slope * r[k];
  const double dd = Array3d_dot(d, d);
  if (dd > DBL_MIN && std::isfinite(dd)) {
    const double inv = 1.0 / std::sqrt(dd);
    for (int k = 0; k < 3; ++k) out[k] = d[k] * inv;
  } else {
    out[0] = out[1] = out[2] = 0.0;
  }
}

int Decimate_fan_reject(EvalScratch* sc, uint32_t k) {
  // k counts from 1, so entry k - 1 is the one that failed, and k = 1 is in front already. The
  // swap moves whole entries, so each keeps its cache slot. The 0 returned serves as the caller's
  // own verdict.
  if (sc->fan_count <= kEvalFanMax && k >= 2 && k <= kEvalFanMax) {
    const EvalFanEntry e = sc->fan[k - 1];
    sc->fan[k - 1] = sc->fan[0];
    sc->fan[0] = e;
  }
  return 0;
}

int Decimate_check_fan(DecimateState* s, EvalScratch* sc, uint32_t first, uint32_t second, const double* x,
                       int32_t* faces_removed, const CollapsePlan* plan, int32_t mode) {
  if (!std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2])) return 0;
  const bool geometric = !(mode & kFanSkipGeometry);
  const bool uv = (mode & kFanUv) && s->wedges;
  uint32_t examined = 0;
  auto test = [&](uint32_t corner, EvalFanCache* cache, uint32_t slot_bit) -> bool {
    const uint32_t t = corner / 3, slot = corner % 3;
    ++examined;
    double local[3][3];
    // For a cached triangle this points into the cache entry, so the copy below fills the cache
    // itself; otherwise the corners go to the local array.
    double (*before)[3] = local;
    if (cache) before = cache->p;
    // Each cache slot has one bit in a 64-bit mask, so slot numbers must stay below 64.
    if (!cache || !(sc->cache_geometry & (uint64_t{1} << slot_bit))) {
      for (int k = 0; k < 3; ++k) std::memcpy(before[k], s->vertices[s->triangles[t].v[k]].position, 3 * sizeof(double));
      if (cache) sc->cache_geometry |= uint64_t{1} << slot_bit;
    }
    if (geometric && !Geometry_passes(s, t, slot, before, x)) return false;
    if (uv) {
      EvalFanCache tmp;
      EvalFanCache* e = cache ? cache : &tmp;
      if (!cache || !(sc->cache_uv & (uint64_t{1} << slot_bit))) {
        Fill_uv(s, sc, t, *e);
        if (cache) sc->cache_uv |= uint64_t{1} << slot_bit;
      }
      if (!Uv_passes(s, *e, slot, plan)) return false;
    }
    return true;
  };
  int32_t faces = sc->faces_removed;
  // A fan that fits the list uses the cache and the face count from the link test. A longer one is
  // found again by walking both chains, without cache or reordering.
  if (sc->fan_count <= kEvalFanMax) {
    for (uint32_t i = 0; i < sc->fan_count; ++i) {
      const EvalFanEntry& f = sc->fan[i];
      if (!test(f.corner, &sc->cache[f.cache_slot], f.cache_slot)) return Decimate_fan_reject(sc, examined);
    }
  } else {
    faces = 0;
    for (uint32_t v : {first, second}) {
      const uint32_t other = v == first ? second : first;
      for (uint32_t c = s->vertices[v].corner_head; c != kDecimateNone; c = s->corner_next[c]) {
        const DecimateTriangle& t = s->triangles[c / 3];
        if (!t.alive || t.v[c % 3] != v) continue;
        if (t.v[0] == other || t.v[1] == other || t.v[2] == other) {
          // An edge triangle is in both ends' chains, so it is counted in first's walk and merely
          // skipped in second's.
          if (v == first) ++faces;
          continue;
        }
        if (!test(c, nullptr, 0)) return 0;
      }
    }
  }
  // With no triangle around the edge other than its own, the collapse would leave nothing behind
  // at the merged vertex.
  if (examined == 0) return 0;
  *faces_removed = faces;
  return faces != 0;
}

}  // namespace brim
