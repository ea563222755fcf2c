// The caps of one cell: corner inside states from the crossing order along
// its edges, then each capped facet's boundary from the surface trace and
// the inside stretches of the facet's edges.
#include <algorithm>
#include <cmath>

#include "cut/fracture_caps/fracture_caps.h"
#include "runtime/heap/heap.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {
// Decides which stretches of a cell's edges lie inside the shell and joins them with the surface
// trace into the directed boundary of each cut facet. FractureCaps_build_cell sorts the cell's
// pierces and trace segments, lists its edges, settles a state for the corners, then walks the
// facets and hands each boundary to FractureCaps_triangulate_facet. Edge stretches go through
// FractureCaps_add_edge_segment, which may split them at lattice points before
// FractureCaps_add_segment stores the pairs. The working lists live on the worker and are
// overwritten per cell or per facet, so one worker can handle just one cell at a time.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Third value beside 0 (outside) and 1 (inside). Each corner must have left it before the states
// are copied to the edges, where they are used as a parity bit.
constexpr uint32_t kUndecided = 2;
constexpr double kTiny = 1e-300;
// Lattice points nearer than this share of the spacing to an end of the stretch are not made,
// which keeps very short pieces out of the facet boundary.
constexpr double kEdgeClearance = 0.35;
constexpr int64_t kMaxEdgeLattice = 4097;
constexpr uint64_t kSiteBits = 0xFFFFFull;

bool has_id(const PowerCellVertex& v, uint32_t id) {
  return v.ids[0] == id || v.ids[1] == id || v.ids[2] == id || v.ids[3] == id;
}

// The vertex comes last so that a search key with vertex 0 lands on the first pierce of its (lo,
// hi) edge.
bool pierce_less(const FracturePierce& l, const FracturePierce& r) {
  if (l.lo != r.lo) return l.lo < r.lo;
  if (l.hi != r.hi) return l.hi < r.hi;
  return l.vertex < r.vertex;
}

// Grouping by neighbor first lets a key with zero end and start find the first trace segment of a
// facet.
bool segment_less(const FractureCapSegment& l, const FractureCapSegment& r) {
  if (l.neighbor != r.neighbor) return l.neighbor < r.neighbor;
  if (l.end != r.end) return l.end < r.end;
  return l.start < r.start;
}

// The point is narrowed to float for the query, so a point within float rounding of the surface
// may be answered either way. The 0 or 1 result doubles as a corner state.
int inside(const FractureShell* s, double x, double y, double z) {
  const float p[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  return Bvh_contains_point(s->tree_in_use, p, 0.0f) ? 1 : 0;
}

bool key_less(const FractureVertex& a, const FractureVertex& b) {
  return a.key0 != b.key0 ? a.key0 < b.key0 : a.key1 < b.key1;
}

}  // namespace

int FractureCaps_add_segment(FractureWorker* w, uint32_t start, uint32_t end) {
  if (start == end) return 1;
  // The count is in pairs but the capacity in single entries: with 3 pairs stored, the next one
  // fills entries 6 and 7 and needs room for 8.
  if (!Heap_reserve_doubling(&w->facet_segments, &w->facet_segment_capacity, 2 * w->facet_segment_count + 2)) return 0;
  w->facet_segments[2 * w->facet_segment_count] = start;
  w->facet_segments[2 * w->facet_segment_count + 1] = end;
  ++w->facet_segment_count;
  return 1;
}

int FractureCaps_add_edge_segment(FractureWorker* w, const FractureShell* shell, uint32_t a, uint32_t b, uint32_t c,
                                  uint32_t P, uint32_t Q) {
  if (P == Q) return 1;
  const double S = shell->refine_length;
  const PowerDiagram* d = &shell->diagram;
  uint32_t g[3] = {a, b, c};
  // Sorting fixes the sign of the normal below, so the lattice numbers do not depend on the order
  // in which a cell names the three sites.
  std::sort(g, g + 3);
  // An edge on a box plane (or without a third generator) has no site
  // triple to give it a direction: it stays one segment on every side.
  if (!(S > 0) || g[2] >= d->site_count) return FractureCaps_add_segment(w, P, Q);
  const double* s0 = d->sites + 3 * uint64_t{g[0]};
  const double* s1 = d->sites + 3 * uint64_t{g[1]};
  const double* s2 = d->sites + 3 * uint64_t{g[2]};
  const double e1[3] = {s1[0] - s0[0], s1[1] - s0[1], s1[2] - s0[2]};
  const double e2[3] = {s2[0] - s0[0], s2[1] - s0[1], s2[2] - s0[2]};
  // The edge where three power cells meet runs at right angles to the plane of their sites, so
  // this normal is the edge's direction and n . x measures position along it from the global
  // origin, not from P.
  double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // Sites on one line, or coincident ones, give no direction; the stretch is then kept whole.
  if (!(len > kTiny)) return FractureCaps_add_segment(w, P, Q);
  for (double& x : n) x /= len;
  // Copies rather than references: FractureWorker_new_vertex appends to the vertex array inside
  // the loop, and a reference would dangle if the array moved.
  const FractureVertex vp = w->vertices[P];
  const FractureVertex vq = w->vertices[Q];
  const double D = n[0] * vp.x + n[1] * vp.y + n[2] * vp.z;
  const double E = n[0] * vq.x + n[1] * vq.y + n[2] * vq.z;
  const double F = kEdgeClearance * S;
  if (std::fabs(E - D) <= 2 * F) return FractureCaps_add_segment(w, P, Q);
  // Picks the multiples of S that keep the clearance from both ends. With S = 2, D = 1 and E = 8,
  // F is 0.7, k_hi = floor(7.3 / 2) = 3 and k_lo = ceil(1.7 / 2) = 1, so the points sit at 2, 4
  // and 6.
  const int64_t k_hi = Fracture_lattice_index(std::floor((std::max(D, E) - F) / S));
  const int64_t k_lo = Fracture_lattice_index(std::ceil((std::min(D, E) + F) / S));
  // The range can be empty even for a stretch longer than 2 * F: S = 1, D = 0.1 and E = 0.95 give
  // k_hi = 0 and k_lo = 1. A range of more than kMaxEdgeLattice points also leaves the stretch
  // whole.
  if (k_hi < k_lo || k_hi - k_lo >= kMaxEdgeLattice) return FractureCaps_add_segment(w, P, Q);

  // Interpolate from the end with the smaller keys so the points do not
  // depend on which end the caller starts from.
  const bool from_p = !key_less(vq, vp);
  const FractureVertex& base = from_p ? vp : vq;
  const FractureVertex& other = from_p ? vq : vp;
  const double pb = from_p ? D : E, po = from_p ? E : D;
  const uint64_t key0 = (uint64_t{kFractureVertexCellEdge} << kFractureKindShift) + ((g[0] & kSiteBits) << 40) +
                        ((g[1] & kSiteBits) << 20) + (g[2] & kSiteBits);
  uint32_t prev = P;
  const int64_t count = k_hi - k_lo + 1;
  for (int64_t step = 0; step < count; ++step) {
    // Runs from P towards Q whichever way the normal points, so the pieces chain head to tail and
    // keep the direction of the facet boundary.
    const int64_t k = D <= E ? k_lo + step : k_hi - step;
    int32_t fresh;
    // k may be negative; the cast wraps it to a distinct 64-bit value, so the key still names one
    // lattice point.
    uint32_t* slot = FractureVertexMap_find_or_insert(w, key0, static_cast<uint64_t>(k), g, 3, &fresh);
    if (!slot) return 0;
    uint32_t id = *slot;
    if (fresh) {
      const int32_t nid = FractureWorker_new_vertex(w);
      if (nid < 0) return 0;
      *slot = id = static_cast<uint32_t>(nid);
      // Fraction of the way from base to other. With pb = 1, po = 8, S = 2 and k = 2 it is (4 - 1)
      // / 7, about 0.43.
      const double t = po - pb == 0 ? 0.5 : (static_cast<double>(k) * S - pb) / (po - pb);
      FractureVertex& v = w->vertices[id];
      v.key0 = key0;
      v.key1 = static_cast<uint64_t>(k);
      v.x = base.x + (other.x - base.x) * t;
      v.y = base.y + (other.y - base.y) * t;
      v.z = base.z + (other.z - base.z) * t;
      v.sites[0] = g[0], v.sites[1] = g[1], v.sites[2] = g[2];
      v.site_count = 3;
      v.kind = kFractureVertexCellEdge;
      const double dx = v.x - s0[0], dy = v.y - s0[1], dz = v.z - s0[2];
      // The three sites have equal power along this edge apart from rounding; using the smallest
      // id settles which rounding gets stored.
      v.power = dx * dx + dy * dy + dz * dz - d->weights[g[0]];
    } else if (id == kNone) {
      return 0;
    }
    if (!FractureCaps_add_segment(w, prev, id)) return 0;
    prev = id;
  }
  return FractureCaps_add_segment(w, prev, Q);
}

// Pierce normals give the states at the ends of pierced edges, and these spread over unpierced
// edges to the other corners. Containment queries are needed just for corners left undecided, or
// for the whole cell once the evidence disagrees. Both index ranges are half-open and are
// reordered in place; the stamps of the shard's own cells must be set beforehand, since they tell
// which facets to cap.
int FractureCaps_build_cell(FractureWorker* w, const FractureShell* shell, uint32_t a, const PowerCell* cell,
                            uint64_t p0, uint64_t p1, uint64_t s0, uint64_t s1) {
  if (cell->facets == 0) return 1;
  const PowerDiagram* d = &shell->diagram;
  std::sort(w->pierces + p0, w->pierces + p1, pierce_less);
  std::sort(w->segments + s0, w->segments + s1, segment_less);

  // Every undirected edge once: facets run their shared edges opposite ways.
  w->cell_edge_count = 0;
  for (uint64_t f = 0; f < cell->facets; ++f) {
    const uint32_t gen = cell->facet_generator[f];
    const uint32_t* fc = cell->corners + cell->facet_first[f];
    const uint32_t m = cell->facet_count[f];
    for (uint32_t l = 1; l <= m; ++l) {
      const uint32_t c0 = fc[l - 1], c1 = fc[l % m];
      // Keeping the rising direction leaves first below second in the list, which the lookup by
      // smaller and larger corner further down relies on.
      if (c0 > c1) continue;
      const PowerCellVertex& A = cell->vertices[c0];
      const PowerCellVertex& B = cell->vertices[c1];
      // The edge lies on a, on gen and on one more generator, found as another id that both
      // corners carry. If there is none, kNone stays as the larger id and
      // FractureCaps_add_edge_segment keeps the edge unsplit.
      uint32_t third = kNone;
      for (int k = 0; k < 4 && third == kNone; ++k) {
        const uint32_t id = A.ids[k];
        if (id != a && id != gen && has_id(B, id)) third = id;
      }
      if (!Heap_reserve_doubling(&w->cell_edges, &w->cell_edge_capacity, w->cell_edge_count + 1)) return 0;
      FractureCellEdge& e = w->cell_edges[w->cell_edge_count++];
      e.first = c0, e.second = c1;
      e.lo = std::min(gen, third), e.hi = std::max(gen, third);
      e.pierce_first = e.pierce_count = 0;
      e.state = 0, e.ambiguous = 0;
    }
  }

  const uint64_t corners = cell->vertex_count;
  if (!Heap_reserve_doubling(&w->corner_states, &w->corner_states_capacity, corners) ||
      !Heap_reserve_doubling(&w->pierce_sorted, &w->pierce_sorted_capacity, p1 - p0 + 1) ||
      !Heap_reserve_doubling(&w->pierce_params, &w->pierce_params_capacity, p1 - p0 + 1))
    return 0;
  for (uint64_t i = 0; i < corners; ++i) w->corner_states[i] = kUndecided;

  bool conflict = false, any_set = false;
  uint64_t sorted = 0;
  // Two edges may disagree about a shared corner. That is just recorded here; the last value
  // stands until the conflict branch replaces all states.
  auto set_state = [&](uint32_t corner, uint32_t state) {
    if (w->corner_states[corner] != kUndecided && w->corner_states[corner] != state) conflict = true;
    w->corner_states[corner] = state;
    any_set = true;
  };
  for (uint64_t ei = 0; ei < w->cell_edge_count; ++ei) {
    FractureCellEdge& e = w->cell_edges[ei];
    const PowerCellVertex& A = cell->vertices[e.first];
    const PowerCellVertex& B = cell->vertices[e.second];
    const double ab[3] = {B.x - A.x, B.y - A.y, B.z - A.z};
    const double len2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    FracturePierce key{};
    key.lo = e.lo, key.hi = e.hi, key.vertex = 0;
    FracturePierce* lo = std::lower_bound(w->pierces + p0, w->pierces + p1, key, pierce_less);
    // Index into pierce_sorted and pierce_params, not into the worker's pierces; pierce_sorted
    // holds the way back to those.
    e.pierce_first = static_cast<uint32_t>(sorted);
    for (FracturePierce* p = lo; p < w->pierces + p1 && p->lo == e.lo && p->hi == e.hi; ++p) {
      const FractureVertex& X = w->vertices[p->vertex];
      // Position along the stored direction, 0 at the first corner and 1 at the second; an edge
      // without length puts its pierces at 0.
      const double t = len2 > 0 ? ((X.x - A.x) * ab[0] + (X.y - A.y) * ab[1] + (X.z - A.z) * ab[2]) / len2 : 0.0;
      uint64_t j = sorted++;
      // Stable insertion by parameter within this edge's run.
      while (j > e.pierce_first && w->pierce_params[j - 1] > t) {
        w->pierce_params[j] = w->pierce_params[j - 1];
        w->pierce_sorted[j] = w->pierce_sorted[j - 1];
        --j;
      }
      w->pierce_params[j] = t;
      w->pierce_sorted[j] = static_cast<uint32_t>(p - w->pierces);
    }
    e.pierce_count = static_cast<uint32_t>(sorted - e.pierce_first);
    if (e.pierce_count == 0) continue;
    // A positive dot means the edge leaves the shell there, a negative one that it enters, so
    // signs must alternate. Dots +3, -2 put both corners inside with a gap between; +3, +2 would
    // leave twice in a row, and a zero dot tells nothing.
    bool consistent = true;
    double first_dot = 0, last_dot = 0;
    for (uint32_t k = 0; k < e.pierce_count; ++k) {
      const FracturePierce& p = w->pierces[w->pierce_sorted[e.pierce_first + k]];
      const double dot = p.normal[0] * ab[0] + p.normal[1] * ab[1] + p.normal[2] * ab[2];
      if (dot == 0 || (k > 0 && (dot > 0) == (last_dot > 0))) consistent = false;
      if (k == 0) first_dot = dot;
      last_dot = dot;
    }
    if (consistent) {
      set_state(e.first, first_dot >= 0 ? 1 : 0);
      set_state(e.second, last_dot < 0 ? 1 : 0);
    } else {
      e.ambiguous = 1;
      conflict = true;
    }
  }
  if (any_set && !conflict) {
    // Every pass that does not end the loop settles at least one more corner, so the bound is
    // never what cuts the spreading short.
    for (uint64_t pass = 0; pass < corners + 2; ++pass) {
      bool changed = false;
      for (uint64_t ei = 0; ei < w->cell_edge_count && !conflict; ++ei) {
        const FractureCellEdge& e = w->cell_edges[ei];
        // Only an edge without crossings carries a state across unchanged; a pierced one has
        // already set both of its ends.
        if (e.pierce_count) continue;
        uint32_t& sa = w->corner_states[e.first];
        uint32_t& sb = w->corner_states[e.second];
        if (sa == kUndecided && sb != kUndecided) {
          sa = sb;
          changed = true;
        } else if (sb == kUndecided && sa != kUndecided) {
          sb = sa;
          changed = true;
        } else if (sa != kUndecided && sb != kUndecided && sa != sb) {
          // No crossing lies between these two corners, yet they differ, so a pierce is missing or
          // a normal misled.
          conflict = true;
        }
      }
      if (!changed || conflict) break;
    }
  }
  if (conflict) {
    // Deduced states are dropped in favour of a query per corner, and marking every edge ambiguous
    // makes the facet walk query each stretch too instead of trusting crossing parity.
    for (uint64_t i = 0; i < corners; ++i)
      w->corner_states[i] = inside(shell, cell->vertices[i].x, cell->vertices[i].y, cell->vertices[i].z);
    for (uint64_t ei = 0; ei < w->cell_edge_count; ++ei) w->cell_edges[ei].ambiguous = 1;
  } else {
    // Corners still undecided have no crossing on the edges that join them, so they lie on one
    // side and a single query answers for all of them.
    uint32_t answer = kUndecided;
    for (uint64_t i = 0; i < corners; ++i) {
      if (w->corner_states[i] != kUndecided) continue;
      if (answer == kUndecided)
        answer = inside(shell, cell->vertices[i].x, cell->vertices[i].y, cell->vertices[i].z);
      w->corner_states[i] = answer;
    }
  }
  for (uint64_t ei = 0; ei < w->cell_edge_count; ++ei)
    w->cell_edges[ei].state = static_cast<uint8_t>(w->corner_states[w->cell_edges[ei].first]);

  for (uint64_t f = 0; f < cell->facets; ++f) {
    const uint32_t n = cell->facet_generator[f];
    if (n >= d->site_count) continue;
    // The capacity test must come first: a neighbor beyond the stamp array counts as outside the
    // shard and its stamp cannot be read.
    if (n < w->member_capacity && w->member_stamps[n] == w->member_stamp) continue;
    w->facet_segment_count = 0;
    FractureCapSegment key{};
    key.neighbor = n;
    // Trace segments go in reversed, from end to start. The ear-clipping path chains segments by
    // matching an end to the next start, so a trace run the other way would break the loop.
    for (FractureCapSegment* s = std::lower_bound(w->segments + s0, w->segments + s1, key, segment_less);
         s < w->segments + s1 && s->neighbor == n; ++s)
      if (!FractureCaps_add_segment(w, s->end, s->start)) return 0;
    const uint32_t* fc = cell->corners + cell->facet_first[f];
    const uint32_t m = cell->facet_count[f];
    for (uint32_t l = 1; l <= m; ++l) {
      const uint32_t g = fc[l - 1], h = fc[l % m];
      const uint32_t lo_c = std::min(g, h), hi_c = std::max(g, h);
      uint64_t ei = 0;
      while (ei < w->cell_edge_count && !(w->cell_edges[ei].first == lo_c && w->cell_edges[ei].second == hi_c)) ++ei;
      if (ei == w->cell_edge_count) continue;
      const FractureCellEdge& e = w->cell_edges[ei];
      // Pierce parameters and the edge state follow the stored direction, so a facet that walks
      // the edge backwards must visit the intervals from last to first and swap their ends.
      const bool forward = g == e.first;
      const PowerCellVertex& A = cell->vertices[e.first];
      const PowerCellVertex& B = cell->vertices[e.second];
      const uint32_t third = e.lo == n ? e.hi : e.lo;
      int32_t corner_ids[2] = {-1, -1};
      // Corner vertices are made on first need and kept in corner_ids, so a corner touched by no
      // inside stretch of this edge is not created here. A negative result means failure.
      auto end_vertex = [&](uint32_t i, bool upper) -> int32_t {
        // Interval i ends at pierce i (upper) or starts at pierce i - 1.
        const uint32_t pierce = upper ? i : i - 1;
        if ((upper && i == e.pierce_count) || (!upper && i == 0)) {
          const int side = upper ? 1 : 0;
          if (corner_ids[side] < 0)
            corner_ids[side] = FractureWorker_corner_vertex(w, d, &cell->vertices[upper ? e.second : e.first]);
          return corner_ids[side];
        }
        return static_cast<int32_t>(w->pierces[w->pierce_sorted[e.pierce_first + pierce]].vertex);
      };
      // k pierces cut the edge into k + 1 intervals; with 2 pierces a backward walk takes i = 2,
      // 1, 0.
      for (uint32_t u = 0; u <= e.pierce_count; ++u) {
        const uint32_t i = forward ? u : e.pierce_count - u;
        int in;
        // An ambiguous edge is tested at the middle of each interval: pierces at 0.2 and 0.6 put
        // the test for interval 1 at 0.4. Otherwise each crossing flips the state, so state 1 with
        // two pierces gives inside, outside, inside.
        if (e.ambiguous) {
          const double tl = i == 0 ? 0.0 : w->pierce_params[e.pierce_first + i - 1];
          const double th = i == e.pierce_count ? 1.0 : w->pierce_params[e.pierce_first + i];
          const double t = 0.5 * (tl + th);
          in = inside(shell, A.x + (B.x - A.x) * t, A.y + (B.y - A.y) * t, A.z + (B.z - A.z) * t);
        } else {
          in = static_cast<int>((i & 1) ^ e.state);
        }
        if (!in) continue;
        const int32_t lo_v = end_vertex(i, false), hi_v = end_vertex(i, true);
        if (lo_v < 0 || hi_v < 0) return 0;
        const uint32_t from = static_cast<uint32_t>(forward ? lo_v : hi_v);
        const uint32_t to = static_cast<uint32_t>(forward ? hi_v : lo_v);
        if (!FractureCaps_add_edge_segment(w, shell, a, n, third, from, to)) return 0;
      }
    }
    // Fewer than three segments cannot enclose an area. A facet's number is its position in
    // facet_list, taken before the count goes up, and its cap triangles carry it as their origin.
    if (w->facet_segment_count >= 3) {
      const uint32_t number = static_cast<uint32_t>(w->facet_count);
      if (!Heap_reserve_doubling(&w->facet_list, &w->facet_list_capacity, 2 * w->facet_count + 2)) return 0;
      w->facet_list[2 * w->facet_count] = a;
      w->facet_list[2 * w->facet_count + 1] = n;
      ++w->facet_count;
      if (!FractureCaps_triangulate_facet(w, shell, a, n, number)) return 0;
    }
  }
  return 1;
}

}  // namespace brim
