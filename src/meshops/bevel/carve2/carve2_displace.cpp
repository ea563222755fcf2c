// The move of the flat band onto the bevel: every band vertex is carried
// across its selected edges onto the sampled profile spanned between the
// band borders, after the band polygons are triangulated and flipped toward
// a Delaunay triangulation of the still flat band; moves that turn a face
// over are backed off, and the faces of the bevel become generated.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_debug.h"
#include "meshops/bevel/carve2/carve2_displace.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "meshops/bevel/carve2/carve2_polygon.h"
#include "meshops/bevel/carve2/carve2_rows.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Most chains one vertex can be carried across. The entries sit inside Owner, so the whole table
// is one block, and a chain that arrives when the list is full is not added.
constexpr uint32_t kChainEntries = 8;

// Each selected edge has two frames, one per end, of kCarve2FrameDoubles doubles; `which` picks 0
// the tangent, 1 the direction into the first side, 2 the direction into the second. For edge 3,
// end 1, which 2 the read starts at kCarve2FrameDoubles * 7 + 6.
Carve2Vec Frame(const double* frames, uint32_t edge, uint32_t end, uint32_t which) {
  const double* f = frames + kCarve2FrameDoubles * (2ull * edge + end) + 3 * which;
  return {f[0], f[1], f[2]};
}

Vec3d ToVec3d(Carve2Vec v) { return {v.x, v.y, v.z}; }
Carve2Vec FromVec3d(Vec3d v) { return {v.x, v.y, v.z}; }

// The nearest edge of one chain as seen from a vertex: its field value there and the sheet of the
// node that reported it.
struct Entry {
  uint32_t edge;
  double value;
  int32_t sheet;
};

// What the field nodes of one vertex add up to. An owner of -1 means no edge reached it; a value
// below 1 lies inside that edge's band. `owner_sheet` is the sheet on which the owner's smallest
// value was found, and only the first `entry_count` entries are filled.
struct Owner {
  int32_t owner, owner2, owner_sheet;
  double value, value2;
  uint32_t entry_count;
  Entry entries[kChainEntries];
};

// Twice the area along the face normal, from the cross products of consecutive corners; over a
// closed loop the choice of the coordinate origin cancels. The triangle (0,0,0), (1,0,0), (0,1,0)
// gives (0,0,1) for its area of one half.
Carve2Vec AreaVector(const Carve2Mesh* m, const double* positions, uint32_t f) {
  Carve2Vec n{0, 0, 0};
  const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
  for (uint32_t c = begin; c < end; ++c)
    n = n + Carve2V_cross(Carve2V_at(positions, m->corner_vertices[c]),
                          Carve2V_at(positions, m->corner_vertices[c + 1 < end ? c + 1 : begin]));
  return n;
}

// The same doubled area vector as AreaVector, summed by Newell's formula, which also holds for
// polygons that are not quite planar. Only its direction matters to the caller, which looks at the
// sign of a dot product.
Carve2Vec Newell(const Carve2Mesh* m, const double* positions, uint32_t f) {
  Carve2Vec n{0, 0, 0};
  const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
  for (uint32_t c = begin; c < end; ++c) {
    const double* p = positions + 3ull * m->corner_vertices[c];
    const double* q = positions + 3ull * m->corner_vertices[c + 1 < end ? c + 1 : begin];
    n.x += (p[1] - q[1]) * (p[2] + q[2]);
    n.y += (p[2] - q[2]) * (p[0] + q[0]);
    n.z += (p[0] - q[0]) * (p[1] + q[1]);
  }
  return n;
}

// Prints the wall time since the previous line, so `last` must be set before the first call. With
// `on` false the clock is not read.
struct Timing {
  bool on = false;
  double last = 0;
  void line(const char* label) {
    if (!on) return;
    const double now = Clock_wall_ms();
    std::fprintf(stderr, "  displace %-18s %8.2f ms\n", label, now - last);
    last = now;
  }
};

}  // namespace

// Twice the area over the squared longest side, so the size of the triangle cancels. An
// equilateral triangle gives about 0.866, the largest value there is, a right isosceles one 0.5,
// and a sliver comes near 0. Three coincident corners give 0 instead of a division by zero.
double Carve2_triangle_quality(Carve2Vec p, Carve2Vec q, Carve2Vec r) {
  const double a = Carve2V_dot(q - p, q - p), b = Carve2V_dot(r - q, r - q), c = Carve2V_dot(p - r, p - r);
  const double longest = std::fmax(a, std::fmax(b, c));
  if (!(longest > 0)) return 0;
  return Carve2V_length(Carve2V_cross(q - p, r - p)) / longest;
}

// The angle at `p` between the rays to `a` and `b`, in radians. A ray of no length gives 0, so a
// degenerate triangle adds nothing to the angle sum of the flip test.
double Carve2_angle_at(Carve2Vec p, Carve2Vec a, Carve2Vec b) {
  const Carve2Vec u = a - p, v = b - p;
  const double lu = Carve2V_length(u), lv = Carve2V_length(v);
  if (!(lu > 0) || !(lv > 0)) return 0;
  double c = Carve2V_dot(u, v) / (lu * lv);
  // Rounding can carry the cosine of nearly parallel rays just past 1 or -1, where acos gives NaN.
  c = c < -1 ? -1 : (c > 1 ? 1 : c);
  return std::acos(c);
}

// The edge is directed: a-b is found only in the triangle that runs from a to b. The flips use it
// to check what the half-edge map returns, since a flip leaves the keys of the removed diagonal in
// the map.
int32_t Carve2Mesh_triangle_has_edge(const Carve2Mesh* m, uint32_t f, uint32_t a, uint32_t b) {
  if (Carve2Mesh_face_size(m, f) != 3) return 0;
  const uint32_t* v = m->corner_vertices + m->face_offsets[f];
  for (int k = 0; k < 3; ++k)
    if (v[k] == a && v[(k + 1) % 3] == b) return 1;
  return 0;
}

// Lawson's edge flipping, driven by a stack of triangles. Each popped triangle tries its three
// edges, and a flip pushes both changed triangles again. `values` is read for every corner of a
// kept triangle, and more than two sweeps count as two. The result is the number of flips; it is
// also 0 when memory runs out before the first sweep.
uint32_t Carve2_band_flips_sweeps(Carve2State* s, const double* values, uint32_t sweeps) {
  Carve2Mesh* m = &s->mesh;
  HeapScope scope;
  Carve2KeyMap half{};
  if (!Carve2KeyMap_init(&half, m->corner_count ? m->corner_count : 1)) return 0;
  // Frees the map on every return below, those for want of memory included.
  struct MapGuard {
    Carve2KeyMap* m;
    ~MapGuard() { Carve2KeyMap_free(m); }
  } guard{&half};
  auto* stack = scope.alloc_array<uint32_t>(m->face_count ? m->face_count : 1);
  // Set while a face is on the stack, so a face is there at most once and `face_count` slots are
  // enough.
  auto* queued = scope.calloc_array<uint8_t>(m->face_count ? m->face_count : 1);
  if (!stack || !queued) return 0;
  // The map is far larger than the caches: the slots of the faces a few
  // ahead are fetched before their inserts.
  constexpr uint32_t kAhead = 16;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (f + kAhead < m->face_count && m->face_states[f + kAhead] == kCarve2Kept)
      Carve2KeyMap_prefetch_face(&half, m->face_offsets, m->corner_vertices, m->face_count, f + kAhead,
                                 Carve2_half_edge_key);
    if (m->face_states[f] != kCarve2Kept || Carve2Mesh_face_size(m, f) != 3) continue;
    const uint32_t* v = m->corner_vertices + m->face_offsets[f];
    for (int k = 0; k < 3; ++k)
      if (!Carve2KeyMap_insert(&half, Carve2_half_edge_key(v[k], v[(k + 1) % 3]), f)) return 0;
  }
  uint32_t flips = 0;
  // Whether a field value lies on a row line: 1, or 1 - 2u / segments while that stays above 0.
  // Four segments give 1 and 0.5; five give 1, 0.6 and 0.2.
  auto row_line = [&](double value) {
    if (std::fabs(value - 1) <= 1e-9) return true;
    for (uint32_t u = 1; 2 * u < s->segments; ++u)
      if (std::fabs(value - (1 - 2.0 * u / s->segments)) <= 1e-9) return true;
    return false;
  };
  // The half-edge map serves every sweep: the first takes the slivers, a
  // second every band triangle.
  for (uint32_t sweep = 0; sweep < sweeps && sweep < 2; ++sweep) {
  // The quality measure never exceeds 0.866, so a limit of 1 lets every triangle through, while
  // 0.25 takes only the slivers.
  const double limit = sweep == 0 ? 0.25 : 1.0;
  uint32_t candidates = 0, top = 0;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (m->face_states[f] != kCarve2Kept || Carve2Mesh_face_size(m, f) != 3) continue;
    const uint32_t* v = m->corner_vertices + m->face_offsets[f];
    // A triangle is in the band as soon as one corner has a value below 1.
    if (!(values[v[0]] < 1 || values[v[1]] < 1 || values[v[2]] < 1)) continue;
    ++candidates;
    if (Carve2_triangle_quality(Carve2V_at(m, v[0]), Carve2V_at(m, v[1]), Carve2V_at(m, v[2])) <= limit) {
      stack[top++] = f;
      queued[f] = 1;
    }
  }
  // Bounds the pops of a sweep, so it ends even if rounding made flips undo each other. A hundred
  // candidates allow 816 pops.
  uint64_t budget = 8ull * candidates + 16;
  while (top > 0 && budget > 0) {
    const uint32_t f = stack[--top];
    queued[f] = 0;
    --budget;
    // Unless this pop flips, the next pop is the face below: its twins'
    // slots are fetched while this one is tested.
    if (top > 0) {
      const uint32_t g = stack[top - 1];
      if (Carve2Mesh_face_size(m, g) == 3) {
        const uint32_t* gv = m->corner_vertices + m->face_offsets[g];
        for (int k = 0; k < 3; ++k) Carve2KeyMap_prefetch(&half, Carve2_half_edge_key(gv[(k + 1) % 3], gv[k]));
      }
    }
    if (m->face_states[f] != kCarve2Kept || Carve2Mesh_face_size(m, f) != 3) continue;
    uint32_t* fv = m->corner_vertices + m->face_offsets[f];
    // The quality is tested again at the pop, because a neighbour's flip may have reshaped the
    // triangle since it was pushed.
    if (Carve2_triangle_quality(Carve2V_at(m, fv[0]), Carve2V_at(m, fv[1]), Carve2V_at(m, fv[2])) > limit) continue;
    for (uint32_t k = 1; k <= 3; ++k) {
      // Edge a-b with the opposite corner h, in the winding of the face. For k = 3 these are
      // corners 2, 0 and 1.
      const uint32_t a = fv[k - 1], b = fv[k % 3], h = fv[(k + 1) % 3];
      // The value tests read only this face, so they come before the lookup.
      if (!(values[a] < 1 || values[b] < 1 || values[h] < 1)) continue;
      // An edge whose two ends share a row value runs along that row; flipping it would break the
      // row line, so it stays.
      if (std::fabs(values[a] - values[b]) < 1e-9 && row_line(values[a])) continue;
      // The neighbour across a-b holds the edge in the other direction. It must be another kept
      // triangle that still has that edge and lies on the same sheet, so no flip crosses a sheet
      // border.
      const uint32_t e = Carve2KeyMap_find(&half, Carve2_half_edge_key(b, a));
      if (e == kCarve2None || e == f || m->face_states[e] != kCarve2Kept || !Carve2Mesh_triangle_has_edge(m, e, b, a) ||
          m->face_sheets[e] != m->face_sheets[f])
        continue;
      uint32_t* ev = m->corner_vertices + m->face_offsets[e];
      // The neighbour's corner opposite the shared edge, and its index there, which is needed to
      // fetch its corner source.
      uint32_t d = kCarve2None, dk = 0;
      for (uint32_t j = 0; j < 3; ++j)
        if (ev[j] != a && ev[j] != b) {
          d = ev[j];
          dk = j;
        }
      if (d == kCarve2None || d == h) continue;
      // The tests are independent, so the angle test, which most edges of
      // a band already near Delaunay fail, comes before the lookups.
      const Carve2Vec pa = Carve2V_at(m, a), pb = Carve2V_at(m, b), ph = Carve2V_at(m, h), pd = Carve2V_at(m, d);
      // The Delaunay test: the diagonal is wrong when the two angles facing it add up to more than
      // half a turn. In a square they add up to exactly that, and the margin keeps such a tie from
      // flipping back and forth.
      if (!(Carve2_angle_at(pd, pa, pb) + Carve2_angle_at(ph, pa, pb) > kPi + 1e-9)) continue;
      // A selected edge stays an edge of the mesh.
      if (Carve2KeyMap_find(&s->selected_map, Carve2_edge_key(a, b)) != kCarve2None) continue;
      // If h-d is already an edge in either direction, the flip would make a second edge between
      // the same two vertices. The key carries the start vertex in its high half and the end in
      // its low half, which lets the found face be checked against it.
      bool exists = false;
      for (const uint64_t key : {Carve2_half_edge_key(h, d), Carve2_half_edge_key(d, h)}) {
        const uint32_t g = Carve2KeyMap_find(&half, key);
        if (g != kCarve2None && m->face_states[g] != kCarve2Deleted &&
            Carve2Mesh_triangle_has_edge(m, g, static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key)))
          exists = true;
      }
      if (exists) continue;
      const Carve2Vec nf = Carve2V_unit(Carve2Mesh_face_normal(m, f)), ne = Carve2V_unit(Carve2Mesh_face_normal(m, e));
      // A cosine of 0.99999 is about a quarter of a degree; beyond that the flip would change the
      // shape of the surface and not just its diagonals.
      if (!(Carve2V_dot(nf, ne) >= 0.99999)) continue;
      // Both new triangles, a-d-h and d-b-h, must face the way `f` does. This fails when the quad
      // is not convex at a or b, where the new diagonal would run outside it.
      if (!(Carve2V_dot(Carve2V_cross(pd - pa, ph - pa), nf) > 0) || !(Carve2V_dot(Carve2V_cross(pb - pd, ph - pd), nf) > 0))
        continue;
      int32_t* fs = m->corner_sources + m->face_offsets[f];
      int32_t* es = m->corner_sources + m->face_offsets[e];
      // All four sources are read before either face is rewritten, since both faces are
      // overwritten in place. Each source goes on with its vertex; the one for d comes from the
      // neighbour.
      const int32_t sa = fs[k - 1], sb = fs[k % 3], sh = fs[(k + 1) % 3], sd = es[dk];
      // Both faces stay triangles, so they keep their corner slots and no offset changes.
      fv[0] = a, fv[1] = d, fv[2] = h;
      fs[0] = sa, fs[1] = sd, fs[2] = sh;
      ev[0] = d, ev[1] = b, ev[2] = h;
      es[0] = sd, es[1] = sb, es[2] = sh;
      // The six half-edges of the two new triangles, three for `f` and then three for `e`. The
      // keys of the removed diagonal a-b are not erased, which is why a lookup is checked against
      // the face it names.
      const uint64_t keys[6] = {Carve2_half_edge_key(a, d), Carve2_half_edge_key(d, h), Carve2_half_edge_key(h, a),
                                Carve2_half_edge_key(d, b), Carve2_half_edge_key(b, h), Carve2_half_edge_key(h, d)};
      for (int i = 0; i < 6; ++i)
        if (!Carve2KeyMap_insert(&half, keys[i], i < 3 ? f : e)) return flips + 1;
      // Both triangles have new shapes, and their outer edges may now fail the test, so both are
      // looked at again.
      if (!queued[e] && top < m->face_count) {
        stack[top++] = e;
        queued[e] = 1;
      }
      if (!queued[f] && top < m->face_count) {
        stack[top++] = f;
        queued[f] = 1;
      }
      ++flips;
      // a, b and h no longer describe the rewritten face; its other edges get their turn when it
      // is popped again.
      break;
    }
  }
  // A sweep that ran out of budget leaves its faces for the next to push.
  for (uint32_t i = 0; i < top; ++i) queued[stack[i]] = 0;
  }
  return flips;
}

// The first sweep alone, which starts from triangles of quality 0.25 or less.
uint32_t Carve2_band_flips(Carve2State* s, const double* values) { return Carve2_band_flips_sweeps(s, values, 1); }

// The point at parameter `t` of the profile polyline from PA (0) to PB (1) with the corner Q. With
// one segment, an exponent of 1, or no parallelogram frame from the three points, the profile is
// the straight segment PA-PB.
Carve2Vec Carve2_profile_point(const Carve2State* s, Carve2Vec PA, Carve2Vec Q, Carve2Vec PB, double t) {
  const uint32_t n = s->segments ? s->segments : 1;
  Vec3d K{}, U{}, V{};
  const bool frame = n > 1 && s->profile_exponent != 1.0f &&
                     Bevel_parallelogram_corner(ToVec3d(PA), ToVec3d(Q), ToVec3d(PB), &K, &U, &V);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  double g = n * t;
  // With uneven levels the parameter is first sent through the level table, linearly between
  // neighbours, so levels 0 to n must be filled.
  if (s->profile_nonuniform) {
    uint32_t i = static_cast<uint32_t>(std::floor(g));
    if (i > n - 1) i = n - 1;
    g = n * (s->profile_levels[i] * (1 - (g - i)) + s->profile_levels[i + 1] * (g - i));
  }
  uint32_t i = static_cast<uint32_t>(std::floor(g));
  // t = 1 gives g = n, which belongs to the last segment with a fraction of 1, not to a segment
  // past the end. With four segments t = 0.6 gives g = 2.4: 40% of the way from sample 2 to sample
  // 3.
  if (i > n - 1) i = n - 1;
  const double f = g - i;
  if (!frame) return PA + (PB - PA) * ((i + f) / n);
  // The two end samples are PA and PB themselves and not values computed from the frame, so the
  // profile meets the band borders without a rounding gap.
  auto sample = [&](uint32_t k) {
    if (k == 0) return PA;
    if (k == n) return PB;
    return FromVec3d(K) + FromVec3d(U) * s->profile_u[k] + FromVec3d(V) * s->profile_v[k];
  };
  const Carve2Vec a = sample(i), b = sample(i + 1);
  return a + (b - a) * f;
}

// Carries one point across selected edge `e`. In the cross section at the nearest point Q of the
// edge, the point has coordinates alpha and beta along the two side directions, in units of the
// width; its flat place F is replaced by R on the profile, and the difference is added to the
// point. `side` is 0 or 1 for a point on that side's sheet, 2 for any other sheet. Returns 0, with
// `out` untouched, when the width is not positive or the directions span no plane.
int32_t Carve2_displace_point(const Carve2State* s, const double* positions, const double* frames, uint32_t e,
                              const double point[3], int32_t side, double out[3]) {
  const Carve2Vec P{point[0], point[1], point[2]};
  const uint32_t lo = s->selected_lo[e], hi = s->selected_hi[e];
  const Carve2Vec A = Carve2V_at(positions, lo), B = Carve2V_at(positions, hi);
  const double L2 = Carve2V_dot(B - A, B - A);
  // `m` may lie outside 0 to 1 and is kept for the fade past the ends; `l` is the clamped copy
  // used to interpolate.
  const double m = L2 > 0 ? Carve2V_dot(P - A, B - A) / L2 : 0;
  const double l = m < 0 ? 0 : (m > 1 ? 1 : m);
  const Carve2Vec Q = A + (B - A) * l;
  // The width runs linearly between the ends: offsets 0.02 and 0.04 at l = 0.25 give 0.025.
  const double w = s->vertex_offset[lo] + l * (s->vertex_offset[hi] - s->vertex_offset[lo]);
  if (!(w > 0)) return 0;
  auto mix = [&](uint32_t which) { return Frame(frames, e, 0, which) * (1 - l) + Frame(frames, e, 1, which) * l; };
  const Carve2Vec tau = Carve2V_unit(mix(0));
  Carve2Vec a = mix(1), b = mix(2);
  // Blending the frames of the two ends can tilt the side directions along the edge, so the
  // tangent part is taken out before they are scaled to unit length.
  a = Carve2V_unit(a - tau * Carve2V_dot(a, tau));
  b = Carve2V_unit(b - tau * Carve2V_dot(b, tau));
  const Carve2Vec r = (P - Q) - tau * Carve2V_dot(P - Q, tau);
  const double c = Carve2V_dot(a, b);
  // The solve below divides by 1 - c * c, which vanishes when the side directions are parallel.
  // The other two tests catch a direction that did not come out with unit length.
  if (1 - c * c < 1e-6 || Carve2V_dot(a, a) < 0.5 || Carve2V_dot(b, b) < 0.5) return 0;
  double alpha = 0, beta = 0;
  if (side == 0) {
    // On one of the edge's own sheets the distance from the edge is the coordinate, whatever the
    // exact direction of r, and the other coordinate stays 0.
    alpha = Carve2V_length(r) / w;
  } else if (side == 1) {
    beta = Carve2V_length(r) / w;
  } else {
    // Elsewhere r is split into parts along a and b, which need not be perpendicular. With
    // perpendicular sides, a width of 0.02 and components 0.01 and 0.005, alpha is 0.5 and beta
    // 0.25.
    const double ra = Carve2V_dot(r, a), rb = Carve2V_dot(r, b);
    alpha = (ra - rb * c) / (1 - c * c) / w;
    beta = (rb - ra * c) / (1 - c * c) / w;
  }
  // At or beyond the border of the band the point stays where it is, which still counts as
  // success.
  if (alpha >= 1 || beta >= 1) {
    out[0] = P.x, out[1] = P.y, out[2] = P.z;
    return 1;
  }
  const double a1 = alpha > 0 ? alpha : 0, b1 = beta > 0 ? beta : 0;
  const Carve2Vec PA = Q + a * w, PB = Q + b * w, K = PA + PB - Q;
  // The larger coordinate picks the half of the profile. On the first side alpha = 1 gives t = 0,
  // the border point PA, and alpha = 0 gives 0.5, the middle; the second side mirrors this up to
  // 1. With alpha 0.5 and beta 0.25, t is 1/3. Both forms give 0.5 when the two are equal, and
  // neither divisor can reach 0, as both coordinates are below 1 here.
  const double t = a1 >= b1 ? 0.5 * (1 - a1) / (1 - b1) : 1 - 0.5 * (1 - b1) / (1 - a1);
  const Carve2Vec q = Carve2_profile_point(s, PA, Q, PB, t);
  // A point on either side, where the smaller coordinate is 0, lands on the profile itself. A
  // point between the sides is drawn toward K, the far corner of the parallelogram, by that
  // smaller coordinate.
  const Carve2Vec R = K + (q - K) * (1 - std::fmin(a1, b1));
  const Carve2Vec F = Q + a * (w * a1) + b * (w * b1);
  double fade = 1;
  const double L = std::sqrt(L2);
  // Past an end whose vertex degree is 1 the move dies out linearly over one width: half a width
  // beyond the end gives half the move, a full width or more none.
  if (m < 0 && s->vertex_degree[lo] == 1) fade = 1 - (-m) * L / w;
  if (m > 1 && s->vertex_degree[hi] == 1) fade = 1 - (m - 1) * L / w;
  if (fade < 0) fade = 0;
  // Adding the difference R - F, and not taking R itself, keeps the point's position along the
  // edge and whatever part of it F does not describe.
  const Carve2Vec o = P + (R - F) * fade;
  out[0] = o.x, out[1] = o.y, out[2] = o.z;
  return 1;
}

namespace {

// The blocks the steps share, all from the caller's scope: entry holds the
// flat positions (handed back as the undisplaced copy), moved the displaced
// ones, values each vertex's nearest field value.
struct DisplaceRun {
  Carve2State* s;
  Carve2Mesh* m;
  const double* frames;
  // Two sheets per selected edge, at 2 * edge and 2 * edge + 1: the sheets of its first and second
  // side.
  const int32_t* pairs;
  // The vertex count when the move starts, and the length of every per-vertex array here; corners
  // are compared with it before they index one.
  uint32_t V;
  bool debug;
  double* entry;
  double* moved;
  Owner* owners;
  // The sheet a vertex is pressed back onto after its move, or -1 for none.
  int32_t* target;
  double* values;
};

// Both position copies start as the flat mesh; no vertex has an owner yet.
bool Allocate(DisplaceRun& r, HeapScope& scope) {
  const Carve2Mesh* m = r.m;
  const uint32_t V = r.V;
  auto* entry = r.entry = scope.alloc_array<double>(3ull * (V ? V : 1));
  auto* moved = r.moved = scope.alloc_array<double>(3ull * (V ? V : 1));
  auto* owners = r.owners = scope.alloc_array<Owner>(V ? V : 1);
  auto* target = r.target = scope.alloc_array<int32_t>(V ? V : 1);
  auto* values = r.values = scope.alloc_array<double>(V ? V : 1);
  if (!entry || !moved || !owners || !target || !values) return false;
  std::memcpy(entry, m->positions, sizeof(double) * 3 * V);
  std::memcpy(moved, m->positions, sizeof(double) * 3 * V);
  for (uint32_t v = 0; v < V; ++v) {
    // A value of 1e300 makes the first real field value the nearer one.
    owners[v] = {-1, -1, -1, 1e300, 1e300, 0, {}};
    target[v] = -1;
  }
  return true;
}

// Each vertex keeps its nearest and second nearest selected edge, and per
// chain the nearest edge whose band reaches it.
void GatherOwners(const DisplaceRun& r) {
  const Carve2State* s = r.s;
  const uint32_t V = r.V;
  Owner* owners = r.owners;
  for (uint32_t k = 0; k < s->node_count; ++k) {
    const Carve2Node& node = s->nodes[k];
    if (node.vertex >= V) continue;
    Owner& o = owners[node.vertex];
    // A vertex can have several nodes, and each offers its two nearest edges. If one offers edge 5
    // at 0.3 and edge 7 at 0.6, and the next edge 7 at 0.2 and edge 5 at 0.4, the result is owner
    // 7 at 0.2 and second owner 5 at 0.3.
    const int32_t edges[2] = {node.best_edge, node.second_edge};
    const double vals[2] = {node.best, node.second};
    for (int i = 0; i < 2; ++i) {
      const int32_t edge = edges[i];
      if (edge < 0) continue;
      const double value = vals[i];
      const int32_t sheet = static_cast<int32_t>(node.sheet);
      // Only an edge whose band holds the vertex becomes an entry. Edges of one chain share one
      // entry, the nearest; otherwise the vertex would be carried across the same chain more than
      // once.
      if (value < 1) {
        bool same = false;
        for (uint32_t j = 0; j < o.entry_count; ++j)
          if (s->selected_chain[o.entries[j].edge] == s->selected_chain[edge]) {
            same = true;
            if (value < o.entries[j].value) o.entries[j] = {static_cast<uint32_t>(edge), value, sheet};
            break;
          }
        if (!same && o.entry_count < kChainEntries) o.entries[o.entry_count++] = {static_cast<uint32_t>(edge), value, sheet};
      }
      // The owner reported again by another node can only improve its own value; without this case
      // the same edge would also end up as the second owner.
      if (edge == o.owner) {
        if (value < o.value) {
          o.value = value;
          o.owner_sheet = sheet;
        }
      } else if (value < o.value) {
        o.owner2 = o.owner;
        o.value2 = o.value;
        o.owner = edge;
        o.value = value;
        o.owner_sheet = sheet;
      } else if (value < o.value2) {
        o.value2 = value;
        o.owner2 = edge;
      }
    }
  }
}

// A vertex whose owning node lies on a sheet other than the owner's two
// sides is later pressed back onto that sheet.
void MarkTargets(const DisplaceRun& r) {
  const Carve2State* s = r.s;
  const uint32_t V = r.V;
  const int32_t* pairs = r.pairs;
  const Owner* owners = r.owners;
  int32_t* target = r.target;
  for (uint32_t k = 0; k < s->node_count; ++k) {
    const Carve2Node& node = s->nodes[k];
    if (node.vertex >= V) continue;
    const Owner& o = owners[node.vertex];
    // The owners must be final before this runs. A node counts only if the vertex is inside the
    // band and the owning edge is one of the node's own two. If several nodes of a vertex qualify,
    // the last one sets the target.
    if (o.owner < 0 || !(o.value < 1) || (node.best_edge != o.owner && node.second_edge != o.owner)) continue;
    const int32_t sheet = static_cast<int32_t>(node.sheet);
    if (sheet != pairs[2 * o.owner] && sheet != pairs[2 * o.owner + 1]) target[node.vertex] = sheet;
  }
}

// BRIM_BEVEL_CARVE2_PROBE=x,y,z[,radius] prints the move of every vertex
// near that point.
struct Probe {
  int numbers;
  double px, py, pz, radius;
};

Probe ReadProbe(const char* probe) {
  // The radius is optional and stays at 0.003 when only three numbers are given; the caller prints
  // only when at least three were read.
  double radius = 0.003, px = 0, py = 0, pz = 0;
  int probe_numbers = probe ? std::sscanf(probe, "%lf,%lf,%lf,%lf", &px, &py, &pz, &radius) : 0;
  return {probe_numbers, px, py, pz, radius};
}

void PrintProbe(const DisplaceRun& r, const Probe& probe, uint32_t v, const double X[3]) {
  const Carve2State* s = r.s;
  const double* frames = r.frames;
  const int32_t* pairs = r.pairs;
  const double* entry = r.entry;
  const Owner& o = r.owners[v];
  const int32_t* target = r.target;
  const double px = probe.px, py = probe.py, pz = probe.pz, radius = probe.radius;
  const double dx = entry[3ull * v] - px, dy = entry[3ull * v + 1] - py, dz = entry[3ull * v + 2] - pz;
  // The distance is taken from the flat position, so the probe point is given in coordinates from
  // before the move.
  if (std::sqrt(dx * dx + dy * dy + dz * dz) < radius) {
    const uint32_t e = static_cast<uint32_t>(o.owner);
    const Carve2Vec tau = Frame(frames, e, 0, 0), da = Frame(frames, e, 0, 1), db = Frame(frames, e, 0, 2);
    std::fprintf(stderr,
                 "probe v%u (%.5f %.5f %.5f) -> (%.5f %.5f %.5f) own %u l%.3f sh%u [A sh%u B sh%u] own2 %d l%.3f "
                 "tsh %d tau(%.2f %.2f %.2f) dA(%.2f %.2f %.2f) dB(%.2f %.2f %.2f) off %.4f\n",
                 v, entry[3ull * v], entry[3ull * v + 1], entry[3ull * v + 2], X[0], X[1], X[2], e, o.value,
                 static_cast<uint32_t>(o.owner_sheet), static_cast<uint32_t>(pairs[2 * e]),
                 static_cast<uint32_t>(pairs[2 * e + 1]), o.owner2, o.value2, target[v], tau.x, tau.y, tau.z,
                 da.x, da.y, da.z, db.x, db.y, db.z, s->vertex_offset[s->selected_lo[e]]);
  }
}

// Every owned vertex is carried across its chains' edges in order of
// distance, skipping an edge a later one runs along, then pressed onto its
// target sheet; returns how many moved.
uint32_t MoveVertices(const DisplaceRun& r, const Probe& probe) {
  const Carve2State* s = r.s;
  const Carve2Mesh* m = r.m;
  const uint32_t V = r.V;
  const double* frames = r.frames;
  const int32_t* pairs = r.pairs;
  const double* entry = r.entry;
  double* moved = r.moved;
  Owner* owners = r.owners;
  const int32_t* target = r.target;
  double* values = r.values;
  const int probe_numbers = probe.numbers;
  const Carve2EdgeTable* t = &s->edges;
  uint32_t displaced = 0;
  for (uint32_t v = 0; v < V; ++v) {
    // Set for every vertex before the skips, since the triangulation, the flips and the final
    // marking read the values of unmoved vertices too.
    values[v] = owners[v].value;
    Owner& o = owners[v];
    if (o.owner < 0 || !(o.value < 1)) continue;
    // Where cut marks exist, a vertex they cover moves only with a mark of 1; a vertex past the
    // end of the marks is not held back.
    if (s->cut_vertex_marks && v < s->cut_vertex_mark_count && s->cut_vertex_marks[v] != 1) continue;
    // Insertion sort by field value, nearest first; the list has at most eight entries.
    for (uint32_t i = 1; i < o.entry_count; ++i) {
      const Entry x = o.entries[i];
      uint32_t j = i;
      while (j > 0 && o.entries[j - 1].value > x.value) {
        o.entries[j] = o.entries[j - 1];
        --j;
      }
      o.entries[j] = x;
    }
    // The position is carried from edge to edge, each move starting from the result of the one
    // before, while the edges themselves are read at their flat positions.
    double X[3] = {entry[3ull * v], entry[3ull * v + 1], entry[3ull * v + 2]};
    for (uint32_t i = 0; i < o.entry_count; ++i) {
      const uint32_t edge = o.entries[i].edge;
      const Carve2Vec tau = Frame(frames, edge, 0, 0);
      bool later = false;
      for (uint32_t j = i + 1; j < o.entry_count && !later; ++j)
        later = std::fabs(Carve2V_dot(tau, Frame(frames, o.entries[j].edge, 0, 0))) > 0.866;
      if (later) continue;
      const int32_t sheet = o.entries[i].sheet;
      const int32_t side = sheet == pairs[2 * edge] ? 0 : (sheet == pairs[2 * edge + 1] ? 1 : 2);
      double out[3];
      // When the edge gives no move, X keeps the result so far.
      if (Carve2_displace_point(s, entry, frames, edge, X, side, out)) std::memcpy(X, out, sizeof X);
    }
    if (target[v] >= 0 && t->vertex_face_offsets) {
      // The normal of the target sheet around the vertex, summed over its kept faces there. The
      // mesh still has its flat positions and its faces are not yet replaced, so the vertex-face
      // table fits.
      Carve2Vec sum{0, 0, 0};
      for (uint32_t k = t->vertex_face_offsets[v]; k < t->vertex_face_offsets[v + 1]; ++k) {
        const uint32_t g = t->vertex_faces[k];
        if (m->face_states[g] == kCarve2Kept && static_cast<int32_t>(m->face_sheets[g]) == target[v])
          sum = sum + Carve2Mesh_face_normal(m, g);
      }
      const Carve2Vec n = Carve2V_unit(sum), tau = Frame(frames, static_cast<uint32_t>(o.owner), 0, 0);
      const double nt = Carve2V_dot(tau, n);
      // The vertex slides along the edge's tangent until it is back in the sheet's plane through
      // its flat position. At a height of 0.01 and nt = 0.5 the slide is 0.02; with nt at 0.2 or
      // less it would be at least five times the height, and the vertex is left alone.
      if (std::fabs(nt) > 0.2) {
        const Carve2Vec x{X[0], X[1], X[2]};
        const Carve2Vec y = x - tau * (Carve2V_dot(n, x - Carve2V_at(entry, v)) / nt);
        X[0] = y.x, X[1] = y.y, X[2] = y.z;
      }
    }
    std::memcpy(moved + 3ull * v, X, sizeof X);
    ++displaced;
    if (probe_numbers >= 3) PrintProbe(r, probe, v, X);
  }
  return displaced;
}

// A kept polygon with a corner in the band is to be triangulated; its
// corners are the only ends of a diagonal ever looked up.
void MarkBandPolygons(const DisplaceRun& r, uint32_t n, uint8_t* candidate, uint8_t* corner_of) {
  const Carve2Mesh* m = r.m;
  const uint32_t V = r.V;
  const double* values = r.values;
  for (uint32_t f = 0; f < n; ++f) {
    const uint32_t size = Carve2Mesh_face_size(m, f), begin = m->face_offsets[f];
    bool band = false;
    // Triangles need no diagonal, so only larger kept faces qualify. One corner with a value below
    // 1 is enough.
    if (m->face_states[f] == kCarve2Kept && size > 3)
      for (uint32_t c = begin; c < begin + size && !band; ++c)
        band = m->corner_vertices[c] < V && values[m->corner_vertices[c]] < 1;
    candidate[f] = band ? 1 : 0;
    if (band)
      for (uint32_t c = begin; c < begin + size; ++c)
        if (m->corner_vertices[c] < V) corner_of[m->corner_vertices[c]] = 1;
  }
}

// Both ends must be marked corners, since a diagonal joins two corners of one marked polygon.
bool Watched(const uint8_t* corner_of, uint32_t V, uint32_t a, uint32_t b) {
  return a < V && b < V && corner_of[a] && corner_of[b];
}

uint64_t CountWatchedEdges(const DisplaceRun& r, const uint8_t* corner_of) {
  const Carve2Mesh* m = r.m;
  const uint32_t V = r.V;
  uint64_t keys = 0;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (m->face_states[f] != kCarve2Kept && m->face_states[f] != kCarve2Generated) continue;
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
    for (uint32_t c = begin; c < end; ++c)
      keys += Watched(corner_of, V, m->corner_vertices[c], m->corner_vertices[c + 1 < end ? c + 1 : begin]);
  }
  return keys;
}

bool InsertWatchedEdges(const DisplaceRun& r, const uint8_t* corner_of, Carve2KeyMap* set) {
  const Carve2Mesh* m = r.m;
  const uint32_t V = r.V;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (m->face_states[f] != kCarve2Kept && m->face_states[f] != kCarve2Generated) continue;
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
    for (uint32_t c = begin; c < end; ++c) {
      const uint32_t a = m->corner_vertices[c], b = m->corner_vertices[c + 1 < end ? c + 1 : begin];
      // The key has no direction, so two faces that share an edge enter the same key.
      if (Watched(corner_of, V, a, b) && !Carve2KeyMap_insert(set, Carve2_edge_key(a, b), 1)) return false;
    }
  }
  return true;
}

// A polygon is replaced by its triangles unless one of their diagonals is
// already an edge; the new diagonals join the set.
bool TriangulateCandidates(const DisplaceRun& r, uint32_t n, const uint8_t* candidate, Carve2KeyMap* set) {
  Carve2Mesh* m = r.m;
  // `n` is the face count from before the first replacement, the range `candidate` covers; faces
  // added on the way are not visited.
  for (uint32_t f = 0; f < n; ++f) {
    if (!candidate[f]) continue;
    // A face that stays is left as it is; the move fails only for want of memory.
    const Carve2Replaced replaced = Carve2Mesh_replace_by_triangles(m, f, Carve2Mesh_face_normal(m, f), set);
    if (replaced != Carve2Replaced::kDone && replaced != Carve2Replaced::kStays) return false;
  }
  return true;
}

struct KeyMapGuard {
  Carve2KeyMap* m;
  ~KeyMapGuard() { Carve2KeyMap_free(m); }
};

bool TriangulateBand(const DisplaceRun& r) {
  // Only a diagonal of a band polygon is ever looked up, so the edge set
  // holds just the edges whose two ends are corners of such polygons
  // (the polygons to triangulate are known before any is replaced): the
  // answers are those of the set of all edges, from a table that fits
  // the caches far better.
  const Carve2Mesh* m = r.m;
  const uint32_t V = r.V;
  HeapScope scope;
  const uint32_t n = m->face_count;
  auto* candidate = scope.alloc_array<uint8_t>(n ? n : 1);
  auto* corner_of = scope.alloc_array<uint8_t>(V ? V : 1);
  if (!candidate || !corner_of) return false;
  std::memset(corner_of, 0, V ? V : 1);
  MarkBandPolygons(r, n, candidate, corner_of);
  Carve2KeyMap set{};
  if (!Carve2KeyMap_init(&set, CountWatchedEdges(r, corner_of) + 16)) return false;
  KeyMapGuard guard{&set};
  // Every watched edge must be in the set before the first polygon is replaced, or a diagonal
  // could double an edge of a face not yet entered.
  return InsertWatchedEdges(r, corner_of, &set) && TriangulateCandidates(r, n, candidate, &set);
}

// A face that the move turns over backs its corners off halfway toward the
// flat band, eight times, then all the way.
bool BackOffTurns(const DisplaceRun& r) {
  const Carve2Mesh* m = r.m;
  const uint32_t V = r.V;
  const bool debug = r.debug;
  const double* entry = r.entry;
  double* moved = r.moved;
  // The comparison is exact on purpose: a vertex put all the way back is a copy of its flat
  // position, so it compares equal and its faces can drop out of the test.
  auto differs = [&](uint32_t v) {
    return v < V && (moved[3ull * v] != entry[3ull * v] || moved[3ull * v + 1] != entry[3ull * v + 1] ||
                     moved[3ull * v + 2] != entry[3ull * v + 2]);
  };
  auto has_moved = [&](uint32_t f) {
    for (uint32_t c = m->face_offsets[f]; c < m->face_offsets[f + 1]; ++c)
      if (differs(m->corner_vertices[c])) return true;
    return false;
  };
  HeapScope local;
  auto* factor = local.alloc_array<double>(V ? V : 1);
  auto* marked = local.calloc_array<uint8_t>(V ? V : 1);
  auto* watched = local.alloc_array<uint32_t>(m->face_count ? m->face_count : 1);
  if (!factor || !marked || !watched) return false;
  for (uint32_t v = 0; v < V; ++v) factor[v] = 1;
  uint32_t nw = 0;
  // Backing off never moves a vertex that had not moved, so the faces listed here are the only
  // ones that can turn over in later rounds.
  for (uint32_t f = 0; f < m->face_count; ++f)
    if (m->face_states[f] == kCarve2Kept && has_moved(f)) watched[nw++] = f;
  uint32_t backed = 0;
  // Eight halvings leave 1/256 of a move; the last two rounds put the marked corners back
  // entirely. The loop ends early once no face is turned.
  for (uint32_t k = 0; k < 10; ++k) {
    bool turned = false;
    for (uint32_t i = 0; i < nw; ++i) {
      const uint32_t f = watched[i];
      if (m->face_states[f] != kCarve2Kept || !has_moved(f)) continue;
      const Carve2Vec n0 = AreaVector(m, entry, f), n1 = AreaVector(m, moved, f);
      // A face of almost no flat area has no direction to compare and is passed over. A product of
      // 0 counts as turned, which includes a face that the move collapses.
      if (Carve2V_dot(n0, n0) > 1e-30 && Carve2V_dot(n0, n1) <= 0) {
        turned = true;
        for (uint32_t c = m->face_offsets[f]; c < m->face_offsets[f + 1]; ++c)
          if (m->corner_vertices[c] < V) marked[m->corner_vertices[c]] = 1;
      }
    }
    if (!turned) break;
    // The marks of all turned faces are gathered first, so a corner shared by several of them is
    // halved once per round and not once per face.
    for (uint32_t v = 0; v < V; ++v) {
      if (!marked[v]) continue;
      marked[v] = 0;
      if (factor[v] == 0) continue;
      double* p = moved + 3ull * v;
      const double* q = entry + 3ull * v;
      if (k < 8) {
        factor[v] *= 0.5;
        for (int i = 0; i < 3; ++i) p[i] = q[i] + 0.5 * (p[i] - q[i]);
      } else {
        factor[v] = 0;
        for (int i = 0; i < 3; ++i) p[i] = q[i];
      }
      ++backed;
    }
  }
  if (debug && backed) std::fprintf(stderr, "carve2: %u vertex moves backed off so no face turns over\n", backed);
  return true;
}

// The debug count of band faces the move still turns over; the first few
// are listed when BRIM_BEVEL_CARVE2_FLIPS is set.
void ReportTurned(const DisplaceRun& r) {
  const Carve2Mesh* m = r.m;
  const uint32_t V = r.V;
  const double* entry = r.entry;
  const double* moved = r.moved;
  const Owner* owners = r.owners;
  const double* values = r.values;
  uint32_t turned = 0, band = 0;
  const bool show = Os_getenv("BRIM_BEVEL_CARVE2_FLIPS") != nullptr;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (m->face_states[f] != kCarve2Kept) continue;
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
    bool in = false;
    for (uint32_t c = begin; c < end && !in; ++c) in = m->corner_vertices[c] < V && values[m->corner_vertices[c]] < 1;
    if (!in) continue;
    ++band;
    // Only a face that truly reverses is counted here; a product of 0, which the back-off treats
    // as turned, is not.
    if (!(Carve2V_dot(Newell(m, entry, f), Newell(m, moved, f)) < 0)) continue;
    if (show && turned < 20) {
      std::fprintf(stderr, "  flipped face %u:", f);
      for (uint32_t c = begin; c < end; ++c) {
        const uint32_t v = m->corner_vertices[c];
        std::fprintf(stderr, " v%u(l%.3f n%u)", v, values[v], owners[v].entry_count);
      }
      const uint32_t v0 = m->corner_vertices[begin];
      std::fprintf(stderr, " at %.4f %.4f %.4f\n", entry[3ull * v0], entry[3ull * v0 + 1], entry[3ull * v0 + 2]);
      for (uint32_t c = begin; c < end; ++c) {
        const uint32_t v = m->corner_vertices[c];
        std::fprintf(stderr, "    v%u (%.6f %.6f %.6f) -> (%.6f %.6f %.6f)\n", v, entry[3ull * v], entry[3ull * v + 1],
                     entry[3ull * v + 2], moved[3ull * v], moved[3ull * v + 1], moved[3ull * v + 2]);
      }
    }
    ++turned;
  }
  std::fprintf(stderr, "carve2: %u of %u band faces turned over by the move\n", turned, band);
}

// The moved positions become the mesh's; a kept face all of whose corners
// lie in the band, one inside it, is a face of the bevel.
void CommitMove(const DisplaceRun& r) {
  Carve2Mesh* m = r.m;
  const uint32_t V = r.V;
  const double* moved = r.moved;
  const double* values = r.values;
  // Only now do the mesh positions change; the steps before this read them as the flat band.
  std::memcpy(m->positions, moved, sizeof(double) * 3 * V);
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (m->face_states[f] != kCarve2Kept) continue;
    bool all = true, one = false;
    for (uint32_t c = m->face_offsets[f]; c < m->face_offsets[f + 1]; ++c) {
      const uint32_t v = m->corner_vertices[c];
      // A corner outside the value array counts as far from the band, which keeps its face out of
      // the bevel.
      const double x = v < V ? values[v] : 1e300;
      // The tolerances take a corner on the border line as part of the band despite rounding, but
      // not as inside it. Corner values 1, 1, 0.5 make a bevel face; 1, 1, 1 do not, nor do 1,
      // 1.2, 0.5.
      if (!(x <= 1.000000001)) all = false;
      if (x < 0.999999999) one = true;
    }
    if (all && one) m->face_states[f] = kCarve2Generated;
  }
}

}  // namespace

// Runs the steps in the one order they allow: the moves are computed from the flat mesh and its
// vertex-face table, then the faces are triangulated and flipped while the positions are still
// flat, then turned faces are backed off on the final triangles, and the positions are written
// last. Returns 0 on memory; the faces may then already be changed, but the positions are not and
// `undisplaced` is not set. On success the flat positions are kept out of the scope and handed to
// the caller.
int32_t Carve2_displace(Carve2State* s, const double* frames, const int32_t* pairs, double** undisplaced) {
  Carve2Mesh* m = &s->mesh;
  const uint32_t V = m->vertex_count;
  Timing timing;
  timing.on = Os_getenv("BRIM_BEVEL_PROFILE") != nullptr;
  if (timing.on) timing.last = Clock_wall_ms();
  const char* probe = Os_getenv("BRIM_BEVEL_CARVE2_PROBE");
  const bool debug = Carve2_debug_enabled() != 0;
  HeapScope scope;
  DisplaceRun r{s, m, frames, pairs, V, debug, nullptr, nullptr, nullptr, nullptr, nullptr};
  if (!Allocate(r, scope)) return 0;
  GatherOwners(r);
  MarkTargets(r);
  const uint32_t displaced = MoveVertices(r, ReadProbe(probe));
  timing.line("owners+maps");

  if (!TriangulateBand(r)) return 0;
  timing.line("triangulate");

  // The first sweep mends the slivers; the second takes every band triangle,
  // so that a band cut through long triangles gets the diagonals of the
  // flat band's Delaunay triangulation before it folds onto the profile.
  const uint32_t flips = Carve2_band_flips_sweeps(s, r.values, 2);
  if (debug && flips) std::fprintf(stderr, "carve2: %u Delaunay flips in the band\n", flips);
  timing.line("delaunay");

  if (!BackOffTurns(r)) return 0;
  timing.line("back-off");

  // This must come before the commit, which takes the bevel faces out of the kept state that the
  // report looks for.
  if (debug) ReportTurned(r);
  CommitMove(r);
  if (debug) std::fprintf(stderr, "carve2: displaced %u vertices onto the bevel\n", displaced);
  *undisplaced = scope.keep(r.entry);
  return 1;
}

}  // namespace brim
