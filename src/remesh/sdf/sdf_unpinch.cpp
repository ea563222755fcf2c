// Pinch separation: when two parts of the solid meet only along a grid
// edge, the contour puts four (or six, ...) triangles on that one edge. Around each such
// edge the triangles are paired by the wedge of solid they enclose, and at
// its end vertices every group of triangles that stays connected without
// crossing a pinch gets its own copy of the vertex. Nothing moves.
#include <algorithm>
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "remesh/sdf/sdf_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

constexpr uint64_t kMarkGrain = 8192;
// Bounds the triangles gathered around one edge, and so the size of the stack arrays that hold
// them.
constexpr uint32_t kMaxFan = 16;
// A vertex with fewer than 2 or more than 64 triangles is left unsplit: one triangle has nothing
// to part from, and the upper bound sizes the per-vertex stack arrays.
constexpr uint32_t kMinVertexFan = 2;
constexpr uint32_t kMaxVertexFan = 64;

struct PinchEdge {
  uint32_t a, b;
  // Counted in pairs, not entries: if the first edge stored four triangles, the second has
  // first_pair 2 and its triangles start at pairs[4].
  uint32_t first_pair;
  uint32_t pairs;
};

// Puts the smaller index in the high half, so both directions of an edge give one key: (7, 3) and
// (3, 7) both become 3 << 32 | 7.
uint64_t Pair_key(uint32_t a, uint32_t b) {
  return a < b ? (uint64_t{a} << 32) | b : (uint64_t{b} << 32) | a;
}

// Spreads the whole key into the low bits, because the table masks off all but those when it picks
// a slot.
uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

bool Uses(const int32_t* t, int32_t v) { return t[0] == v || t[1] == v || t[2] == v; }

// Everything the operation holds; released on every exit.
struct UnpinchScratch {
  uint8_t* marks = nullptr;
  PinchEdge* edges = nullptr;
  uint32_t edge_count = 0, edge_capacity = 0;
  uint32_t* pairs = nullptr;  // two triangles per pair
  uint64_t pair_entries = 0, pair_capacity = 0;
  uint64_t* keys = nullptr;  // edge key + 1 per slot, 0 empty
  uint32_t* slots = nullptr;
  uint64_t table_size = 0;
  uint8_t* vertex_marks = nullptr;
  ~UnpinchScratch() {
    Heap_free(marks), Heap_free(edges), Heap_free(pairs), Heap_free(keys), Heap_free(slots),
        Heap_free(vertex_marks);
  }

  // Copies the n triangles of list, where entries 2i and 2i + 1 form a pair. n must be even, or
  // first_pair of later edges would no longer match their entries. Results of the reallocation go
  // through a local, so a failed growth leaves the members as they were.
  bool Add_edge(uint32_t a, uint32_t b, const uint32_t* list, uint32_t n) {
    if (edge_count == edge_capacity) {
      const uint32_t cap = edge_capacity ? 2 * edge_capacity : 64;
      auto* grown = static_cast<PinchEdge*>(Heap_realloc(edges, uint64_t{cap} * sizeof(PinchEdge)));
      if (!grown) return false;
      edges = grown, edge_capacity = cap;
    }
    if (pair_entries + n > pair_capacity) {
      // Adding n on top of the doubling makes one growth enough whatever the size of the fan.
      const uint64_t cap = (pair_capacity ? 2 * pair_capacity : 256) + n;
      auto* grown = static_cast<uint32_t*>(Heap_realloc(pairs, cap * sizeof(uint32_t)));
      if (!grown) return false;
      pairs = grown, pair_capacity = cap;
    }
    edges[edge_count++] = PinchEdge{a, b, static_cast<uint32_t>(pair_entries / 2), n / 2};
    for (uint32_t i = 0; i < n; ++i) pairs[pair_entries++] = list[i];
    return true;
  }

  // The first stored pinch edge on {a, b} by a hash of the sorted pair.
  bool Index_edges() {
    // A power of two, so that the mask works as a modulo, and at least twice the edge count: 100
    // edges give 256 slots. The empty slots this leaves are what ends a probe for an absent key.
    table_size = 16;
    while (table_size < 2 * uint64_t{edge_count}) table_size <<= 1;
    keys = static_cast<uint64_t*>(Heap_calloc(table_size, sizeof(uint64_t)));
    slots = static_cast<uint32_t*>(Heap_alloc_array(table_size, sizeof(uint32_t)));
    if (!keys || !slots) return false;
    for (uint32_t i = 0; i < edge_count; ++i) {
      const uint64_t key = Pair_key(edges[i].a, edges[i].b);
      for (uint64_t s = Mix(key) & (table_size - 1);; s = (s + 1) & (table_size - 1)) {
        if (keys[s] == key + 1) break;  // first stored wins
        if (keys[s] == 0) {
          keys[s] = key + 1;
          slots[s] = i;
          break;
        }
      }
    }
    return true;
  }

  // Returns null for an edge that is not a stored pinch. Index_edges must have succeeded first,
  // and no edge may be added in between.
  const PinchEdge* Find(uint32_t a, uint32_t b) const {
    const uint64_t key = Pair_key(a, b);
    for (uint64_t s = Mix(key) & (table_size - 1);; s = (s + 1) & (table_size - 1)) {
      if (keys[s] == 0) return nullptr;
      if (keys[s] == key + 1) return &edges[slots[s]];
    }
  }

  // The order of s and t doesn't matter; two triangles on the edge that belong to different pairs
  // give false.
  bool Paired(const PinchEdge* e, uint32_t s, uint32_t t) const {
    for (uint32_t i = 0; i < e->pairs; ++i) {
      const uint32_t x = pairs[2 * (e->first_pair + i)], y = pairs[2 * (e->first_pair + i) + 1];
      if ((x == s && y == t) || (x == t && y == s)) return true;
    }
    return false;
  }
};

// Walks up without shortening the path; the trees hold at most kMaxVertexFan entries.
uint32_t Root(uint32_t* parent, uint32_t i) {
  while (parent[i] != i) i = parent[i];
  return i;
}

}  // namespace

bool SdfMesh_compare_angle(const SdfFanRecord& a, const SdfFanRecord& b) { return a.angle < b.angle; }

// Sets bit j of marks[t] when edge j of triangle t carries an even number of triangles above two
// and t is the lowest of them. With triangles 5, 9, 12 and 20 on one edge only 5 gets the bit, so
// the edge is handled once. A call writes just the marks of its own range, which lets ranges run
// in parallel.
void SdfMesh_mark_pinch_edges(const SdfPinchContext* c, uint64_t lo, uint64_t hi) {
  const int32_t* corners = c->corners;
  for (uint64_t t = lo; t < hi; ++t) {
    uint8_t m = 0;
    for (int j = 0; j < 3; ++j) {
      const int32_t a = corners[3 * t + j], b = corners[3 * t + (j + 1) % 3];
      uint32_t count = 0, lowest = 0xFFFFFFFFu;
      for (uint32_t i = c->offsets[a]; i < c->offsets[a + 1]; ++i) {
        const uint32_t s = c->faces[i];
        if (!Uses(corners + 3 * uint64_t{s}, b)) continue;
        ++count;
        lowest = s < lowest ? s : lowest;
        // A's faces come in face order, so the first one on the edge is
        // its lowest: when that is not t, the bit stays clear whatever the
        // count.
        if (lowest != t) break;
      }
      if (count > 2 && count % 2 == 0 && lowest == t) m |= static_cast<uint8_t>(1u << j);
    }
    c->marks[t] = m;
  }
}

// Returns the number of vertices added. It first collects and pairs all pinch edges with the mesh
// unchanged, then splits vertices one by one, so a 0 from any early return means an untouched
// mesh.
uint64_t SdfMesh_unpinch(Geometry* g) {
  // Only positions are extended for the new vertices, so a mesh that carries other data is
  // refused.
  if (!g || g->has_normals || g->has_uvs || g->has_colors || g->attributes.count != 0) return 0;
  const uint64_t corner_count = g->corner_points.count;
  const uint64_t n_tri = corner_count / 3;
  if (n_tri == 0 || corner_count != 3 * n_tri || g->face_offsets.count != n_tri + 1) return 0;
  const uint64_t n_pts = g->positions.count;
  int32_t* corners = g->corner_points.data;
  // Corners index the positions and the vertex-to-face table unchecked from here on.
  for (uint64_t i = 0; i < corner_count; ++i)
    if (corners[i] < 0 || static_cast<uint64_t>(corners[i]) >= n_pts) return 0;
  const uint32_t* offsets = nullptr;
  const uint32_t* faces = nullptr;
  if (!MeshOps_vertex_faces(g, n_pts, &offsets, &faces)) return 0;

  UnpinchScratch w;
  w.marks = static_cast<uint8_t*>(Heap_calloc(n_tri, 1));
  if (!w.marks) return 0;
  SdfPinchContext mc{corners, offsets, faces, w.marks};
  Parallel_for(0, n_tri, kMarkGrain, [&](uint32_t, uint64_t lo, uint64_t hi) { SdfMesh_mark_pinch_edges(&mc, lo, hi); });

  auto pos = [&](int32_t i) { return VectorArray_get(&g->positions, static_cast<uint64_t>(i)); };
  for (uint64_t t = 0; t < n_tri; ++t) {
    if (!w.marks[t]) continue;
    for (int j = 0; j < 3; ++j) {
      if (!(w.marks[t] & (1u << j))) continue;
      const int32_t a = corners[3 * t + j], b = corners[3 * t + (j + 1) % 3];
      const Vec3 pa = pos(a);
      Vec3 e = Vec3_sub(pos(b), pa);
      const float len = Vec3_length(e);
      // Written as a negation so that NaN is skipped too. An edge skipped here or below is never
      // stored, and its triangles stay joined across it.
      if (!(len > 0.0f)) continue;
      e = Vec3_scale(e, 1.0f / len);
      SdfFanRecord fan[kMaxFan];
      uint32_t n = 0;
      Vec3 u{}, v{};
      bool skip = false;
      for (uint32_t i = offsets[a]; i < offsets[a + 1] && n < kMaxFan; ++i) {
        const uint32_t s = faces[i];
        const int32_t* k = corners + 3 * uint64_t{s};
        if (!Uses(k, b)) continue;
        int32_t h = k[0];
        for (int c = 0; c < 3; ++c)
          if (k[c] != a && k[c] != b) {
            h = k[c];
            break;
          }
        const Vec3 r = Vec3_sub(pos(h), pa);
        // Dropping the part along the edge leaves the direction in which the triangle leaves it,
        // which is what the angle measures.
        Vec3 wv = Vec3_sub(r, Vec3_scale(e, Vec3_dot(r, e)));
        const float wl = Vec3_length(wv);
        if (!(wl > 0.0f)) {
          skip = true;
          break;
        }
        wv = Vec3_scale(wv, 1.0f / wl);
        // The first triangle fixes the zero angle; u, v and e are perpendicular, and angles grow
        // counterclockwise about e.
        if (n == 0) u = wv, v = Vec3_cross(e, u);
        const Vec3 p0 = pos(k[0]);
        const Vec3 normal = Vec3_cross(Vec3_sub(pos(k[1]), p0), Vec3_sub(pos(k[2]), p0));
        fan[n].angle = std::atan2(Vec3_dot(wv, v), Vec3_dot(wv, u));
        fan[n].triangle = s;
        // The cross product points toward growing angles. Side 1 means the normal faces that way;
        // with outward normals the solid then lies before the triangle, and for side 0 after it.
        fan[n].side = Vec3_dot(Vec3_cross(e, wv), normal) > 0.0f ? 1 : 0;
        ++n;
      }
      if (skip || n < 4 || n % 2 != 0) continue;
      // Stable, so that equal angles keep their table order on every target.
      std::stable_sort(fan, fan + n, SdfMesh_compare_angle);
      // A wedge of solid opens at a side 0 triangle and closes at the next side 1. Sorted sides 1,
      // 0, 1, 0 give f = 1 and the pairs (1, 2) and (3, 0), wrapping past the end; starting at 0
      // would pair triangles across empty space.
      uint32_t f = n;
      for (uint32_t i = 0; i < n; ++i)
        if (fan[i].side == 0 && fan[(i + 1) % n].side == 1) {
          f = i;
          break;
        }
      if (f == n) continue;
      uint32_t list[kMaxFan];
      for (uint32_t i = 0; i < n / 2; ++i) {
        list[2 * i] = fan[(f + 2 * i) % n].triangle;
        list[2 * i + 1] = fan[(f + 2 * i + 1) % n].triangle;
      }
      if (!w.Add_edge(static_cast<uint32_t>(a), static_cast<uint32_t>(b), list, n)) return 0;
    }
  }
  if (w.edge_count == 0) return 0;
  if (!w.Index_edges()) return 0;
  w.vertex_marks = static_cast<uint8_t*>(Heap_calloc(n_pts, 1));
  if (!w.vertex_marks) return 0;
  for (uint32_t i = 0; i < w.edge_count; ++i) w.vertex_marks[w.edges[i].a] = w.vertex_marks[w.edges[i].b] = 1;

  uint64_t added = 0;
  // Stops at the original count, since the table has no entries for the copies appended below.
  for (uint64_t gv = 0; gv < n_pts; ++gv) {
    if (!w.vertex_marks[gv]) continue;
    const uint32_t s = offsets[gv + 1] - offsets[gv];
    if (s < kMinVertexFan || s > kMaxVertexFan) continue;
    const uint32_t* tri = faces + offsets[gv];
    const int32_t gi = static_cast<int32_t>(gv);
    // Union-find over positions in this vertex's triangle list, not over triangle numbers.
    uint32_t parent[kMaxVertexFan];
    for (uint32_t p = 0; p < s; ++p) parent[p] = p;
    for (uint32_t p = 0; p < s; ++p) {
      const int32_t* tp = corners + 3 * uint64_t{tri[p]};
      for (uint32_t q = p + 1; q < s; ++q) {
        const int32_t* tq = corners + 3 * uint64_t{tri[q]};
        for (int c = 0; c < 3; ++c) {
          const int32_t x = tp[c];
          if (x == gi || !Uses(tq, x)) continue;
          const PinchEdge* e = w.Find(static_cast<uint32_t>(gi), static_cast<uint32_t>(x));
          // Triangles sharing an ordinary edge at this vertex are joined, but across a pinch edge
          // only those of one pair are. Unpaired ones may still end up together through other
          // triangles around the vertex.
          if (e && !w.Paired(e, tri[p], tri[q])) continue;
          const uint32_t rp = Root(parent, p), rq = Root(parent, q);
          if (rp != rq) parent[rq] = rp;
        }
      }
    }
    int32_t fresh[kMaxVertexFan];
    for (uint32_t p = 0; p < s; ++p) fresh[p] = -1;
    // The group of the first triangle keeps the original vertex, so it never loses its last user,
    // and a vertex with a single group gains no copy.
    const uint32_t keeper = Root(parent, 0);
    for (uint32_t p = 0; p < s; ++p) {
      const uint32_t r = Root(parent, p);
      if (r == keeper) continue;
      if (fresh[r] < 0) {
        const uint64_t id = g->positions.count;
        // Corners store 32-bit signed indices, hence the limit. Stopping midway leaves valid
        // corners: those already changed point at copies in the same place, and the count returned
        // covers just these.
        if (id > static_cast<uint64_t>(INT32_MAX) || !VectorArray_push(&g->positions, pos(gi))) {
          if (added) Geometry_invalidate(g);
          return added;
        }
        fresh[r] = static_cast<int32_t>(id);
        ++added;
      }
      int32_t* tp = corners + 3 * uint64_t{tri[p]};
      for (int c = 0; c < 3; ++c)
        if (tp[c] == gi) tp[c] = fresh[r];
    }
  }
  // The corners and the point count have changed, so data derived from the old connectivity no
  // longer fits.
  if (added) Geometry_invalidate(g);
  return added;
}

}  // namespace brim
