// Edge topology builds: the shared driver, the per-point lists and the flat
// edge lookup.
#include <algorithm>
#include <cstring>

#include "geometry/topology/edge_topology_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Faces per chunk of the face-size scan.
constexpr uint64_t kFacesPerChunk = 65536;
// The pooled per-point pass: face chunks of at least kFacesPerTask, about
// kWantedTasks of them; at most kPointRanges ranges of points.
constexpr uint64_t kFacesPerTask = 4096;
constexpr uint64_t kWantedTasks = 64;
constexpr uint64_t kPointRanges = 1024;

int Fail(EdgeTopology* t) {
  EdgeTopology_free(t);
  EdgeTopology_init(t);
  return 0;
}

struct FaceSizes {
  uint64_t sum;
  bool triangles;
  bool short_faces;
};

// face_corner_offsets from the face sizes; corner_edges sized to their sum.
// Corners of faces under 2 corners get no edge. Sets *all_triangles.
int Fill_face_corners(const TopologySource& m, EdgeTopology* t, bool* all_triangles) {
  if (!EdgeTopology_resize_list(&t->face_corner_offsets, m.face_count + 1)) return 0;
  uint32_t* fco = U32(t->face_corner_offsets);
  // Each face's size goes to its own slot first; a scan then makes offsets.
  const FaceSizes all = Parallel_reduce_ordered(
      0, m.face_count, kFacesPerChunk, FaceSizes{0, true, false},
      [&](uint64_t lo, uint64_t hi) {
        FaceSizes r{0, true, false};
        for (uint64_t f = lo; f < hi; ++f) {
          const uint32_t n = TopologySource_face_size(m, f);
          fco[f] = n;
          r.sum += n;
          r.triangles &= n == 3;
          r.short_faces |= n < 2;
        }
        return r;
      },
      [](const FaceSizes& a, const FaceSizes& b) {
        return FaceSizes{a.sum + b.sum, a.triangles && b.triangles, a.short_faces || b.short_faces};
      });
  // Overlapping offsets can name a corner more than once; the sum must
  // still fit the 32-bit corner numbering.
  if (all.sum > UINT32_MAX) return 0;
  fco[m.face_count] = Parallel_exclusive_scan(fco, m.face_count, kFacesPerChunk);
  *all_triangles = all.triangles;
  if (!EdgeTopology_resize_list(&t->corner_edges, all.sum)) return 0;
  if (all.short_faces) {
    uint32_t* ce = U32(t->corner_edges);
    for (uint64_t f = 0; f < m.face_count; ++f) {
      if (fco[f + 1] - fco[f] < 2) {
        for (uint32_t c = fco[f]; c < fco[f + 1]; ++c) ce[c] = kNoEdge;
      }
    }
  }
  return 1;
}

// How the edge pass left the record for the per-point lists.
struct EdgePass {
  bool has_faces;
  bool all_triangles;
  bool bucketed_lookup;        // the lookup is built already
  bool marked;                 // corner_edges carry first-corner marks
  bool edges_in_corner_order;  // edges are numbered by first appearance
};

// Sorts n <= 8 entries with a fixed network of min/max steps: no branches
// to mispredict on the short, shuffled lists of edges around a point.
inline void Sort_up_to_8(uint32_t* list, uint32_t n) {
  uint32_t v[8];
  for (uint32_t i = 0; i < 8; ++i) v[i] = i < n ? list[i] : UINT32_MAX;
  auto step = [&](int a, int b) {
    const uint32_t lo = std::min(v[a], v[b]);
    const uint32_t hi = std::max(v[a], v[b]);
    v[a] = lo;
    v[b] = hi;
  };
  // Batcher's odd-even merge sort of 8.
  step(0, 1), step(2, 3), step(4, 5), step(6, 7);
  step(0, 2), step(1, 3), step(4, 6), step(5, 7);
  step(1, 2), step(5, 6);
  step(0, 4), step(1, 5), step(2, 6), step(3, 7);
  step(2, 4), step(3, 5);
  step(1, 2), step(3, 4), step(5, 6);
  for (uint32_t i = 0; i < n; ++i) list[i] = v[i];
}

// Puts the lists of points [lo, hi) in increasing order. A walk in corner
// order meets a point's edges in edge order only when edges were numbered
// by first appearance; bucket numbering needs this.
void Sort_lists(const uint32_t* offsets, uint64_t lo, uint64_t hi, uint32_t end, uint32_t* entries) {
  for (uint64_t p = lo; p < hi; ++p) {
    uint32_t* first = entries + offsets[p];
    uint32_t* last = entries + (p + 1 < hi ? offsets[p + 1] : end);
    if (last - first <= 8) {
      Sort_up_to_8(first, static_cast<uint32_t>(last - first));
    } else if (!std::is_sorted(first, last)) {
      std::sort(first, last);
    }
  }
}

// Counts (in offsets[0, points)) become offsets with the total at the end,
// and `cursors` a copy; the list is sized to the total. 0 when the total
// passes the 32-bit numbering or memory ran out.
int Offsets_from_counts(uint32_t* offsets, uint64_t points, uint32_t* cursors, IntArray* list) {
  uint64_t total = 0;
  for (uint64_t p = 0; p < points; ++p) {
    const uint32_t c = offsets[p];
    offsets[p] = cursors[p] = static_cast<uint32_t>(total);
    total += c;
  }
  if (total > UINT32_MAX) return 0;
  offsets[points] = static_cast<uint32_t>(total);
  return EdgeTopology_resize_list(list, total);
}

// One walk over the faces for both per-point lists, for corner edges that
// carry the first-corner mark: every corner adds its face to its point, and
// each edge's first corner adds the edge to its two ends (twice to one point
// when both ends are that point). `visit_face(p, f)` and `visit_edge(q, e)`
// see them in that order. With clear_marks the walk also takes the marks
// off the corners it passes.
template <bool kTriangles, typename Face, typename Edge>
inline void Walk_points(const TopologySource& m, const uint32_t* fco, uint32_t* corner_edges, uint64_t lo,
                        uint64_t hi, bool clear_marks, Face&& visit_face, Edge&& visit_edge) {
  for (uint64_t f = lo; f < hi; ++f) {
    const uint32_t n = kTriangles ? 3 : fco[f + 1] - fco[f];
    const uint32_t* p = m.corner_points + m.face_offsets[f];
    for (uint32_t k = 0; k < n; ++k) {
      if (p[k] < m.point_count) visit_face(p[k], static_cast<uint32_t>(f));
    }
    if (n < 2) continue;
    uint32_t* ce = corner_edges + fco[f];
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t word = ce[k];
      if (!(word & kFirstCorner)) continue;
      const uint32_t e = word & ~kFirstCorner;
      if (clear_marks) ce[k] = e;
      const uint32_t a = p[k], b = p[k + 1 == n ? 0 : k + 1];
      if (a < m.point_count) visit_edge(a, e);
      if (b < m.point_count) visit_edge(b, e);
    }
  }
}

template <typename Face, typename Edge>
inline void Walk_points(const TopologySource& m, const uint32_t* fco, bool triangles, uint32_t* corner_edges,
                        uint64_t lo, uint64_t hi, bool clear_marks, Face&& visit_face, Edge&& visit_edge) {
  if (triangles) {
    Walk_points<true>(m, fco, corner_edges, lo, hi, clear_marks, visit_face, visit_edge);
  } else {
    Walk_points<false>(m, fco, corner_edges, lo, hi, clear_marks, visit_face, visit_edge);
  }
}

// On the calling thread: count, lay out, fill. Without marks the edges are
// walked in edge order instead, which gives edge order directly.
int Build_point_lists_inline(const TopologySource& m, EdgeTopology* t, TopologyScratch* s, const EdgePass& pass) {
  const uint64_t points = m.point_count;
  if (!TopologyScratch_reserve(&s->point_cursors, &s->point_cursors_capacity, 2 * points) ||
      !EdgeTopology_resize_list(&t->point_face_offsets, points + 1) ||
      !EdgeTopology_resize_list(&t->point_edge_offsets, points + 1)) {
    return 0;
  }
  uint32_t* face_cursors = s->point_cursors;
  uint32_t* edge_cursors = s->point_cursors + points;
  const uint32_t* fco = U32(t->face_corner_offsets);
  uint32_t* ce = U32(t->corner_edges);
  const uint32_t* pairs = U32(t->edges);
  const uint64_t ends = 2 * uint64_t{t->edge_count};
  uint32_t* pf = U32(t->point_face_offsets);
  uint32_t* pe = U32(t->point_edge_offsets);
  std::memset(pf, 0, points * sizeof(uint32_t));
  std::memset(pe, 0, points * sizeof(uint32_t));

  auto count_face = [&](uint32_t p, uint32_t) { pf[p]++; };
  auto count_edge = [&](uint32_t q, uint32_t) { pe[q]++; };
  if (pass.marked) {
    Walk_points(m, fco, pass.all_triangles, ce, 0, m.face_count, false, count_face, count_edge);
  } else {
    Walk_points(m, fco, pass.all_triangles, ce, 0, m.face_count, false, count_face, [](uint32_t, uint32_t) {});
    for (uint64_t i = 0; i < ends; ++i) {
      if (pairs[i] < points) pe[pairs[i]]++;
    }
  }
  if (!Offsets_from_counts(pf, points, face_cursors, &t->point_faces) ||
      !Offsets_from_counts(pe, points, edge_cursors, &t->point_edges)) {
    return 0;
  }
  uint32_t* face_list = U32(t->point_faces);
  uint32_t* edge_list = U32(t->point_edges);
  auto fill_face = [&](uint32_t p, uint32_t f) { face_list[face_cursors[p]++] = f; };
  auto fill_edge = [&](uint32_t q, uint32_t e) { edge_list[edge_cursors[q]++] = e; };
  if (pass.marked) {
    Walk_points(m, fco, pass.all_triangles, ce, 0, m.face_count, true, fill_face, fill_edge);
    if (!pass.edges_in_corner_order) Sort_lists(pe, 0, points, pe[points], edge_list);
  } else {
    Walk_points(m, fco, pass.all_triangles, ce, 0, m.face_count, false, fill_face, [](uint32_t, uint32_t) {});
    for (uint64_t i = 0; i < ends; ++i) {
      if (pairs[i] < points) edge_list[edge_cursors[pairs[i]]++] = static_cast<uint32_t>(i / 2);
    }
  }
  return 1;
}

// On the pool, without shared counters: one stable bucket pass over face
// chunks sends every (point, face) and (point, edge) entry to the range of
// points it belongs to, in walk order; each range then lays out and fills
// its own points' lists from its entries alone. Needs the marks.
int Build_point_lists_pooled(const TopologySource& m, EdgeTopology* t, TopologyScratch* s, const EdgePass& pass) {
  const uint64_t points = m.point_count;
  const uint64_t faces = m.face_count;
  uint32_t shift = 0;
  while ((points >> shift) > kPointRanges) ++shift;
  const uint32_t ranges = static_cast<uint32_t>(((points - 1) >> shift) + 1);  // points > 0
  const uint32_t buckets = 2 * ranges;  // faces' entries first, then edges'
  const uint32_t* fco = U32(t->face_corner_offsets);
  const uint64_t entries_bound = uint64_t{fco[faces]} + 2 * uint64_t{t->edge_count};
  if (!TopologyScratch_reserve(&s->keys, &s->keys_capacity, entries_bound) ||
      !TopologyScratch_reserve(&s->table_offsets, &s->table_offsets_capacity, buckets + 1) ||
      !TopologyScratch_reserve(&s->point_cursors, &s->point_cursors_capacity, points) ||
      !EdgeTopology_resize_list(&t->point_face_offsets, points + 1) ||
      !EdgeTopology_resize_list(&t->point_edge_offsets, points + 1)) {
    return 0;
  }
  uint64_t* entries = s->keys;
  uint64_t* starts = s->table_offsets;
  uint32_t* ce = U32(t->corner_edges);
  const uint64_t chunk = std::max(kFacesPerTask, (faces + kWantedTasks - 1) / kWantedTasks);
  const int ok = Parallel_bucket_scan_write(
      faces, chunk, buckets, starts,
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
        Walk_points(
            m, fco, pass.all_triangles, ce, lo, hi, false, [&](uint32_t p, uint32_t) { ++row[p >> shift]; },
            [&](uint32_t q, uint32_t) { ++row[ranges + (q >> shift)]; });
      },
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
        Walk_points(
            m, fco, pass.all_triangles, ce, lo, hi, true,
            [&](uint32_t p, uint32_t f) { entries[row[p >> shift]++] = uint64_t{p} << 32 | f; },
            [&](uint32_t q, uint32_t e) { entries[row[ranges + (q >> shift)]++] = uint64_t{q} << 32 | e; });
      });
  if (!ok) return 0;
  const uint64_t face_total = starts[ranges];
  const uint64_t edge_total = starts[buckets] - face_total;
  if (edge_total > UINT32_MAX || !EdgeTopology_resize_list(&t->point_faces, face_total) ||
      !EdgeTopology_resize_list(&t->point_edges, edge_total)) {
    return 0;
  }
  uint32_t* pf = U32(t->point_face_offsets);
  uint32_t* pe = U32(t->point_edge_offsets);
  uint32_t* face_list = U32(t->point_faces);
  uint32_t* edge_list = U32(t->point_edges);
  uint32_t* cursors = s->point_cursors;
  Parallel_for(0, ranges, 1, [&](uint32_t, uint64_t rlo, uint64_t rhi) {
    for (uint64_t r = rlo; r < rhi; ++r) {
      const uint64_t lo = r << shift;
      const uint64_t hi = std::min(points, lo + (uint64_t{1} << shift));
      // A range's entries fill its points' lists exactly, so its lists
      // start where its entries start.
      auto lay_out = [&](uint32_t* offsets, uint32_t* list, uint64_t first, uint64_t end, uint64_t base) {
        std::memset(offsets + lo, 0, (hi - lo) * sizeof(uint32_t));
        for (uint64_t k = first; k < end; ++k) offsets[entries[k] >> 32]++;
        uint32_t run = static_cast<uint32_t>(first - base);
        for (uint64_t p = lo; p < hi; ++p) {
          const uint32_t c = offsets[p];
          offsets[p] = cursors[p] = run;
          run += c;
        }
        for (uint64_t k = first; k < end; ++k) list[cursors[entries[k] >> 32]++] = static_cast<uint32_t>(entries[k]);
      };
      lay_out(pf, face_list, starts[r], starts[r + 1], 0);
      lay_out(pe, edge_list, starts[ranges + r], starts[ranges + r + 1], face_total);
      if (!pass.edges_in_corner_order) {
        // The range's last list ends at the range's end, not at an offset
        // that another range may be writing.
        const uint32_t range_end = static_cast<uint32_t>(starts[ranges + r + 1] - face_total);
        Sort_lists(pe, lo, hi, range_end, edge_list);
      }
    }
  });
  pf[points] = static_cast<uint32_t>(face_total);
  pe[points] = static_cast<uint32_t>(edge_total);
  return 1;
}

// point_face_* and point_edge_*; points past the point count get no list.
int Build_point_lists(const TopologySource& m, EdgeTopology* t, TopologyScratch* s, const EdgePass& pass) {
  const bool pooled = pass.marked && m.point_count > 0 && !Parallel_is_serial() && Parallel_thread_count() > 1;
  return pooled ? Build_point_lists_pooled(m, t, s, pass) : Build_point_lists_inline(m, t, s, pass);
}

// Open addressing at most half full: a power-of-two slot count of at
// least twice the edges, keys split into two u32 tables.
int Build_flat_lookup(EdgeTopology* t) {
  const uint64_t edges = t->edge_count;
  uint64_t size = 1;
  while (size < 2 * edges) size <<= 1;
  if (size - 1 > UINT32_MAX) return 0;
  if (!EdgeTopology_resize_list(&t->lookup_keys_a, size) || !EdgeTopology_resize_list(&t->lookup_keys_b, size) ||
      !EdgeTopology_resize_list(&t->lookup_values, size)) {
    return 0;
  }
  uint32_t* ka = U32(t->lookup_keys_a);
  uint32_t* kb = U32(t->lookup_keys_b);
  uint32_t* values = U32(t->lookup_values);
  std::memset(values, 0, size * sizeof(uint32_t));
  const uint64_t mask = size - 1;
  const uint32_t* pairs = U32(t->edges);
  for (uint64_t e = 0; e < edges; ++e) {
    const uint32_t a = pairs[2 * e];
    const uint32_t b = pairs[2 * e + 1];
    uint64_t slot = EdgeTopology_fmix64(EdgeTopology_key(a, b)) & mask;
    while (values[slot] != 0) slot = (slot + 1) & mask;
    ka[slot] = a;
    kb[slot] = b;
    values[slot] = static_cast<uint32_t>(e + 1);
  }
  t->lookup_mask = static_cast<uint32_t>(mask);
  return 1;
}

// Counts, face corners and edges: parallel path when it applies, else the
// serial one. With mark_first, each edge's first corner is marked in
// corner_edges where the numbering leaves room for it (see *pass). 1 done
// (also for a mesh without faces or corners), 0 failure.
int Build_edges(const TopologySource& m, EdgeTopology* t, int with_edge_faces, int with_lookup, bool mark_first,
                EdgePass* pass) {
  t->point_count = static_cast<uint32_t>(m.point_count);
  t->face_count = static_cast<uint32_t>(m.face_count);
  t->corner_count = static_cast<uint32_t>(m.corner_count);
  *pass = EdgePass{m.face_count != 0 && m.corner_count != 0, false, false, false, true};
  TopologyScratch* s = TopologyScratch_get();
  ++s->builds;
  s->built_corners += m.corner_count;
  TopologyWork_count_process(m.corner_count);
  if (!pass->has_faces) return 1;
  if (!Fill_face_corners(m, t, &pass->all_triangles)) return 0;
  const uint64_t corners = U32(t->face_corner_offsets)[m.face_count];
  pass->marked = mark_first && corners <= kMaxMarkedCorners;
  const int parallel =
      EdgeTopology_build_buckets(m, t, s, pass->all_triangles, with_edge_faces, with_lookup, pass->marked);
  if (parallel < 0) return 0;
  if (parallel > 0) {
    pass->bucketed_lookup = with_lookup && t->lookup_mask == kEdgeLookupBucketed;
    pass->edges_in_corner_order = false;
    return 1;
  }
  return EdgeTopology_build_serial(m, t, s, pass->all_triangles, pass->marked);
}

}  // namespace

TopologySource TopologySource_of(const Geometry* g) {
  TopologySource m;
  m.face_offsets = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  m.corner_points = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  m.face_count = Geometry_face_count(g);
  m.corner_count = g->corner_points.data ? g->corner_points.count : 0;
  m.point_count = Geometry_point_count(g);
  return m;
}

int EdgeTopology_build(const Geometry* g, EdgeTopology* t) {
  if (!g || !t) return 0;
  PodArray_free(AsPod(&t->point_neighbor_offsets));
  PodArray_free(AsPod(&t->point_neighbors));
  const TopologySource m = TopologySource_of(g);
  EdgePass pass;
  if (!Build_edges(m, t, 1, 1, true, &pass)) return Fail(t);
  if (!pass.has_faces) return 1;
  if (!Build_point_lists(m, t, TopologyScratch_get(), pass)) return Fail(t);
  if (!pass.bucketed_lookup && !Build_flat_lookup(t)) return Fail(t);
  return 1;
}

int EdgeTopology_build_with(const Geometry* g, EdgeTopology* t, int with_edge_faces, int with_lookup) {
  if (!g || !t) return 0;
  EdgePass pass;
  if (!Build_edges(TopologySource_of(g), t, with_edge_faces, with_lookup, false, &pass)) return Fail(t);
  return 1;
}

int EdgeTopology_rebuild(const Geometry* g, EdgeTopology* t) {
  if (!g || !t) return 0;
  EdgeTopology_free(t);
  EdgeTopology_init(t);
  return EdgeTopology_build_with(g, t, 1, 0);
}

}  // namespace brim
