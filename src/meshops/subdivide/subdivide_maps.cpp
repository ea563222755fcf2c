// Where a pass's new elements take their values from, as the rebuild
// record's maps: a new point is the mean of its sources (an old point
// itself, an edge point its two ends, a face point its corners' points), a
// new corner the mean of the old corners of its quad rule, a new face its
// old face, and a corner side (flags, seams, edges) the old side it lies on.
// Each map is built once per pass, and only when something reads it.
#include "geometry/rebuild/rebuild.h"
#include "meshops/subdivide/subdivide_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kMaxEntries = 0xFFFFFFFFull;

inline bool Refined(const SubdivFrame& fr, const SubdivPassMaps& maps, uint64_t f) {
  return SubdivMaps_face_point(fr, maps, f) >= 0;
}

// The new corner where old face f's corners start.
inline uint64_t First_corner(const SubdivFrame& fr, const SubdivPassMaps& maps, uint64_t f) {
  return maps.new_offsets ? maps.new_offsets[maps.first_face[f]] : uint64_t{4} * fr.offsets[f];
}

inline bool Split_side(const SubdivPassMaps& maps, const SubdivFrame& fr, uint32_t corner) {
  return maps.edge_point && maps.edge_point[fr.corner_edges[corner]] >= 0;
}

// Per new corner, a value of an old corner side: of old corner i's quad,
// the first corner takes side(i), the last side(prev) and the two inside
// none; a face left whole keeps side(i) on its corner and on the point
// inserted after it.
template <class Side>
void Fill_sides(const SubdivFrame& fr, const SubdivPassMaps& maps, Side side, int32_t* out) {
  Parallel_for_from(kSubdivGrain, 0, fr.faces, kSubdivGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      const uint32_t s = fr.offsets[f], t = fr.offsets[f + 1];
      uint64_t w = First_corner(fr, maps, f);
      if (Refined(fr, maps, f)) {
        for (uint32_t i = s; i < t; ++i, w += 4) {
          out[w] = side(i);
          out[w + 1] = out[w + 2] = -1;
          out[w + 3] = side(i == s ? t - 1 : i - 1);
        }
      } else {
        for (uint32_t i = s; i < t; ++i) {
          out[w++] = side(i);
          if (Split_side(maps, fr, i)) out[w++] = side(i);
        }
      }
    }
  });
}

}  // namespace

int Subdivide_point_map(const SubdivFrame& fr, const SubdivPassMaps& maps, Rebuild* b) {
  RebuildMap& m = b->point;
  const uint64_t np = b->new_points;
  if (m.rule == RebuildRule::kMean && m.weight_offsets.count == np + 1) return 1;
  uint64_t entries = fr.points;
  if (!maps.edge_point) {
    entries += 2 * fr.edges + fr.corners;
  } else {
    for (uint64_t e = 0; e < fr.edges; ++e) entries += maps.edge_point[e] >= 0 ? 2 : 0;
    for (uint64_t f = 0; f < fr.faces; ++f)
      if (Refined(fr, maps, f)) entries += fr.offsets[f + 1] - fr.offsets[f];
  }
  m.rule = RebuildRule::kMean;
  if (entries > kMaxEntries || !Rebuild_reserve_weights(&m, np, entries)) return 0;
  uint32_t* off = reinterpret_cast<uint32_t*>(m.weight_offsets.data);
  uint32_t* src = reinterpret_cast<uint32_t*>(m.weight_sources.data);
  // Run lengths first, then their offsets.
  Parallel_for_from(kSubdivGrain, 0, fr.points, kSubdivGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) off[p] = 1;
  });
  Parallel_for_from(kSubdivGrain, 0, fr.edges, kSubdivGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t e = lo; e < hi; ++e) {
      const int64_t to = SubdivMaps_edge_point(fr, maps, e);
      if (to >= 0) off[to] = 2;
    }
  });
  Parallel_for_from(kSubdivGrain, 0, fr.faces, kSubdivGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      const int64_t to = SubdivMaps_face_point(fr, maps, f);
      if (to >= 0) off[to] = fr.offsets[f + 1] - fr.offsets[f];
    }
  });
  off[np] = Parallel_exclusive_scan(off, np, kSubdivGrain);
  Parallel_for_from(kSubdivGrain, 0, fr.points, kSubdivGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) src[off[p]] = static_cast<uint32_t>(p);
  });
  Parallel_for_from(kSubdivGrain, 0, fr.edges, kSubdivGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t e = lo; e < hi; ++e) {
      const int64_t to = SubdivMaps_edge_point(fr, maps, e);
      if (to < 0) continue;
      src[off[to]] = fr.edge_list[e].point_lo;
      src[off[to] + 1] = fr.edge_list[e].point_hi;
    }
  });
  Parallel_for_from(kSubdivGrain, 0, fr.faces, kSubdivGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      const int64_t to = SubdivMaps_face_point(fr, maps, f);
      if (to < 0) continue;
      uint32_t w = off[to];
      for (uint32_t i = fr.offsets[f]; i < fr.offsets[f + 1]; ++i) src[w++] = fr.corner_points[i];
    }
  });
  return 1;
}

int Subdivide_corner_map(const SubdivFrame& fr, const SubdivPassMaps& maps, Rebuild* b) {
  RebuildMap& m = b->corner;
  const uint64_t nc = b->new_corners;
  if (m.rule == RebuildRule::kMean && m.weight_offsets.count == nc + 1) return 1;
  // Each old face lists its corners and then its first again; every run is
  // a window into that list. Old corner i of a refined face of k corners
  // gives (i), (i, next), (the face's corners), (previous, i); a corner of
  // a face left whole gives (i), and (i, next) for the point inserted after
  // it.
  const uint64_t entries = fr.corners + fr.faces;
  m.rule = RebuildRule::kMean;
  if (entries > kMaxEntries || !Rebuild_reserve_weights(&m, nc, entries) ||
      !PodArray_resize(AsPod(&m.run_lengths), nc))
    return 0;
  uint32_t* off = reinterpret_cast<uint32_t*>(m.weight_offsets.data);
  uint32_t* len = reinterpret_cast<uint32_t*>(m.run_lengths.data);
  uint32_t* src = reinterpret_cast<uint32_t*>(m.weight_sources.data);
  Parallel_for_from(kSubdivGrain, 0, fr.faces, kSubdivGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      const uint32_t s = fr.offsets[f], t = fr.offsets[f + 1], k = t - s;
      const uint32_t base = static_cast<uint32_t>(s + f);
      for (uint32_t i = s; i < t; ++i) src[base + (i - s)] = i;
      src[base + k] = s;
      uint64_t w = First_corner(fr, maps, f);
      auto run = [&](uint32_t at, uint32_t n) { off[w] = at, len[w++] = n; };
      const bool refined = Refined(fr, maps, f);
      for (uint32_t i = s; i < t; ++i) {
        const uint32_t at = base + (i - s);
        if (!refined) {
          run(at, 1);
          if (Split_side(maps, fr, i)) run(at, 2);
          continue;
        }
        run(at, 1);
        run(at, 2);
        run(base, k);
        run(i == s ? base + k - 1 : at - 1, 2);
      }
    }
  });
  off[nc] = static_cast<uint32_t>(entries);
  return 1;
}

int Subdivide_face_map(const SubdivFrame& fr, const SubdivPassMaps& maps, Rebuild* b) {
  RebuildMap& m = b->face;
  if (m.rule == RebuildRule::kGather && m.source.count == b->new_faces) return 1;
  m.rule = RebuildRule::kGather;
  if (!PodArray_resize(AsPod(&m.source), b->new_faces)) return 0;
  int32_t* src = m.source.data;
  Parallel_for_from(kSubdivGrain, 0, fr.faces, kSubdivGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      const uint32_t s = fr.offsets[f], t = fr.offsets[f + 1];
      const uint64_t first = maps.first_face ? maps.first_face[f] : s;
      const uint64_t n = Refined(fr, maps, f) ? t - s : 1;
      for (uint64_t j = 0; j < n; ++j) src[first + j] = static_cast<int32_t>(f);
    }
  });
  return 1;
}

int Subdivide_side_map(const SubdivFrame& fr, const SubdivPassMaps& maps, Rebuild* b) {
  if (b->sides_apart && b->side.source.count == b->new_corners) return 1;
  b->sides_apart = 1;
  b->side.rule = RebuildRule::kGather;
  if (!PodArray_resize(AsPod(&b->side.source), b->new_corners)) return 0;
  Fill_sides(fr, maps, [](uint32_t i) { return static_cast<int32_t>(i); }, b->side.source.data);
  return 1;
}

int Subdivide_edge_sides(const SubdivFrame& fr, const SubdivPassMaps& maps, const EdgeTopology* old_t, Rebuild* b) {
  if (b->edge_rule == RebuildRule::kGather && b->edge_sides.count == b->new_corners) return 1;
  if (!old_t || old_t->corner_edges.count < fr.corners) return 0;
  b->edge_rule = RebuildRule::kGather;
  if (!PodArray_resize(AsPod(&b->edge_sides), b->new_corners)) return 0;
  const int32_t* oce = old_t->corner_edges.data;
  Fill_sides(fr, maps, [oce](uint32_t i) { return oce[i]; }, b->edge_sides.data);
  return 1;
}

}  // namespace brim
