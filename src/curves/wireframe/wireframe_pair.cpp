// Which edges continue each other through a point.
#include <bit>
#include <cmath>

#include "curves/wireframe/wireframe.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Points of up to this many edges are paired on the stack.
constexpr uint32_t kPairInline = 32;
// Edges continue each other only when they turn by more than 120 degrees.
constexpr float kPairMaxDot = -0.5f;

void Link_at(WireEdgeSlot* slots, uint32_t e, uint32_t f, uint32_t p) {
  if (slots[e].a == p) slots[e].link_a = f;
  else slots[e].link_b = f;
  if (slots[f].a == p) slots[f].link_a = e;
  else slots[f].link_b = e;
}

// Whether edges e and f have a face in common. A missing or out-of-range
// adjacency counts as none.
bool Share_face(const EdgeTopology* t, uint32_t e, uint32_t f) {
  const uint32_t* off = reinterpret_cast<const uint32_t*>(t->edge_face_offsets.data);
  const uint32_t* faces = reinterpret_cast<const uint32_t*>(t->edge_faces.data);
  const uint64_t edges = t->edge_count;
  if (!off || !faces || t->edge_face_offsets.count < edges + 1) return false;
  const uint64_t list = t->edge_faces.count;
  const uint32_t e0 = off[e], e1 = off[e + 1], f0 = off[f], f1 = off[f + 1];
  if (e0 > e1 || e1 > list || f0 > f1 || f1 > list) return false;
  for (uint32_t i = e0; i < e1; ++i)
    for (uint32_t j = f0; j < f1; ++j)
      if (faces[i] == faces[j]) return true;
  return false;
}

// Bit l of share[j]: whether edge inc[j] shares a face with inc[l], for a
// point of four edges. Edges of up to two faces are compared from their
// face lists read once, absent faces standing in as values no face has and
// no other stand-in repeats; an edge of more faces goes through Share_face.
void Share_masks(const EdgeTopology* t, const uint32_t* inc, uint32_t* share) {
  const uint32_t* off = reinterpret_cast<const uint32_t*>(t->edge_face_offsets.data);
  const uint32_t* faces = reinterpret_cast<const uint32_t*>(t->edge_faces.data);
  const uint64_t edges = t->edge_count;
  for (int j = 0; j < 4; ++j) share[j] = 0;
  if (!off || !faces || t->edge_face_offsets.count < edges + 1) return;
  const uint64_t list = t->edge_faces.count;
  uint32_t f[4][2];
  bool long_list = false;
  for (int j = 0; j < 4; ++j) {
    const uint32_t e0 = off[inc[j]], e1 = off[inc[j] + 1];
    f[j][0] = 0xFFFFFFF0u + 2 * j;
    f[j][1] = 0xFFFFFFF1u + 2 * j;
    if (e0 > e1 || e1 > list) continue;  // out of range: shares nothing
    if (e1 - e0 > 2) long_list = true;
    if (e1 - e0 > 0) f[j][0] = faces[e0];
    if (e1 - e0 > 1) f[j][1] = faces[e0 + 1];
  }
  for (int j = 0; j < 4; ++j)
    for (int l = j + 1; l < 4; ++l) {
      const bool s = long_list ? Share_face(t, inc[j], inc[l])
                               : (f[j][0] == f[l][0]) | (f[j][0] == f[l][1]) | (f[j][1] == f[l][0]) |
                                     (f[j][1] == f[l][1]);
      share[j] |= uint32_t{s} << l;
      share[l] |= uint32_t{s} << j;
    }
}

// The arrays Share_masks_by_corners reads, checked once for a whole range
// of points; `usable` false when one is missing or short.
struct CornerView {
  const uint32_t *pfo, *pf, *fco, *ce, *go, *cp;
  uint64_t faces, point_faces, corner_edges, corner_points;
  uint32_t points;
  bool usable;
};

CornerView Corner_view(const EdgeTopology* t, const Geometry* g) {
  CornerView v{};
  if (!t->edge_face_offsets.data || !t->edge_faces.data || t->edge_face_offsets.count < uint64_t{t->edge_count} + 1)
    return v;
  v.pfo = reinterpret_cast<const uint32_t*>(t->point_face_offsets.data);
  v.pf = reinterpret_cast<const uint32_t*>(t->point_faces.data);
  v.fco = reinterpret_cast<const uint32_t*>(t->face_corner_offsets.data);
  v.ce = reinterpret_cast<const uint32_t*>(t->corner_edges.data);
  v.go = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  v.cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  v.faces = t->face_count;
  v.point_faces = t->point_faces.count;
  v.corner_edges = t->corner_edges.count;
  v.corner_points = g->corner_points.count;
  v.points = t->point_count;
  v.usable = v.pfo && v.pf && v.fco && v.ce && v.go && v.cp &&
             t->point_face_offsets.count >= uint64_t{t->point_count} + 1 &&
             t->face_corner_offsets.count >= v.faces + 1 && g->face_offsets.count >= v.faces + 1;
  return v;
}

// Share_masks read from the four faces around p instead of the edges' face
// lists: a face that holds p once holds exactly two of p's edges, the ones
// arriving at and leaving p's corner, and every face of one of p's edges is
// such a face. The face and corner arrays run in mesh order, where the edge
// lists follow hash buckets. False, with the masks undefined, unless p has
// four distinct faces holding it once each, four distinct edges, and the
// edge-face lists Share_face reads are there; the caller then asks them.
// With `ends`, also the other end of each of p's edges that a face shows,
// ends[j] for inc[j], and the bits of those found in *found.
[[gnu::always_inline]] inline bool Share_masks_by_corners(const CornerView& v, uint32_t p, const uint32_t* inc,
                                                          uint32_t* share, uint32_t* ends = nullptr,
                                                          uint32_t* found = nullptr) {
  if (!v.usable || p >= v.points) return false;
  const uint32_t first = v.pfo[p];
  if (v.pfo[p + 1] != first + 4 || v.pfo[p + 1] > v.point_faces) return false;
  if (!(inc[0] < inc[1] && inc[1] < inc[2] && inc[2] < inc[3])) return false;
  // The four masks, four bits each, kept in a register while they build.
  uint32_t masks = 0, seen_ends = 0;
  for (uint32_t i = first; i < first + 4; ++i) {
    const uint32_t f = v.pf[i];
    if (f >= v.faces || (i > first && f <= v.pf[i - 1])) return false;
    const uint32_t c0 = v.fco[f], n = v.fco[f + 1] - c0, g0 = v.go[f];
    if (v.fco[f + 1] < c0 || n < 3 || uint64_t{c0} + n > v.corner_edges || uint64_t{g0} + n > v.corner_points)
      return false;
    // Which corner holds p; a quad's four are compared at once.
    const uint32_t* c = v.cp + g0;
    uint32_t at = n, seen = 0;
    if (n == 4) {
      const uint32_t holds = Wireframe_match4(c, p);
      seen = static_cast<uint32_t>(std::popcount(holds));
      at = static_cast<uint32_t>(std::countr_zero(holds));
    } else {
      for (uint32_t k = 0; k < n; ++k)
        if (c[k] == p) at = k, ++seen;
    }
    if (seen != 1) return false;
    const uint32_t out = v.ce[c0 + at], in = v.ce[c0 + (at == 0 ? n - 1 : at - 1)];
    // inc is strictly increasing, so each matches at most one of p's edges.
    const uint32_t mo = Wireframe_match4(inc, out), mi = Wireframe_match4(inc, in);
    if (!mo || !mi || mo == mi) return false;
    const uint32_t jo = static_cast<uint32_t>(std::countr_zero(mo)), ji = static_cast<uint32_t>(std::countr_zero(mi));
    masks |= mi << (4 * jo) | mo << (4 * ji);
    if (ends) {
      ends[jo] = c[at + 1 == n ? 0 : at + 1];
      ends[ji] = c[at == 0 ? n - 1 : at - 1];
      seen_ends |= mo | mi;
    }
  }
  for (int j = 0; j < 4; ++j) share[j] = masks >> (4 * j) & 0xFu;
  if (found) *found |= seen_ends;
  return true;
}

// Each of four edges' partner: the one edge it shares no face with. False
// when that is not one edge for all four.
bool Partners_from_masks(const uint32_t* share, int* partner) {
  for (int j = 0; j < 4; ++j) {
    const uint32_t apart = ~share[j] & ~(1u << j) & 0xFu;  // the edges it shares no face with
    if (std::popcount(apart) != 1) return false;
    partner[j] = std::countr_zero(apart);
  }
  return true;
}

// A point of four edges on a quad-like fan: each edge goes on into the one
// edge it shares no face with. False when that is not one edge for all four.
template <class Link>
bool Pair_by_faces(const EdgeTopology* t, const CornerView& v, const uint32_t* inc, uint32_t p, Link&& link) {
  uint32_t share[4];
  if (!Share_masks_by_corners(v, p, inc, share)) Share_masks(t, inc, share);
  int partner[4];
  if (!Partners_from_masks(share, partner)) return false;
  for (int j = 0; j < 4; ++j)
    if (partner[j] > j) link(uint32_t(j), uint32_t(partner[j]));
  return true;
}

// Greedy pairing by direction: the most nearly opposite pair first.
// other(j) is the far point of the j-th edge, link(j, l) joins two of them.
template <class Other, class Link>
void Pair_by_direction(const Geometry* g, uint32_t k, uint32_t p, Other&& other, Link&& link, float* dir,
                       uint8_t* used) {
  const uint64_t points = g->positions.x.count;
  const float* X = g->positions.x.data;
  const float* Y = g->positions.y.data;
  const float* Z = g->positions.z.data;
  for (uint32_t j = 0; j < k; ++j) {
    const uint32_t o = other(j);
    float dx = 0, dy = 0, dz = 0;
    if (o < points) {
      dx = X[o] - X[p];
      dy = Y[o] - Y[p];
      dz = Z[o] - Z[p];
      const float len2 = dx * dx + dy * dy + dz * dz;
      if (len2 >= 1e-12f) {
        const float inv = 1.0f / std::sqrt(len2);
        dx *= inv;
        dy *= inv;
        dz *= inv;
      } else {
        dx = dy = dz = 0;
      }
    }
    dir[3 * j] = dx;
    dir[3 * j + 1] = dy;
    dir[3 * j + 2] = dz;
    used[j] = 0;
  }
  for (;;) {
    float best = kPairMaxDot;
    uint32_t bj = kWireNoLink, bl = kWireNoLink;
    for (uint32_t j = 0; j < k; ++j) {
      if (used[j]) continue;
      for (uint32_t l = j + 1; l < k; ++l) {
        if (used[l]) continue;
        const float d = dir[3 * j] * dir[3 * l] + dir[3 * j + 1] * dir[3 * l + 1] + dir[3 * j + 2] * dir[3 * l + 2];
        if (d < best) {
          best = d;
          bj = j;
          bl = l;
        }
      }
    }
    if (bj == kWireNoLink) return;
    used[bj] = used[bl] = 1;
    link(bj, bl);
  }
}

}  // namespace

namespace {

// The pairing of point p's k usable edges inc (k >= 2) in scratch arrays of
// k entries.
void Pair_point(const EdgeTopology* t, const Geometry* g, const CornerView& v, uint32_t p, const uint32_t* inc,
                uint32_t k, WireEdgeSlot* slots, float* dir, uint8_t* used) {
  auto link = [&](uint32_t j, uint32_t l) { Link_at(slots, inc[j], inc[l], p); };
  if (k == 2) {
    link(0, 1);
    return;
  }
  if (k == 4 && Pair_by_faces(t, v, inc, p, link)) return;
  auto other = [&](uint32_t j) {
    const WireEdgeSlot& s = slots[inc[j]];
    return s.a == p ? s.b : s.a;
  };
  Pair_by_direction(g, k, p, other, link, dir, used);
}

// A point of more than kPairInline edges, with its scratch on the heap.
[[gnu::noinline]] void Pair_point_large(const EdgeTopology* t, const Geometry* g, const CornerView& v, uint32_t p,
                                        const uint32_t* list, uint32_t first, uint32_t end, WireEdgeSlot* slots) {
  const uint32_t total = end - first;
  HeapScope scope;
  uint32_t* inc = scope.alloc_array<uint32_t>(total);
  float* dir = scope.alloc_array<float>(uint64_t{3} * total);
  uint8_t* used = scope.alloc_array<uint8_t>(total);
  if (!inc || !dir || !used) return;
  uint32_t k = 0;
  for (uint32_t i = first; i < end; ++i)
    if (list[i] < t->edge_count) inc[k++] = list[i];
  if (k >= 2) Pair_point(t, g, v, p, inc, k, slots, dir, used);
}

// Wireframe_pair_vertex once the point-edge lists are known to be there.
inline void Pair_vertex(const EdgeTopology* t, const Geometry* g, const CornerView& v, const uint32_t* off,
                        const uint32_t* list, uint32_t p, WireEdgeSlot* slots) {
  const uint32_t first = off[p], end = off[p + 1];
  if (end <= first || end > t->point_edges.count) return;
  if (end - first > kPairInline) {
    Pair_point_large(t, g, v, p, list, first, end, slots);
    return;
  }
  uint32_t inc[kPairInline];
  float dir[3 * kPairInline];
  uint8_t used[kPairInline];
  uint32_t k = 0;
  for (uint32_t i = first; i < end; ++i)
    if (list[i] < t->edge_count) inc[k++] = list[i];
  if (k >= 2) Pair_point(t, g, v, p, inc, k, slots, dir, used);
}

}  // namespace

void Wireframe_pair_vertex(const EdgeTopology* t, const Geometry* g, uint32_t p, WireEdgeSlot* slots) {
  const uint32_t* off = reinterpret_cast<const uint32_t*>(t->point_edge_offsets.data);
  const uint32_t* list = reinterpret_cast<const uint32_t*>(t->point_edges.data);
  if (!off || !list || t->point_edge_offsets.count < uint64_t{t->point_count} + 1) return;
  Pair_vertex(t, g, Corner_view(t, g), off, list, p, slots);
}

namespace {

// How far ahead the range pairing fetches the slots of a point's edges.
constexpr uint64_t kPairAhead = 16;

void Prefetch_slots(const EdgeTopology* t, uint64_t p, const WireEdgeSlot* slots) {
  const uint32_t* off = reinterpret_cast<const uint32_t*>(t->point_edge_offsets.data);
  const uint32_t* list = reinterpret_cast<const uint32_t*>(t->point_edges.data);
  const uint32_t first = off[p], end = off[p + 1];
  if (end <= first || end > t->point_edges.count || end - first > 8) return;
  for (uint32_t i = first; i < end; ++i)
    if (list[i] < t->edge_count) Heap_prefetch(&slots[list[i]]);
}

}  // namespace

void Wireframe_pair_range(const EdgeTopology* t, const Geometry* g, uint64_t lo, uint64_t hi, WireEdgeSlot* slots) {
  const uint32_t* off = reinterpret_cast<const uint32_t*>(t->point_edge_offsets.data);
  const uint32_t* list = reinterpret_cast<const uint32_t*>(t->point_edges.data);
  if (!off || !list || t->point_edge_offsets.count < uint64_t{t->point_count} + 1) return;
  const CornerView v = Corner_view(t, g);
  for (uint64_t p = lo; p < hi; ++p) {
    if (p + kPairAhead < hi) Prefetch_slots(t, p + kPairAhead, slots);
    Pair_vertex(t, g, v, off, list, static_cast<uint32_t>(p), slots);
  }
}

namespace {

// Mates of point p's k edges inc (all below the edge count): the other end
// of each into steps[j].point, its partner's position into mate[j]. The
// links are those Pair_point makes. False when an edge does not run from p
// to another point below `points`.
bool Mate_point(const EdgeTopology* t, const Geometry* g, const CornerView& v, const uint32_t* pairs, uint32_t p,
                const uint32_t* inc, uint32_t k, uint32_t points, WireStep* steps, uint8_t* mate) {
  for (uint32_t j = 0; j < k; ++j) mate[j] = kWireNoMate;
  auto link = [&](uint32_t j, uint32_t l) {
    mate[j] = static_cast<uint8_t>(l);
    mate[l] = static_cast<uint8_t>(j);
  };
  uint32_t share[4], found = 0;
  bool masks = false;
  if (k == 4) {
    uint32_t ends[4];
    masks = Share_masks_by_corners(v, p, inc, share, ends, &found);
    if (masks)
      for (uint32_t j = 0; j < 4; ++j)
        if (found >> j & 1) steps[j].point = ends[j];
    if (!masks) found = 0;
  }
  for (uint32_t j = 0; j < k; ++j) {
    if (j < 4 && (found >> j & 1)) continue;  // only a point of four has ends from its faces
    const uint32_t a = pairs[2 * uint64_t{inc[j]}], b = pairs[2 * uint64_t{inc[j]} + 1];
    if (a != p && b != p) return false;
    steps[j].point = a == p ? b : a;
  }
  for (uint32_t j = 0; j < k; ++j)
    if (steps[j].point == p || steps[j].point >= points) return false;
  if (k < 2) return true;
  if (k == 2) {
    link(0, 1);
    return true;
  }
  if (k == 4) {
    if (!masks) Share_masks(t, inc, share);
    int partner[4];
    if (Partners_from_masks(share, partner)) {
      for (int j = 0; j < 4; ++j)
        if (partner[j] > j) link(uint32_t(j), uint32_t(partner[j]));
      return true;
    }
  }
  float dir[3 * kWireMaxMates];
  uint8_t used[kWireMaxMates];
  Pair_by_direction(g, k, p, [&](uint32_t j) { return steps[j].point; }, link, dir, used);
  return true;
}

}  // namespace

bool Wireframe_mate_range(const EdgeTopology* t, const Geometry* g, uint64_t lo, uint64_t hi, WireStep* steps,
                          uint8_t* mate) {
  const uint32_t* off = reinterpret_cast<const uint32_t*>(t->point_edge_offsets.data);
  const uint32_t* list = reinterpret_cast<const uint32_t*>(t->point_edges.data);
  const uint32_t* pairs = reinterpret_cast<const uint32_t*>(t->edges.data);
  const uint64_t entries = 2 * uint64_t{t->edge_count};
  const uint32_t edges = t->edge_count, points = t->point_count;
  const CornerView v = Corner_view(t, g);
  for (uint64_t p = lo; p < hi; ++p) {
    const uint32_t first = off[p], end = off[p + 1];
    if (end < first || end > entries || end - first > kWireMaxMates) return false;
    if (p + kPairAhead < hi) {
      // Edges read from the pair list (not from the faces) sit far apart.
      const uint32_t f0 = off[p + kPairAhead], f1 = off[p + kPairAhead + 1];
      if (f1 > f0 && f1 <= entries && f1 - f0 != 4 && f1 - f0 <= 8)
        for (uint32_t i = f0; i < f1; ++i)
          if (list[i] < edges) Heap_prefetch(&pairs[2 * uint64_t{list[i]}]);
    }
    const uint32_t k = end - first;
    for (uint32_t j = 0; j < k; ++j)
      if (list[first + j] >= edges) return false;
    if (!Mate_point(t, g, v, pairs, static_cast<uint32_t>(p), list + first, k, points, steps + first, mate + first))
      return false;
  }
  return true;
}

}  // namespace brim
