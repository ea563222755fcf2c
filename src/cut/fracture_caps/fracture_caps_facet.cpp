// One facet between two cells of different shards: frame, optional interior
// lattice, key order, constrained Delaunay, and the ear-clipping fallback.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cut/cap_cdt/cap_cdt.h"
#include "cut/fracture_caps/fracture_caps.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
// Turns the boundary segments that FractureCaps_build_cell leaves on the worker into cap
// triangles. FractureCaps_triangulate_facet projects the vertices into a plane frame, may add
// interior lattice points, ranks all points by key and runs the constrained Delaunay step, then
// maps the result back to vertex ids. If that step fails for a reason other than memory, the
// segments are chained into loops and ear-clipped. The frame is built from the lower site id to
// the higher, so both cells of a facet work in the same coordinates and differ only in winding.
// The point and segment arrays on the worker are reused from facet to facet.
constexpr double kTiny = 1e-300;
constexpr double kRowHeight = 0.8660254037844386;  // sqrt(3) / 2
// Interior points closer to the boundary than this share of the spacing are left out, since they
// would force thin triangles along it.
constexpr double kMinClearance = 0.42;
// Above this estimate the facet gets no interior points and is triangulated from its boundary
// alone.
constexpr double kMaxLatticeCandidates = 200000.0;
constexpr uint64_t kSiteBits = 0xFFFFFull;
constexpr uint32_t kMergeRun = 32;

// U, V and n are unit vectors at right angles with U x V = n, so a counter-clockwise turn in (u,
// v) faces along n, from the lower site to the higher.
struct FacetFrame {
  double U[3], V[3], n[3], O[3];
};

FacetFrame make_frame(const PowerDiagram* dg, uint32_t F, uint32_t G) {
  FacetFrame f;
  const double* pf = dg->sites + 3 * uint64_t{F};
  const double* pg = dg->sites + 3 * uint64_t{G};
  const double d[3] = {pg[0] - pf[0], pg[1] - pf[1], pg[2] - pf[2]};
  const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const double len = std::sqrt(d2);
  // Coinciding sites give a zero normal, and with it zero axes, rather than a division by zero.
  for (int k = 0; k < 3; ++k) f.n[k] = len > kTiny ? d[k] / len : 0.0;
  // The axis with the smallest normal component is farthest from parallel, which keeps the cross
  // product well away from zero. For n = (0, 0, 1) the x axis is taken, giving U = (0, 1, 0) and V
  // = (-1, 0, 0).
  double a[3] = {0, 0, 0};
  const double ax = std::fabs(f.n[0]), ay = std::fabs(f.n[1]), az = std::fabs(f.n[2]);
  if (ax <= ay && ax <= az)
    a[0] = 1;
  else if (ay <= az)
    a[1] = 1;
  else
    a[2] = 1;
  Array3d_cross(f.n, a, f.U);
  const double lu = std::sqrt(f.U[0] * f.U[0] + f.U[1] * f.U[1] + f.U[2] * f.U[2]);
  for (double& x : f.U) x = lu > kTiny ? x / lu : 0.0;
  Array3d_cross(f.n, f.U, f.V);
  // O is the point nearest the origin on the plane x . d = (lifted[G] - lifted[F]) / 2. With d =
  // (2, 0, 0) and a lifted difference of 8, s is 1 and O is (2, 0, 0). It depends on the two sites
  // alone, so the lattice anchored there does too.
  const double s = d2 > 0 ? (dg->lifted[G] - dg->lifted[F]) / (2 * d2) : 0.0;
  for (int k = 0; k < 3; ++k) f.O[k] = s * d[k];
  return f;
}

inline bool key_greater(const FractureVertex& a, const FractureVertex& b) {
  return a.key0 != b.key0 ? a.key0 > b.key0 : a.key1 > b.key1;
}

// order holds local indices; ids maps them to vertex ids.
void merge_sort(const FractureVertex* vx, const uint32_t* ids, uint32_t* order, uint64_t count, uint32_t* scratch) {
  auto greater = [&](uint32_t l, uint32_t r) { return key_greater(vx[ids[l]], vx[ids[r]]); };
  // Short runs use insertion sort, which swaps only on strictly greater and so keeps equal keys in
  // their order.
  if (count < kMergeRun) {
    for (uint64_t i = 1; i < count; ++i)
      for (uint64_t j = i; j > 0 && greater(order[j - 1], order[j]); --j) std::swap(order[j - 1], order[j]);
    return;
  }
  const uint64_t half = count / 2;
  // Both halves can share one scratch array, because each has copied its result back before the
  // merge below starts to write there.
  merge_sort(vx, ids, order, half, scratch);
  merge_sort(vx, ids, order + half, count - half, scratch);
  // On a tie the merge takes from the left half, which is what makes the sort stable.
  uint64_t i = 0, j = half, k = 0;
  while (i < half && j < count) scratch[k++] = !greater(order[i], order[j]) ? order[i++] : order[j++];
  while (i < half) scratch[k++] = order[i++];
  while (j < count) scratch[k++] = order[j++];
  std::memcpy(order, scratch, count * sizeof(uint32_t));
}

template <class T>
bool reserve(T** data, uint64_t* capacity, uint64_t need) {
  return Heap_reserve_doubling(data, capacity, need) != 0;
}

// Appends a local point (vertex id with its facet coordinates).
bool push_local(FractureWorker* w, uint32_t id, double u, double v) {
  // The three arrays run in parallel. The count rises last, so a failed reservation leaves the
  // list as it was.
  const uint64_t k = w->local_count;
  if (!reserve(&w->local_ids, &w->local_ids_capacity, k + 1) || !reserve(&w->local_u, &w->local_u_capacity, k + 1) ||
      !reserve(&w->local_v, &w->local_v_capacity, k + 1))
    return false;
  w->local_ids[k] = id;
  w->local_u[k] = u;
  w->local_v[k] = v;
  w->local_count = k + 1;
  return true;
}

// Follows the directed segments from end to start until each has joined a loop. Segments (4, 7),
// (7, 9), (9, 4) become one loop with ids 4, 7, 9. Each step scans all segments, so the cost grows
// with the square of their number.
int fallback(FractureWorker* w, const FacetFrame& f, uint32_t a, uint32_t F, uint32_t facet) {
  const uint64_t m = w->facet_segment_count;
  const uint32_t* seg = w->facet_segments;
  if (!reserve(&w->visited, &w->visited_capacity, m) || !reserve(&w->loop_ids, &w->loop_ids_capacity, m) ||
      !reserve(&w->loop_u, &w->loop_u_capacity, m) || !reserve(&w->loop_v, &w->loop_v_capacity, m) ||
      !reserve(&w->loop_first, &w->loop_first_capacity, m) || !reserve(&w->loop_size, &w->loop_size_capacity, m))
    return 0;
  std::memset(w->visited, 0, m);
  // For the higher-numbered cell the frame's normal points back into the cell itself. Negating u
  // reverses the turning sense, so loops that are counter-clockwise about the direction from a to
  // b also read so in (u, v), as FractureCaps_fallback expects of outer loops.
  const double mirror = a != F ? -1.0 : 1.0;
  uint64_t points = 0, loops = 0;
  for (uint64_t s = 0; s < m; ++s) {
    if (w->visited[s]) continue;
    const uint32_t start = seg[2 * s];
    w->loop_first[loops] = static_cast<uint32_t>(points);
    uint32_t count = 0;
    uint64_t cur = s;
    for (;;) {
      w->visited[cur] = 1;
      const FractureVertex& vx = w->vertices[seg[2 * cur]];
      const double r[3] = {vx.x - f.O[0], vx.y - f.O[1], vx.z - f.O[2]};
      // One point per segment, its start, so the loops together never need more than the m entries
      // reserved above.
      w->loop_ids[points] = seg[2 * cur];
      w->loop_u[points] = mirror * (r[0] * f.U[0] + r[1] * f.U[1] + r[2] * f.U[2]);
      w->loop_v[points] = r[0] * f.V[0] + r[1] * f.V[1] + r[2] * f.V[2];
      ++points;
      ++count;
      const uint32_t end = seg[2 * cur + 1];
      if (end == start || count >= m) break;
      uint64_t next = m;
      for (uint64_t t = 0; t < m; ++t)
        if (!w->visited[t] && seg[2 * t] == end) {
          next = t;
          break;
        }
      // A chain that finds no unvisited continuation stops here, and the points gathered so far
      // are passed on as a loop.
      if (next == m) break;
      cur = next;
    }
    w->loop_size[loops++] = count;
  }
  return FractureCaps_fallback(w, w->loop_first, w->loop_size, loops, w->loop_u, w->loop_v, w->loop_ids, facet);
}

}  // namespace

int FractureCaps_point_in_facet(const double* u, const double* v, const uint32_t* seg, uint64_t count, double pu,
                                double pv, double* distance2) {
  bool in = false;
  double best = DBL_MAX;
  for (uint64_t s = 0; s < count; ++s) {
    // Ordering the two indices makes a segment give the same rounding whichever way it is stored.
    const uint32_t i = std::min(seg[2 * s], seg[2 * s + 1]), j = std::max(seg[2 * s], seg[2 * s + 1]);
    const double ua = u[i], va = v[i], ub = u[j], vb = v[j];
    // The half-open comparison counts a corner level with the point once: for pv = 2 an edge from
    // v = 0 to 2 is not crossed but one from 2 to 5 is. Level edges fail it too, so vb - va is
    // never zero in the division.
    if ((pv < va) != (pv < vb) && pu < (ub - ua) * (pv - va) / (vb - va) + ua) in = !in;
    const double du = ub - ua, dv = vb - va;
    const double len2 = du * du + dv * dv;
    // Clamping to the ends measures the distance to the segment, not to its infinite line; a
    // segment without length counts as its first point.
    double t = len2 > 0 ? ((pv - va) * dv + (pu - ua) * du) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = ua + t * du - pu, ey = va + t * dv - pv;
    best = std::min(best, ex * ex + ey * ey);
  }
  *distance2 = best;
  return in;
}

// The order entries index local_ids, so the facet's points must have been pushed before this is
// called.
void FractureCaps_sort_points(const FractureWorker* w, uint32_t* order, uint64_t count, uint32_t* scratch) {
  merge_sort(w->vertices, w->local_ids, order, count, scratch);
}

int FractureCaps_emit_triangle(FractureWorker* w, uint32_t a, uint32_t b, uint32_t c, uint32_t facet) {
  // A collapsed triangle counts as success, so callers can treat 0 purely as a memory failure.
  if (a == b || b == c || a == c) return 1;
  if (!Heap_reserve_doubling(&w->triangles, &w->triangle_list_capacity, w->triangle_count + 1)) return 0;
  FractureTriangle& t = w->triangles[w->triangle_count++];
  t.v[0] = a, t.v[1] = b, t.v[2] = c;
  t.origin = facet;
  t.cap = 1;
  // The mark is set only here for caps, so a lattice vertex that ends up in no triangle is not
  // marked by having been created.
  w->vertices[a].used = w->vertices[b].used = w->vertices[c].used = 1;
  return 1;
}

int FractureCaps_triangulate_facet(FractureWorker* w, const FractureShell* shell, uint32_t a, uint32_t b,
                                   uint32_t facet) {
  const uint64_t segments = w->facet_segment_count;
  if (segments < 3) return 1;
  const PowerDiagram* dg = &shell->diagram;
  const uint32_t F = std::min(a, b), G = std::max(a, b);
  const FacetFrame f = make_frame(dg, F, G);

  // Stamps over vertex ids: new entries read as unset.
  void* stamps = w->local_stamps;
  if (!Heap_reserve_doubling_zeroed(&stamps, &w->local_stamps_capacity, w->vertex_count)) return 0;
  w->local_stamps = static_cast<uint32_t*>(stamps);
  if (!reserve(&w->vertex_local, &w->vertex_local_capacity, w->vertex_count) ||
      !reserve(&w->local_segments, &w->local_segments_capacity, 2 * segments))
    return 0;
  // A new stamp value makes the marks of earlier facets stale without clearing an array as long as
  // the vertex list.
  FractureStamp_bump(w->local_stamps, w->local_stamps_capacity, &w->local_stamp);

  w->local_count = 0;
  for (uint64_t i = 0; i < 2 * segments; ++i) {
    const uint32_t id = w->facet_segments[i];
    if (w->local_stamps[id] == w->local_stamp) continue;
    w->local_stamps[id] = w->local_stamp;
    const FractureVertex& vx = w->vertices[id];
    const double r[3] = {vx.x - f.O[0], vx.y - f.O[1], vx.z - f.O[2]};
    // Local indices follow first appearance in the segments, so a vertex shared by two segments
    // gets one local point.
    w->vertex_local[id] = static_cast<uint32_t>(w->local_count);
    if (!push_local(w, id, r[0] * f.U[0] + r[1] * f.U[1] + r[2] * f.U[2], r[0] * f.V[0] + r[1] * f.V[1] + r[2] * f.V[2]))
      return 0;
  }
  for (uint64_t i = 0; i < 2 * segments; ++i) w->local_segments[i] = w->vertex_local[w->facet_segments[i]];
  // Points before this index are boundary points. Lattice points are appended behind them, so the
  // local segments stay valid while the arrays grow.
  const uint64_t boundary = w->local_count;

  const double S = shell->refine_length;
  if (S > 0) {
    const double H = S * kRowHeight;
    double umin = DBL_MAX, umax = -DBL_MAX, vmin = DBL_MAX, vmax = -DBL_MAX;
    for (uint64_t k = 0; k < boundary; ++k) {
      umin = std::min(umin, w->local_u[k]);
      umax = std::max(umax, w->local_u[k]);
      vmin = std::min(vmin, w->local_v[k]);
      vmax = std::max(vmax, w->local_v[k]);
    }
    const int64_t r0 = Fracture_lattice_index(std::floor(vmin / H)) - 1;
    const int64_t r1 = Fracture_lattice_index(std::ceil(vmax / H)) + 1;
    const double rows = static_cast<double>(r1 - r0 + 1);
    // Estimates the work before looping. With S = 1, a width of 10 and v from 0 to 8.66, r runs
    // from -1 to 11, so 13 rows of about 13 points give 169 candidates.
    if (r1 >= r0 && ((umax - umin) / S + 3) * rows < kMaxLatticeCandidates) {
      const double clearance = (kMinClearance * S) * (kMinClearance * S);
      for (int64_t r = r0; r <= r1; ++r) {
        const double v = static_cast<double>(r) * H;
        // Each row moves half a spacing further, which makes the triangular pattern; the column
        // range subtracts the shift again to stay over the facet. With S = 1, row 3 and column 2
        // give u = 3.5 and v about 2.6.
        const double shift = static_cast<double>(r) / 2;
        const int64_t c0 = Fracture_lattice_index(std::floor(umin / S - shift)) - 1;
        const int64_t c1 = Fracture_lattice_index(std::ceil(umax / S - shift)) + 1;
        for (int64_t c = c0; c <= c1; ++c) {
          const double u = (static_cast<double>(c) + shift) * S;
          double dist2;
          if (!FractureCaps_point_in_facet(w->local_u, w->local_v, w->local_segments, segments, u, v, &dist2) ||
              dist2 < clearance)
            continue;
          const uint64_t key0 = (uint64_t{kFractureVertexFacet} << kFractureKindShift) | ((F & kSiteBits) << 40) |
                                ((G & kSiteBits) << 20);
          // Column in the upper half, row in the lower. The mask keeps the sign bits of a negative
          // row out of the column: c = 2, r = -1 gives 0x00000002FFFFFFFF.
          const uint64_t key1 = (static_cast<uint64_t>(c) << 32) | (static_cast<uint64_t>(r) & 0xFFFFFFFFull);
          const uint32_t sites[2] = {F, G};
          int32_t fresh;
          uint32_t* slot = FractureVertexMap_find_or_insert(w, key0, key1, sites, 2, &fresh);
          if (!slot) return 0;
          uint32_t id = *slot;
          if (fresh) {
            const int32_t nid = FractureWorker_new_vertex(w);
            if (nid < 0) return 0;
            *slot = id = static_cast<uint32_t>(nid);
            FractureVertex& vx = w->vertices[id];
            vx.key0 = key0;
            vx.key1 = key1;
            vx.x = f.O[0] + u * f.U[0] + v * f.V[0];
            vx.y = f.O[1] + u * f.U[1] + v * f.V[1];
            vx.z = f.O[2] + u * f.U[2] + v * f.V[2];
            vx.sites[0] = F;
            vx.sites[1] = G;
            vx.site_count = 2;
            vx.kind = kFractureVertexFacet;
            const double* pf = dg->sites + 3 * uint64_t{F};
            const double dx = vx.x - pf[0], dy = vx.y - pf[1], dz = vx.z - pf[2];
            vx.power = dx * dx + dy * dy + dz * dz - dg->weights[F];
          } else if (id == 0xFFFFFFFFu) {
            return 0;
          }
          // The lattice coordinates are stored as computed, not projected back from the rounded 3D
          // position.
          if (!push_local(w, id, u, v)) return 0;
        }
      }
    }
  }

  const uint64_t P = w->local_count;
  if (!reserve(&w->order, &w->order_capacity, P) || !reserve(&w->order_scratch, &w->order_scratch_capacity, P) ||
      !reserve(&w->ranked_u, &w->ranked_u_capacity, P) || !reserve(&w->ranked_v, &w->ranked_v_capacity, P) ||
      !reserve(&w->rank, &w->rank_capacity, P) ||
      !reserve(&w->ranked_segments, &w->ranked_segments_capacity, 2 * segments))
    return 0;
  // The rank order depends only on the vertex keys, so both cells of a
  // facet feed the CDT the same points in the same order.
  for (uint64_t k = 0; k < P; ++k) w->order[k] = static_cast<uint32_t>(k);
  FractureCaps_sort_points(w, w->order, P, w->order_scratch);
  // order leads from rank to local index and rank is its inverse: order {2, 0, 1} gives rank[2] =
  // 0, rank[0] = 1, rank[1] = 2.
  for (uint64_t r = 0; r < P; ++r) {
    const uint32_t local = w->order[r];
    w->rank[local] = static_cast<uint32_t>(r);
    w->ranked_u[r] = w->local_u[local];
    w->ranked_v[r] = w->local_v[local];
  }
  for (uint64_t s = 0; s < segments; ++s) {
    // The direction is dropped here, since the two cells may run the same boundary opposite ways;
    // the winding is restored when triangles are emitted.
    const uint32_t x = w->rank[w->local_segments[2 * s]], y = w->rank[w->local_segments[2 * s + 1]];
    w->ranked_segments[2 * s] = std::min(x, y);
    w->ranked_segments[2 * s + 1] = std::max(x, y);
  }
  uint32_t* rs = w->ranked_segments;
  // Sorting the pairs removes the order in which the cell happened to walk its edges, so the
  // triangulation input does not depend on it.
  for (uint64_t i = 1; i < segments; ++i)
    for (uint64_t j = i; j > 0 && (rs[2 * (j - 1)] > rs[2 * j] ||
                                   (rs[2 * (j - 1)] == rs[2 * j] && rs[2 * (j - 1) + 1] > rs[2 * j + 1]));
         --j) {
      std::swap(rs[2 * (j - 1)], rs[2 * j]);
      std::swap(rs[2 * (j - 1) + 1], rs[2 * j + 1]);
    }

  const double t0 = w->profile ? Clock_wall_ms() : 0.0;
  // The triangulation answers 0 alike for a facet it cannot triangulate
  // and for a lack of memory; only the first may take the fallback.
  HeapRefusalWatch watch;
  const int ok = CapCdt_run(&w->cdt, w->ranked_u, w->ranked_v, P, rs, segments, &w->cdt_out, &w->cdt_out_count,
                            &w->cdt_out_capacity);
  if (!ok && watch.refused()) return 0;
  if (w->profile) {
    w->time_cdt += Clock_wall_ms() - t0;
    w->cdt_points += P;
    w->cdt_triangles += w->cdt_out_count;
  }
  if (ok) {
    for (uint64_t t = 0; t < w->cdt_out_count; ++t) {
      // Output indices are ranks: order turns them into local indices, and local_ids into vertex
      // ids.
      const uint32_t i0 = w->local_ids[w->order[w->cdt_out[3 * t]]];
      const uint32_t i1 = w->local_ids[w->order[w->cdt_out[3 * t + 1]]];
      const uint32_t i2 = w->local_ids[w->order[w->cdt_out[3 * t + 2]]];
      // The frame faces from F to G, so for the higher-numbered cell two corners are swapped to
      // turn the triangle from a towards b.
      const int emitted = a == F ? FractureCaps_emit_triangle(w, i0, i1, i2, facet)
                                 : FractureCaps_emit_triangle(w, i0, i2, i1, facet);
      if (!emitted) return 0;
    }
    return 1;
  }
  if (FractureDebug_enabled())
    std::fprintf(stderr, "fracture debug: CDT failed facet c=%u j=%u points=%zu segments=%zu\n", a, b,
                 static_cast<size_t>(P), static_cast<size_t>(segments));
  // Works from the boundary segments only, so interior lattice points made above take no part in
  // this cap.
  return fallback(w, f, a, F, facet);
}

}  // namespace brim
