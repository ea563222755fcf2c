// A closed sphere or ellipsoid simplified in one step: a geodesic
// polyhedron of about the requested size built on the fitted shape, kept
// when it stays within the tolerance of the input's facets.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "meshops/primitives/primitives.h"
#include "remesh/decimate/decimate_internal.h"
#include "remesh/decimate/decimate_shapes.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"

namespace brim {

namespace {

// Highest target ratio at which the one-step replacement is tried; above it the function returns 0
// at once.
constexpr float kReplaceRatio = 0.1f;
// An icosahedron, the largest base solid, has twelve vertices. This sizes the direction and edge
// tables, and a thirteenth distinct direction fails the build.
constexpr uint32_t kMaxBasePoints = 12;
constexpr uint32_t kMaxAttempts = 16;
constexpr uint32_t kMaxFrequency = 256;
// 4 pi, the solid angle a closed surface covers around an inner point when it wraps that point
// exactly once.
constexpr double kFullSolidAngle = 12.566370614359172;
constexpr double kSolidAngleSlack = 1e-5;
// Rounding allowance of the unit-frame radii against the tolerance.
const double kRadiusSlack = std::ldexp(1.0, -46);

// A zero vector is left as it is, which avoids a division by zero.
void Normalize(double* a) {
  const double l = std::sqrt(Array3d_dot(a, a));
  if (l > 0)
    for (int k = 0; k < 3; ++k) a[k] /= l;
}
// Row-major 3x3 matrix times vector. out must not be the same array as x, because each row is
// written before the next one reads x.
void Apply(const double* m, const double* x, double* out) {
  for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * x[0] + m[3 * r + 1] * x[1] + m[3 * r + 2] * x[2];
}

struct Builder {
  const DecimateState* s;
  const double* centre;
  Geometry* mesh;
  // Doubles as the count of points placed so far. Nothing here checks it against the size of
  // positions, so the array must be sized beforehand.
  uint64_t next = 0;
  // Places the unit direction u on the shape and stores it as point next.
  void place(const double* u) {
    double w[3];
    Apply(s->world_map, u, w);
    VectorArray_set(&mesh->positions, next++,
                    Vec3{static_cast<float>(w[0] + centre[0]), static_cast<float>(w[1] + centre[1]),
                         static_cast<float>(w[2] + centre[2])});
  }
};

void Base_solid(Geometry* out, uint32_t faces) {
  if (faces == 4) Primitives_create_tetrahedron(out, 1.0f);
  else if (faces == 8) Primitives_create_octahedron(out, 1.0f);
  else Primitives_create_icosahedron(out, 1.0f);
}

}  // namespace

// Returns 1 once result is replaced, 0 when the attempt is given up, and -1 when the polyhedron
// passes every shape check but strays beyond the tolerance, so a finer one may fit. result is
// untouched unless 1 is returned.
int RoundShape_build_geodesic(DecimateState* s, Geometry* result, uint32_t base_faces, uint32_t n) {
  const uint64_t T = uint64_t{n} * n * base_faces;
  // Euler's formula for a closed triangle mesh of sphere type: 20 base faces at n = 2 give T = 80
  // and V = 42.
  const uint64_t V = T / 2 + 2;
  if (!(T < s->live_count) || 3 * base_faces > 60 || n == 0) return 0;
  // The solid's builder initialises the record itself; initialising it here
  // as well would drop the first face-offset block.
  Geometry base;
  Base_solid(&base, base_faces);
  const uint64_t faces = Geometry_face_count(&base);
  double dirs[kMaxBasePoints][3];
  uint32_t distinct = 0;
  uint32_t corner_base[60];
  bool ok = faces == base_faces && base.corner_points.count == 3 * faces;
  for (uint64_t c = 0; ok && c < 3 * faces; ++c) {
    const Vec3 p = VectorArray_get(&base.positions, static_cast<uint64_t>(base.corner_points.data[c]));
    double u[3] = {p.x, p.y, p.z};
    Normalize(u);
    // Exact equality is enough to merge corners, since equal positions normalise to identical
    // values.
    uint32_t k = 0;
    while (k < distinct && !(dirs[k][0] == u[0] && dirs[k][1] == u[1] && dirs[k][2] == u[2])) ++k;
    if (k == distinct) {
      if (distinct == kMaxBasePoints) {
        ok = false;
        break;
      }
      std::memcpy(dirs[distinct++], u, sizeof(u));
    }
    corner_base[c] = k;
  }
  Geometry_free(&base);
  if (!ok) return 0;

  const double* centre = s->primitives[0].origin;
  Geometry poly;
  Geometry_init(&poly);
  // Grids share their edge points, so a few more may be made than the
  // closed count says; the count check below catches that.
  const uint64_t room = V + 3 * faces * (n + 1) + 16;
  if (!VectorArray_resize(&poly.positions, room) || !PodArray_resize(AsPod(&poly.face_offsets), T + 1) ||
      !PodArray_resize(AsPod(&poly.corner_points), 3 * T)) {
    Geometry_free(&poly);
    return 0;
  }
  Builder b{s, centre, &poly};
  // Base points go in first, so base point k is also point k of poly; edge_point relies on this
  // when it returns a or c directly.
  for (uint32_t k = 0; k < distinct; ++k) b.place(dirs[k]);
  // First edge point of each base edge (smaller end first), none yet.
  uint32_t edge_first[kMaxBasePoints][kMaxBasePoints];
  std::memset(edge_first, 0xFF, sizeof(edge_first));
  auto along = [&](uint32_t a, uint32_t c, uint32_t k, double* out) {
    for (int j = 0; j < 3; ++j) out[j] = double(n - k) * dirs[a][j] + double(k) * dirs[c][j];
    Normalize(out);
  };
  for (uint64_t f = 0; f < faces; ++f)
    for (int e = 0; e < 3; ++e) {
      uint32_t a = corner_base[3 * f + e], c = corner_base[3 * f + (e + 1) % 3];
      if (a > c) std::swap(a, c);
      // An edge met again from its second face is skipped, so both faces index the same points and
      // the surface closes without duplicates.
      if (a == c || edge_first[a][c] != kDecimateNone) continue;
      edge_first[a][c] = static_cast<uint32_t>(b.next);
      for (uint32_t k = 1; k < n; ++k) {
        double u[3];
        along(a, c, k, u);
        b.place(u);
      }
    }
  // Point of an edge grid position k (0..n) running from base point a to c.
  auto edge_point = [&](uint32_t a, uint32_t c, uint32_t k) -> uint32_t {
    if (k == 0) return a;
    if (k == n) return c;
    if (a < c) return edge_first[a][c] + (k - 1);
    // Points are stored from the smaller end, so a reversed edge counts back: with n = 4, k = 1 is
    // the third stored point, offset 2.
    return edge_first[c][a] + (n - k - 1);
  };
  uint32_t* grid = static_cast<uint32_t*>(Heap_alloc_array(uint64_t{n + 1} * (n + 1), sizeof(uint32_t)));
  if (!grid) {
    Geometry_free(&poly);
    return 0;
  }
  uint64_t tri = 0;
  for (uint64_t f = 0; f < faces; ++f) {
    const uint32_t G = corner_base[3 * f], H = corner_base[3 * f + 1], I = corner_base[3 * f + 2];
    auto at = [&](uint32_t k, uint32_t l) -> uint32_t& { return grid[k * (n + 1) + l]; };
    for (uint32_t k = 0; k <= n; ++k)
      for (uint32_t l = 0; k + l <= n; ++l) {
        // From G, k steps towards H and l towards I. Border positions reuse the shared edge
        // points; only interior positions create new ones.
        if (l == 0) at(k, l) = edge_point(G, H, k);
        else if (k == 0) at(k, l) = edge_point(G, I, l);
        else if (k + l == n) at(k, l) = edge_point(H, I, l);
        else {
          double u[3];
          for (int j = 0; j < 3; ++j) u[j] = k * dirs[H][j] + l * dirs[I][j] + double(n - k - l) * dirs[G][j];
          Normalize(u);
          at(k, l) = static_cast<uint32_t>(b.next);
          b.place(u);
        }
      }
    for (uint32_t k = 0; k < n; ++k)
      for (uint32_t l = 0; k + l < n; ++l) {
        const uint32_t cells[2][3] = {{at(k, l), at(k + 1, l), at(k, l + 1)},
                                      {at(k + 1, l), at(k + 1, l + 1), at(k, l + 1)}};
        // The inverted second triangle does not fit in the last cell of a row. For n = 3 that
        // makes 6 upright and 3 inverted triangles, the expected 9.
        for (int c = 0; c < (k + l + 1 < n ? 2 : 1); ++c) {
          for (int j = 0; j < 3; ++j) poly.corner_points.data[3 * tri + j] = static_cast<int32_t>(cells[c][j]);
          ++tri;
        }
      }
  }
  Heap_free(grid);
  if (b.next != V || tri != T) {
    Geometry_free(&poly);
    return 0;
  }
  VectorArray_truncate(&poly.positions, V);
  for (uint64_t t = 0; t <= T; ++t) poly.face_offsets.data[t] = static_cast<int32_t>(3 * t);

  const DecimatePrimitive& P = s->primitives[0];
  double largest = 0.0, closest = DBL_MAX, total = 0.0, first_sign = 0.0;
  int verdict = 1;
  // The checks read back the stored float positions, so the rounding done in place counts towards
  // the measured error.
  for (uint64_t t = 0; t < T && verdict == 1; ++t) {
    int32_t* c = poly.corner_points.data + 3 * t;
    double p[3][3], q[3][3], r[3];
    for (int j = 0; j < 3; ++j) {
      const Vec3 v = VectorArray_get(&poly.positions, static_cast<uint64_t>(c[j]));
      p[j][0] = v.x;
      p[j][1] = v.y;
      p[j][2] = v.z;
      const double d[3] = {p[j][0] - centre[0], p[j][1] - centre[1], p[j][2] - centre[2]};
      Apply(s->unit_map, d, q[j]);
      r[j] = std::sqrt(Array3d_dot(q[j], q[j]));
      largest = std::fmax(largest, r[j]);
    }
    const double e1[3] = {q[1][0] - q[0][0], q[1][1] - q[0][1], q[1][2] - q[0][2]};
    const double e2[3] = {q[2][0] - q[0][0], q[2][1] - q[0][1], q[2][2] - q[0][2]};
    double nq[3];
    Array3d_cross(e1, e2, nq);
    // Six times the signed volume of the tetrahedron spanned by the centre and the triangle. Zero
    // or a change of sign means a flat or folded-over facet, which rejects the mesh.
    const double kappa = Array3d_dot(q[0], nq);
    if (t == 0) first_sign = kappa;
    if (kappa == 0.0 || (kappa > 0) != (first_sign > 0)) {
      verdict = 0;
      break;
    }
    // Only the stored indices are swapped; p and q keep their order, which does not matter because
    // the figures below use magnitudes.
    if (kappa * P.orientation < 0) std::swap(c[1], c[2]);
    const double w1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double w2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const double w3[3] = {p[2][0] - p[1][0], p[2][1] - p[1][1], p[2][2] - p[1][2]};
    double wn[3];
    Array3d_cross(w1, w2, wn);
    const double longest = std::fmax(Array3d_dot(w1, w1), std::fmax(Array3d_dot(w2, w2), Array3d_dot(w3, w3)));
    // Twice the area over the squared longest edge, about 0.866 for an equilateral triangle. The
    // negated test also rejects NaN.
    if (!(std::sqrt(Array3d_dot(wn, wn)) / longest >= s->needle_quality)) {
      verdict = 0;
      break;
    }
    // Distance from the centre to the triangle's plane, so no point of the facet lies nearer than
    // this.
    closest = std::fmin(closest, std::fabs(kappa) / std::sqrt(Array3d_dot(nq, nq)));
    total += 2.0 * std::atan2(std::fabs(kappa), r[0] * r[1] * r[2] + Array3d_dot(q[0], q[1]) * r[2] +
                                                    Array3d_dot(q[0], q[2]) * r[1] + Array3d_dot(q[1], q[2]) * r[0]);
  }
  // Matching signs alone would accept a surface wrapped twice around the centre; the summed solid
  // angle rules that out.
  if (verdict == 1 && !(std::isfinite(total) && std::fabs(total - kFullSolidAngle) <= kSolidAngleSlack)) verdict = 0;
  if (verdict == 1) {
    const double tau = s->primitive_tolerance * s->diagonal / s->shape_scale;
    const double gap = std::fmax(s->closed_outer - closest, largest - s->closed_inner);
    if (!(gap + largest * kRadiusSlack <= tau)) verdict = -1;
  }
  if (verdict != 1) {
    Geometry_free(&poly);
    return verdict;
  }
  Geometry_free(result);
  // The record is moved bytewise, so result now owns the arrays and poly must not be freed.
  std::memcpy(static_cast<void*>(result), &poly, sizeof(Geometry));
  return 1;
}

int Decimate_replace_round_shape(DecimateState* s, Geometry* result) {
  if (!s->closed_shape || !(s->ratio <= kReplaceRatio)) return 0;
  if (!((1.0 - s->closed_inner) * s->shape_scale <= s->primitive_tolerance * s->diagonal)) return 0;
  const uint64_t d = static_cast<uint64_t>(std::ceil(static_cast<double>(s->live_count) * s->ratio));
  uint32_t base = 20, n = 1;
  if (d < 8) base = 4;
  else if (d < 20) base = 8;
  else {
    // Rounds down to start at or below the wanted count: d = 400 gives n = 4 and 320 triangles.
    n = static_cast<uint32_t>(std::floor(std::sqrt(static_cast<double>(d) / 20.0)));
    if (n < 1) n = 1;
  }
  // Only -1 leads to another attempt. The base grows 4, 8, 20, then n runs 1, 2, 3, 4, 6, 9, 13
  // until a mesh fits, reaches the input's size or exceeds the frequency limit.
  for (uint32_t attempt = 0; attempt < kMaxAttempts && n <= kMaxFrequency; ++attempt) {
    const int r = RoundShape_build_geodesic(s, result, base, n);
    if (r >= 0) return r;
    if (base == 4) base = 8;
    else if (base == 8) base = 20;
    else n = n < 3 ? n + 1 : n + n / 2;
  }
  return 0;
}

}  // namespace brim
