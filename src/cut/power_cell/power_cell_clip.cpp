// Clipping a power cell by one bisector plane, and the planes and vertex
// placement the clip uses.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "cut/power_cell/power_cell.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"

namespace brim {

namespace {
// Side value given to exact ties. It only has to be nonzero, so that each vertex falls on one
// side.
constexpr double kTieSide = 1e-300;
constexpr double kDependentPlanes = 1e-12;
// Range along the cut edge in which a solved vertex is accepted, with one percent of tolerance
// beyond either end.
constexpr double kAcceptLow = -0.01;
constexpr double kAcceptHigh = 1.01;
constexpr double kAxisSwitch = 0.6;
constexpr uint32_t kNoId = 0xFFFFFFFFu;

inline double norm3(const double* a) { return std::sqrt(Array3d_dot(a, a)); }

double site_power(const PowerDiagram* d, uint32_t s, const PowerCellVertex* v) {
  const double* p = d->sites + 3 * uint64_t{s};
  const double dx = v->x - p[0], dy = v->y - p[1], dz = v->z - p[2];
  return dx * dx + dy * dy + dz * dz - d->weights[s];
}

bool has_id(const PowerCellVertex* v, uint32_t id) {
  return v->ids[0] == id || v->ids[1] == id || v->ids[2] == id || v->ids[3] == id;
}

// Power of v to s; a defining site reads the stored value, so every cell
// that shares v compares the same number.
double power_of(const PowerDiagram* d, uint32_t s, const PowerCellVertex* v) {
  return has_id(v, s) ? v->power : site_power(d, s, v);
}

void sort4(uint32_t* ids) {
  for (int i = 1; i < 4; ++i)
    for (int j = i; j > 0 && ids[j - 1] > ids[j]; --j) std::swap(ids[j - 1], ids[j]);
}

}  // namespace

// The pair is ordered by index before subtracting, so both cells of a shared face get identical
// bits. For the plane to match the power comparison, lifted must hold the squared length of a site
// minus its weight. Ids from n upwards are box planes: with n = 10, generator 13 gives k = 3, axis
// 1, and hence the maximum y.
void PowerDiagram_plane(const PowerDiagram* d, uint32_t a, uint32_t g, double normal[3], double* offset) {
  const uint32_t n = d->site_count;
  if (g < n) {
    const uint32_t lo = std::min(a, g), hi = std::max(a, g);
    const double* pl = d->sites + 3 * uint64_t{lo};
    const double* ph = d->sites + 3 * uint64_t{hi};
    for (int k = 0; k < 3; ++k) normal[k] = ph[k] - pl[k];
    *offset = 0.5 * (d->lifted[hi] - d->lifted[lo]);
    return;
  }
  const uint32_t k = g - n;
  const uint32_t axis = k / 2;
  normal[0] = normal[1] = normal[2] = 0;
  normal[axis] = 1;
  *offset = (k & 1) ? d->bounds_max[axis] : d->bounds_min[axis];
}

// Solves the three equations by Cramer's rule with cross products. The determinant is compared
// with the product of the normals' lengths, so the test measures how dependent the directions are
// and not how far apart the sites lie.
int Planes3_intersect(const double na[3], double oa, const double nb[3], double ob, const double nc[3], double oc,
                      double out[3]) {
  double bc[3], ca[3], ab[3];
  Array3d_cross(nb, nc, bc);
  Array3d_cross(nc, na, ca);
  Array3d_cross(na, nb, ab);
  const double det = Array3d_dot(na, bc);
  const double scale = norm3(na) * norm3(nb) * norm3(nc);
  if (!(scale > 0) || std::fabs(det) <= scale * kDependentPlanes) return 0;
  for (int k = 0; k < 3; ++k) {
    out[k] = (oa * bc[k] + ob * ca[k] + oc * ab[k]) / det;
    if (!std::isfinite(out[k])) return 0;
  }
  return 1;
}

void PowerCell_edge_vertex(const PowerDiagram* d, uint32_t a, PowerCellVertex* v, const PowerCellVertex* inside,
                           const PowerCellVertex* outside, double s_in, double s_out) {
  const uint32_t n = d->site_count;
  double x[3];
  bool solved = false;
  // The ids are sorted, so a last id below n means all four are sites. Taking the lowest one as
  // base, and not a, makes the arithmetic the same in each cell that shares the vertex.
  if (v->ids[3] < n) {
    const uint32_t t = v->ids[0];
    const double* pt = d->sites + 3 * uint64_t{t};
    double nr[3][3], off[3];
    for (int k = 0; k < 3; ++k) {
      const double* pk = d->sites + 3 * uint64_t{v->ids[k + 1]};
      for (int j = 0; j < 3; ++j) nr[k][j] = pk[j] - pt[j];
      off[k] = 0.5 * (d->lifted[v->ids[k + 1]] - d->lifted[t]);
    }
    solved = Planes3_intersect(nr[0], off[0], nr[1], off[1], nr[2], off[2], x);
  } else if (!has_id(v, kNoId)) {
    double nr[3][3], off[3];
    int m = 0;
    for (int k = 0; k < 4; ++k) {
      if (v->ids[k] == a) continue;
      if (m == 3) {
        m = 4;
        break;
      }
      PowerDiagram_plane(d, a, v->ids[k], nr[m], &off[m]);
      ++m;
    }
    if (m == 3) solved = Planes3_intersect(nr[0], off[0], nr[1], off[1], nr[2], off[2], x);
  }
  const double in[3] = {inside->x, inside->y, inside->z};
  const double e[3] = {outside->x - in[0], outside->y - in[1], outside->z - in[2]};
  if (solved) {
    const double len2 = Array3d_dot(e, e);
    if (len2 != 0) {
      const double r[3] = {x[0] - in[0], x[1] - in[1], x[2] - in[2]};
      // t is the position of the solved point projected onto the edge, 0 at the inside end and 1
      // at the outside end. A point well beyond the edge comes from badly conditioned planes and
      // is replaced by interpolation.
      const double t = Array3d_dot(r, e) / len2;
      if (!(t > kAcceptLow && t < kAcceptHigh)) solved = false;
    }
  }
  if (!solved) {
    // The difference of two powers is linear along the edge, so its zero gives the cut. Side
    // values -1 and 3 give t = -1 / -4 = 0.25.
    double t = s_in == s_out ? 0.5 : s_in / (s_in - s_out);
    t = std::clamp(t, 0.0, 1.0);
    for (int k = 0; k < 3; ++k) x[k] = in[k] + e[k] * t;
  }
  v->x = x[0], v->y = x[1], v->z = x[2];
  v->power = 0;
  // All defining sites have the same power at the vertex in exact arithmetic. Storing the value of
  // the lowest site gives cells that share the vertex one common number.
  for (int k = 0; k < 4; ++k)
    if (v->ids[k] < n) {
      v->power = site_power(d, v->ids[k], v);
      break;
    }
}

int PowerCell_add_facet(PowerCell* c, uint32_t generator, const uint32_t* corners, uint64_t count) {
  // Three parallel arrays share one stored capacity. Each grows from its own copy, and the
  // smallest result is kept so that the stored value is valid for all three.
  uint64_t cap1 = c->facet_capacity, cap2 = c->facet_capacity, cap3 = c->facet_capacity;
  if (!Heap_reserve_doubling(&c->facet_generator, &cap1, c->facets + 1) ||
      !Heap_reserve_doubling(&c->facet_first, &cap2, c->facets + 1) ||
      !Heap_reserve_doubling(&c->facet_count, &cap3, c->facets + 1))
    return 0;
  c->facet_capacity = std::min(cap1, std::min(cap2, cap3));
  if (!Heap_reserve_doubling(&c->corners, &c->corner_capacity, c->corner_count + count)) return 0;
  c->facet_generator[c->facets] = generator;
  c->facet_first[c->facets] = static_cast<uint32_t>(c->corner_count);
  c->facet_count[c->facets] = static_cast<uint32_t>(count);
  ++c->facets;
  for (uint64_t i = 0; i < count; ++i) c->corners[c->corner_count++] = corners[i];
  return 1;
}

// A cell without vertices ends with inverted bounds, the minimum at DBL_MAX and the maximum at
// -DBL_MAX.
void PowerCell_update_bounds(PowerCell* c) {
  for (int k = 0; k < 3; ++k) {
    c->bounds[k] = DBL_MAX;
    c->bounds[3 + k] = -DBL_MAX;
  }
  for (uint64_t i = 0; i < c->vertex_count; ++i) {
    const double p[3] = {c->vertices[i].x, c->vertices[i].y, c->vertices[i].z};
    for (int k = 0; k < 3; ++k) {
      c->bounds[k] = std::min(c->bounds[k], p[k]);
      c->bounds[3 + k] = std::max(c->bounds[3 + k], p[k]);
    }
  }
}

namespace {

int push_vertex(PowerCell* c, const PowerCellVertex& v) {
  if (!Heap_reserve_doubling(&c->vertices, &c->vertex_capacity, c->vertex_count + 1)) return 0;
  c->vertices[c->vertex_count++] = v;
  return 1;
}

// The cap facet on plane b from the cut segments (entry, exit pairs).
int close_cut(const PowerDiagram* d, uint32_t a, uint32_t b, PowerCell* out, PowerClipScratch* s) {
  const uint64_t m = s->segment_count;
  // Fewer than three segments enclose no area. That is a success without a cap, not an error.
  if (m <= 2) return 1;
  // The fallback below may collect both ends of each segment, hence twice the segment count.
  if (!Heap_reserve_doubling(&s->facet_buffer, &s->facet_buffer_capacity, 2 * m)) return 0;
  uint32_t* ring = s->facet_buffer;
  uint64_t count = 0;
  bool chained = true;
  // Each exit should be the entry of another segment. Segments (5, 7), (7, 9), (9, 5) give the
  // ring 5, 7, 9 and return to 5. The clipped facets run from exit to entry, so walking from entry
  // to exit gives the cap the opposite direction on shared edges, as a consistent winding
  // requires.
  uint32_t cur = s->segments[0];
  for (uint64_t step = 0; step < m; ++step) {
    ring[count++] = cur;
    uint64_t j = 0;
    while (j < m && s->segments[2 * j] != cur) ++j;
    if (j == m) {
      chained = false;
      break;
    }
    cur = s->segments[2 * j + 1];
  }
  if (chained && cur != s->segments[0]) chained = false;
  // Segments that do not close into a loop still yield a cap: their distinct end points are sorted
  // by angle around their centre.
  if (!chained) {
    count = 0;
    for (uint64_t i = 0; i < 2 * m; ++i) {
      const uint32_t v = s->segments[i];
      bool seen = false;
      for (uint64_t j = 0; j < count && !seen; ++j) seen = ring[j] == v;
      if (!seen) ring[count++] = v;
    }
    if (count < 3) return 1;
    double nrm[3], off;
    PowerDiagram_plane(d, a, b, nrm, &off);
    // The plane's normal points from the lower to the higher index. Flipping it when b is lower
    // makes it point out of a's cell, so that ascending angles give the same winding as the other
    // facets.
    if (b < a)
      for (double& x : nrm) x = -x;
    const double h[3] = {std::fabs(nrm[0]) < kAxisSwitch ? 1.0 : 0.0, std::fabs(nrm[0]) < kAxisSwitch ? 0.0 : 1.0,
                         0.0};
    double u[3], v[3], nu[3];
    Array3d_cross(nrm, h, u);
    const double lu = norm3(u), ln = norm3(nrm);
    for (int k = 0; k < 3; ++k) {
      u[k] /= lu;
      nu[k] = nrm[k] / ln;
    }
    Array3d_cross(nu, u, v);
    double c[3] = {0, 0, 0};
    for (uint64_t i = 0; i < count; ++i) {
      const PowerCellVertex& q = out->vertices[ring[i]];
      c[0] += q.x, c[1] += q.y, c[2] += q.z;
    }
    for (double& x : c) x /= static_cast<double>(count);
    // The side values are spent by now; their buffer holds the angles.
    if (!Heap_reserve_doubling(&s->side, &s->side_capacity, count)) return 0;
    double* angle = s->side;
    for (uint64_t i = 0; i < count; ++i) {
      const PowerCellVertex& q = out->vertices[ring[i]];
      const double r[3] = {q.x - c[0], q.y - c[1], q.z - c[2]};
      angle[i] = std::atan2(Array3d_dot(v, r), Array3d_dot(u, r));
    }
    // Insertion sort by angle, moving each vertex index together with its angle.
    for (uint64_t i = 1; i < count; ++i)
      for (uint64_t j = i; j > 0 && angle[j - 1] > angle[j]; --j) {
        std::swap(angle[j - 1], angle[j]);
        std::swap(ring[j - 1], ring[j]);
      }
  }
  if (count > 2 && !PowerCell_add_facet(out, b, ring, count)) return 0;
  return 1;
}

}  // namespace

// Classifies the vertices, clips each facet, closes the hole with a cap and then removes unused
// vertices. The cap step must come after the facet loop, because it reads the collected segments
// and reuses the side and facet buffers. After a -2 the contents of out may be half built.
int PowerCell_clip(const PowerDiagram* d, uint32_t a, uint32_t b, const PowerCell* cell, PowerCell* out,
                   PowerClipScratch* s) {
  const uint64_t nv = cell->vertex_count;
  if (!Heap_reserve_doubling(&s->side, &s->side_capacity, nv) ||
      !Heap_reserve_doubling(&s->new_id, &s->new_id_capacity, nv))
    return -2;
  bool any_out = false, any_in = false;
  for (uint64_t i = 0; i < nv; ++i) {
    const PowerCellVertex* v = &cell->vertices[i];
    double sv = power_of(d, a, v) - power_of(d, b, v);
    // A negative side value means the vertex is nearer to a in power. A tie counts as inside for
    // the lower index and outside for the higher one, so the two cells sharing the plane decide it
    // in opposite ways.
    if (sv == 0) sv = a < b ? -kTieSide : kTieSide;
    s->side[i] = sv;
    any_out |= sv > 0;
    any_in |= sv < 0;
  }
  // Both early returns come before out is reset, so neither disturbs the spare cell.
  if (!any_out) return 0;
  if (!any_in) return -1;

  out->vertex_count = out->facets = out->corner_count = 0;
  if (!Heap_reserve_doubling(&out->vertices, &out->vertex_capacity, nv + 2 * (cell->facets + 4))) return -2;
  for (uint64_t i = 0; i < nv; ++i) {
    if (s->side[i] <= 0) {
      s->new_id[i] = static_cast<uint32_t>(out->vertex_count);
      out->vertices[out->vertex_count++] = cell->vertices[i];
    } else {
      s->new_id[i] = kNoId;
    }
  }
  s->cut_count = 0;
  s->segment_count = 0;

  for (uint64_t f = 0; f < cell->facets; ++f) {
    const uint32_t gen = cell->facet_generator[f];
    const uint32_t* fc = cell->corners + cell->facet_first[f];
    const uint64_t fn = cell->facet_count[f];
    // Room for each corner plus one crossing on each edge.
    if (!Heap_reserve_doubling(&s->facet_buffer, &s->facet_buffer_capacity, 2 * fn + 2)) return -2;
    uint64_t emitted = 0;
    uint32_t entry = kNoId, exit = kNoId;
    for (uint64_t i = 0; i < fn; ++i) {
      const uint32_t vi = fc[i], vj = fc[(i + 1) % fn];
      const double si = s->side[vi], sj = s->side[vj];
      if (si <= 0) s->facet_buffer[emitted++] = s->new_id[vi];
      if (!((si < 0 && sj > 0) || (si > 0 && sj < 0))) continue;
      // Two facets share each edge and walk it in opposite directions. Sorting the end indices
      // gives both the same key, so the second facet finds the vertex made by the first instead of
      // adding a duplicate.
      const uint32_t lo = std::min(vi, vj), hi = std::max(vi, vj);
      uint32_t id = kNoId;
      for (uint64_t k = 0; k < s->cut_count; ++k)
        if (s->cut_lo[k] == lo && s->cut_hi[k] == hi) {
          id = s->cut_id[k];
          break;
        }
      if (id == kNoId) {
        const PowerCellVertex* A = &cell->vertices[vi];
        const PowerCellVertex* B = &cell->vertices[vj];
        // x is the generator of the facet across this edge: an id both ends share, other than a
        // and the current facet's. If there is none, kNoId stays in the quadruple, sorts last and
        // makes the placement interpolate.
        uint32_t x = kNoId;
        for (int k = 0; k < 4 && x == kNoId; ++k) {
          const uint32_t g = A->ids[k];
          if (g != a && g != gen && has_id(B, g)) x = g;
        }
        PowerCellVertex nv2;
        nv2.ids[0] = a, nv2.ids[1] = gen, nv2.ids[2] = x, nv2.ids[3] = b;
        sort4(nv2.ids);
        const bool i_inside = si < 0;
        // The inside end goes first whichever way the facet walks the edge, so that t runs from
        // inside to outside.
        PowerCell_edge_vertex(d, a, &nv2, i_inside ? A : B, i_inside ? B : A, i_inside ? si : sj,
                              i_inside ? sj : si);
        id = static_cast<uint32_t>(out->vertex_count);
        if (!push_vertex(out, nv2)) return -2;
        const uint64_t k = s->cut_count;
        if (!Heap_reserve_doubling(&s->cut_lo, &s->cut_lo_capacity, k + 1) ||
            !Heap_reserve_doubling(&s->cut_hi, &s->cut_hi_capacity, k + 1) ||
            !Heap_reserve_doubling(&s->cut_id, &s->cut_id_capacity, k + 1))
          return -2;
        s->cut_lo[k] = lo, s->cut_hi[k] = hi, s->cut_id[k] = id;
        s->cut_count = k + 1;
      }
      s->facet_buffer[emitted++] = id;
      // Leaving the kept side marks the exit, coming back marks the entry. Together they form this
      // facet's segment of the cap outline.
      if (si < 0)
        exit = id;
      else
        entry = id;
    }
    if (emitted > 2 && !PowerCell_add_facet(out, gen, s->facet_buffer, emitted)) return -2;
    if (entry != kNoId && exit != kNoId && entry != exit) {
      if (!Heap_reserve_doubling(&s->segments, &s->segment_capacity, 2 * s->segment_count + 2)) return -2;
      s->segments[2 * s->segment_count] = entry;
      s->segments[2 * s->segment_count + 1] = exit;
      ++s->segment_count;
    }
  }
  if (!close_cut(d, a, b, out, s)) return -2;

  // Drop vertices no facet uses, keeping their order.
  if (!Heap_reserve_doubling(&s->new_id, &s->new_id_capacity, out->vertex_count)) return -2;
  for (uint64_t i = 0; i < out->vertex_count; ++i) s->new_id[i] = kNoId;
  for (uint64_t i = 0; i < out->corner_count; ++i) s->new_id[out->corners[i]] = 0;
  uint64_t kept = 0;
  // Used vertices slide down in place, and new_id records where each went. If vertex 1 of 0 to 3
  // is unused, 2 and 3 become 1 and 2, and the corners are renumbered to match.
  for (uint64_t i = 0; i < out->vertex_count; ++i) {
    if (s->new_id[i] == kNoId) continue;
    s->new_id[i] = static_cast<uint32_t>(kept);
    out->vertices[kept++] = out->vertices[i];
  }
  out->vertex_count = kept;
  for (uint64_t i = 0; i < out->corner_count; ++i) out->corners[i] = s->new_id[out->corners[i]];
  // A closed polyhedron needs at least four facets, so anything less is reported as an empty cell.
  if (out->facets <= 3) {
    out->vertex_count = out->facets = out->corner_count = 0;
    return -1;
  }
  // The caller's quick rejection test reads these bounds before the next clip, so they must
  // describe the clipped cell.
  PowerCell_update_bounds(out);
  return 1;
}

}  // namespace brim
