// Feature edges (boundary, dihedral angle, the input's sharp flags), the
// vertex classes (boundary, feature, corner) and the feature chains: the
// polylines from corner to corner, or closed loops, that feature vertices
// are later kept on. Short, tiny or dangling chains are pruned.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "remesh/isotropic/remesh_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

using namespace rv;

namespace {

// An edge key is all ones only if both vertex indices are 0xFFFFFFFF, so no edge between real
// vertices can look like an empty slot.
constexpr uint64_t kEmptySlot = ~uint64_t{0};
constexpr float kStraightCos = 0.76604444f;  // two feature edges meeting at 140 degrees or more
constexpr uint32_t kFirstPoints = 1024;
constexpr uint32_t kFirstChains = 64;

// The shifts fold the upper vertex index into the low bits that the mask keeps. The mask must be a
// power of two minus one.
inline uint32_t Slot_of(uint64_t k, uint32_t mask) {
  const uint64_t x = (k ^ (k >> 33)) * 0xFF51AFD7ED558CCDull;
  return static_cast<uint32_t>((x ^ (x >> 33)) & mask);
}

// Ordering the two indices gives both directions of an edge the same key: (7, 3) and (3, 7) both
// become 3 in the upper half and 7 in the lower.
inline uint64_t Edge_key(uint32_t a, uint32_t b) {
  return (static_cast<uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
}

// A star walk that stopped because its arrays could not grow (rather than
// at the step limit): the caller fails instead of treating it as no star.
inline bool Star_out_of_memory(const RemeshStar& star) {
  return star.count >= star.capacity || star.face_count >= star.capacity;
}

// Names an edge by the smaller of its two half-edges, or by its only one on a border. Half-edges 5
// and 12 both give 5. Remesh_collect_feature_edges picks the same one, so marks set through this
// function can be read directly from the entries of feature_edges.
inline uint32_t Canonical(const RemeshMesh& m, uint32_t e) {
  const int32_t o = m.opposite[e];
  return o < 0 || static_cast<uint32_t>(o) >= e ? e : static_cast<uint32_t>(o);
}

inline bool Is_corner(const RemeshMesh& m, uint32_t v) { return (m.vertex_flags[v] & kRemeshVertexCorner) != 0; }

template <class T>
void Free_array(T*& p) {
  Heap_free(p);
  p = nullptr;
}

// The capacity is raised only after all six arrays have grown. A failure halfway leaves the old
// capacity, which every array still covers.
bool Grow_chains(RemeshChains& c) {
  if (c.chain_count < c.chain_capacity) return true;
  const uint64_t cap = c.chain_capacity ? 2ull * c.chain_capacity : kFirstChains;
  if (!Remesh_grow(c.chain_first_point, cap) || !Remesh_grow(c.chain_last_point, cap) ||
      !Remesh_grow(c.chain_closed, cap) || !Remesh_grow(c.chain_start_vertex, cap) ||
      !Remesh_grow(c.chain_end_vertex, cap) || !Remesh_grow(c.chain_on_boundary, cap))
    return false;
  c.chain_capacity = static_cast<uint32_t>(cap);
  return true;
}

}  // namespace

void Remesh_free_sharp_set(RemeshSharpSet& set) {
  Free_array(set.slots);
  set.mask = 0;
}

// Probes linearly until it meets the key or an empty slot. The loop has no other exit, so it
// depends on Remesh_collect_sharp_edges leaving at least half of the table empty.
bool Remesh_sharp_set_has(const RemeshSharpSet& set, uint64_t key) {
  if (!set.slots) return false;
  for (uint32_t s = Slot_of(key, set.mask);; s = (s + 1) & set.mask) {
    if (set.slots[s] == key) return true;
    if (set.slots[s] == kEmptySlot) return false;
  }
}

// Gathers the flagged edges under mesh vertex indices. False means only that the table could not
// be allocated; an input with no usable or set flags succeeds with null slots, which lookups treat
// as an empty set.
bool Remesh_collect_sharp_edges(const Geometry& in, const uint32_t* vmap, RemeshSharpSet& set) {
  set.slots = nullptr;
  set.mask = 0;
  const uint64_t corners = in.corner_points.count;
  if (in.corner_flags.count != corners || corners == 0) return true;
  uint64_t flagged = 0;
  for (uint64_t c = 0; c < corners; ++c) flagged += in.corner_flags.data[c] != 0;
  if (flagged == 0) return true;
  // The size is the first power of two from 16 up that is at least twice the number of flagged
  // corners. 20 flags need 40 slots and get 64.
  uint64_t size = 16;
  while (size < 2 * flagged) size *= 2;
  set.slots = static_cast<uint64_t*>(Heap_alloc_array(size, sizeof(uint64_t)));
  if (!set.slots) return false;
  std::fill(set.slots, set.slots + size, kEmptySlot);
  set.mask = static_cast<uint32_t>(size - 1);
  const uint64_t faces = in.face_offsets.count ? in.face_offsets.count - 1 : 0;
  const int32_t* off = in.face_offsets.data;
  const int32_t* cp = in.corner_points.data;
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t b = off[f], e = off[f + 1];
    for (int32_t k = b; k < e; ++k) {
      if (in.corner_flags.data[k] == 0) continue;
      // A corner's flag belongs to the edge leading to the next corner of its face, so the last
      // corner wraps round to the first.
      const int32_t n = k + 1 < e ? k + 1 : b;
      const uint64_t key = Edge_key(vmap[cp[k]], vmap[cp[n]]);
      uint32_t s = Slot_of(key, set.mask);
      while (set.slots[s] != kEmptySlot && set.slots[s] != key) s = (s + 1) & set.mask;
      // An edge flagged from both of its faces finds its own key here and is stored once.
      set.slots[s] = key;
    }
  }
  return true;
}

// Writes only the faces in lo..hi, so separate ranges do not touch each other's results. Dead and
// degenerate faces get a zero normal and well = 0, which excludes them from the angle test.
void Remesh_feature_face_normals(const RemeshMesh& m, Vec3* normals, uint8_t* well, uint64_t lo, uint64_t hi) {
  for (uint64_t f = lo; f < hi; ++f) {
    normals[f] = Vec3{0, 0, 0};
    well[f] = 0;
    if (m.corner_vertex[3 * f] == kRemeshNone) continue;
    const Vec3 p0 = m.positions[m.corner_vertex[3 * f]], p1 = m.positions[m.corner_vertex[3 * f + 1]],
               p2 = m.positions[m.corner_vertex[3 * f + 2]];
    const Vec3 n = Cross(Sub(p1, p0), Sub(p2, p0));
    const float w = std::sqrt(Len2(n));
    const float longest = std::max({Len2(Sub(p2, p0)), Len2(Sub(p1, p2)), Len2(Sub(p0, p1))});
    // Both sides are areas, so the test does not depend on the model's scale: a triangle passes
    // when its height exceeds about a millionth of its longest edge. NaN fails the comparison, and
    // the finite check rejects an overflowed length.
    if (w > 1e-6f * longest && std::isfinite(w)) {
      normals[f] = Scale(n, 1.0f / w);
      well[f] = 1;
    }
  }
}

// At this stage halfedge_chain is only a flag, 0 for a feature and -1 for none; tracing later
// replaces the 0 with a chain id. Each test gives the same answer from both sides of an edge, so
// the two half-edges agree without writing to each other. The normals of neighbouring faces
// outside lo..hi must already be computed.
void Remesh_mark_feature_halfedges(RemeshMesh& m, const Vec3* normals, const uint8_t* well, float cos_threshold,
                                   bool by_angle, const RemeshSharpSet* sharp, uint64_t lo, uint64_t hi) {
  for (uint64_t hh = lo; hh < hi; ++hh) {
    const uint32_t h = static_cast<uint32_t>(hh);
    const uint32_t f = h / 3;
    if (m.corner_vertex[3 * f] == kRemeshNone) {
      m.halfedge_chain[h] = -1;
      continue;
    }
    const int32_t o = m.opposite[h];
    bool feature = o < 0;
    if (!feature && by_angle) {
      const uint32_t g = static_cast<uint32_t>(o) / 3;
      // A smaller cosine means a sharper fold. With a threshold of 0.866, which is 30 degrees, a
      // fold of 40 degrees gives 0.766 and becomes a feature.
      feature = well[f] && well[g] && Dot(normals[f], normals[g]) < cos_threshold;
    }
    if (!feature && sharp && sharp->slots)
      feature = Remesh_sharp_set_has(*sharp, Edge_key(m.corner_vertex[h], m.corner_vertex[Remesh_next(h)]));
    m.halfedge_chain[h] = feature ? 0 : -1;
  }
}

// Counts the feature edges round the vertex, remembering the first and last neighbour reached
// along them, and derives the class from that count. The walk turns one way only, so a boundary
// vertex is covered in full only if its vertex_halfedge is the one where the fan begins.
void Remesh_classify_vertex(RemeshMesh& m, const RemeshOptions& o, uint32_t v) {
  const uint32_t start = m.vertex_halfedge[v];
  if (start == kRemeshNone) {
    m.vertex_flags[v] = kRemeshVertexDead;
    return;
  }
  uint32_t k = 0, b = kRemeshNone, c = kRemeshNone;
  bool open = false;
  uint32_t g = start, last = start;
  for (uint32_t steps = 0; steps < kRemeshWalkLimit; ++steps) {
    last = g;
    if (m.halfedge_chain[g] != -1) {
      const uint32_t head = m.corner_vertex[Remesh_next(g)];
      if (k == 0) b = head;
      c = head;
      ++k;
    }
    const int32_t on = m.opposite[Remesh_prev(g)];
    if (on < 0) {
      open = true;
      break;
    }
    g = static_cast<uint32_t>(on);
    if (g == start) break;
  }
  if (open) {
    // On an open fan the last border edge only enters the vertex, so the walk over outgoing
    // half-edges has not counted it.
    const uint32_t p = Remesh_prev(last);
    if (m.halfedge_chain[p] != -1) {
      const uint32_t tail = m.corner_vertex[p];
      if (k == 0) b = tail;
      c = tail;
      ++k;
    }
  }
  uint8_t flags = open ? kRemeshVertexBoundary : 0;
  if (k > 0) {
    flags |= kRemeshVertexFeature;
    bool corner = true;
    // One feature edge, or three and more, always makes a corner. With exactly two the bend
    // decides, except that a locked boundary makes every boundary vertex with feature edges a
    // corner.
    if (k == 2 && !(o.lock_boundary && open)) {
      if (open && !o.sharp_boundary) {
        corner = false;
      } else {
        const Vec3 pv = m.positions[v];
        const Vec3 cb = Sub(m.positions[c], pv), bb = Sub(m.positions[b], pv);
        const float lengths = std::sqrt(Len2(cb)) * std::sqrt(Len2(bb));
        // This is the cosine of the turn at the vertex: 1 when the line runs straight on, 0 at a
        // right angle. A zero-length edge counts as straight.
        const float value = lengths == 0.0f ? 1.0f : -Dot(cb, bb) / lengths;
        // Written as a negation so that a NaN makes the vertex a corner.
        corner = !(value >= kStraightCos);
      }
    }
    if (corner) flags |= kRemeshVertexCorner;
  }
  m.vertex_flags[v] = flags;
}

// Counts first and then fills, listing each edge once by its lower half-edge. The mark arrays are
// zeroed only when they are created, so the functions that use them must clear what they set.
bool Remesh_collect_feature_edges(RemeshMesh& m) {
  const uint64_t nh = 3ull * m.face_count;
  uint32_t n = 0;
  for (uint64_t h = 0; h < nh; ++h) {
    const int32_t o = m.opposite[h];
    n += m.halfedge_chain[h] != -1 && (o < 0 || h < static_cast<uint64_t>(o));
  }
  Free_array(m.feature_edges);
  m.feature_edges = static_cast<uint32_t*>(Heap_alloc_array(n ? n : 1, sizeof(uint32_t)));
  if (!m.feature_edges) return false;
  n = 0;
  for (uint64_t h = 0; h < nh; ++h) {
    const int32_t o = m.opposite[h];
    if (m.halfedge_chain[h] != -1 && (o < 0 || h < static_cast<uint64_t>(o))) m.feature_edges[n++] = static_cast<uint32_t>(h);
  }
  m.feature_edge_count = n;
  if (!m.halfedge_mark) m.halfedge_mark = static_cast<uint8_t*>(Heap_calloc_array(nh ? nh : 1, 1));
  if (!m.vertex_mark) m.vertex_mark = static_cast<uint8_t*>(Heap_calloc_array(m.vertex_count ? m.vertex_count : 1, 1));
  return m.halfedge_mark && m.vertex_mark;
}

bool RemeshChains_add_point(RemeshChains& c, const RemeshMesh& m, uint32_t vertex, int32_t chain) {
  if (c.point_count == c.point_capacity) {
    const uint64_t cap = c.point_capacity ? 2ull * c.point_capacity : kFirstPoints;
    if (!Remesh_grow(c.point_positions, cap) || !Remesh_grow(c.point_chain, cap) || !Remesh_grow(c.point_vertex, cap))
      return false;
    c.point_capacity = static_cast<uint32_t>(cap);
  }
  // The position is copied, so moving the vertex later does not change the chain's shape.
  c.point_positions[c.point_count] = m.positions[vertex];
  c.point_chain[c.point_count] = chain;
  c.point_vertex[c.point_count] = vertex;
  ++c.point_count;
  return true;
}

void Remesh_free_chains(RemeshChains& c) {
  Free_array(c.point_positions);
  Free_array(c.point_chain);
  Free_array(c.point_vertex);
  Free_array(c.chain_first_point);
  Free_array(c.chain_last_point);
  Free_array(c.chain_closed);
  Free_array(c.chain_start_vertex);
  Free_array(c.chain_end_vertex);
  Free_array(c.chain_on_boundary);
  // Zeroing the capacities along with the pointers makes the next trace allocate afresh.
  std::memset(static_cast<void*>(&c), 0, sizeof c);
}

// Follows feature edges from s along e to w and onward until it reaches a corner, returns to s or
// finds no edge to continue on. The points are appended without a break, so a chain is the
// inclusive range from first to last point. False means only that memory ran out.
bool Remesh_trace_chain(RemeshMesh& m, RemeshStar& star, uint32_t s, uint32_t e, uint32_t w) {
  RemeshChains& ch = m.chains;
  if (!Grow_chains(ch)) return false;
  const uint32_t c = ch.chain_count++;
  const int32_t id = static_cast<int32_t>(c);
  ch.chain_first_point[c] = ch.chain_last_point[c] = ch.point_count;
  ch.chain_closed[c] = 0;
  ch.chain_on_boundary[c] = m.opposite[e] < 0 ? 1 : 0;
  ch.chain_start_vertex[c] = s;
  if (!RemeshChains_add_point(ch, m, s, id)) return false;
  if (!Is_corner(m, s) && m.chain_hint[s] == -1) m.chain_hint[s] = static_cast<int32_t>(ch.point_count - 1);
  uint32_t end = w;
  const uint64_t step_limit = 3ull * m.face_count;
  for (uint64_t steps = 0;; ++steps) {
    const uint32_t ce = Canonical(m, e);
    m.halfedge_mark[ce] = 1;
    m.halfedge_chain[e] = id;
    if (m.opposite[e] >= 0) m.halfedge_chain[m.opposite[e]] = id;
    if (!RemeshChains_add_point(ch, m, w, id)) return false;
    // The hint is the index of the point before w, so it names the segment that ends at w. Only
    // the first hint of a vertex is kept, and corners get none.
    if (!Is_corner(m, w) && m.chain_hint[w] == -1) m.chain_hint[w] = static_cast<int32_t>(ch.point_count - 2);
    end = w;
    // The corner test comes before the loop test, so a chain that leaves a corner and returns to
    // it is not flagged closed. A loop A, B, C without corners is stored as A, B, C, A and
    // flagged.
    if (Is_corner(m, w)) break;
    if (w == s) {
      ch.chain_closed[c] = 1;
      break;
    }
    const int around = Remesh_vertex_star(m, w, star);
    if (around < 0 && Star_out_of_memory(star)) return false;
    if (around <= 0) break;
    uint32_t next = kRemeshNone, toward = kRemeshNone;
    for (uint32_t j = 0; j < star.count; ++j) {
      const uint32_t g = star.halfedges[j];
      // A feature vertex that is not a corner has exactly two feature edges, so the first one that
      // is not the edge just walked is the way on.
      if (m.halfedge_chain[g] == -1 || Canonical(m, g) == ce) continue;
      next = g;
      toward = static_cast<uint32_t>(star.neighbours[j]);
      break;
    }
    if (next == kRemeshNone || steps + 1 > step_limit) break;
    if (!m.halfedge_mark[Canonical(m, next)]) {
      e = next;
      w = toward;
      continue;
    }
    // The next edge has already been traced, so the chain stops here. It is closed with a final
    // copy of s only if that edge leads back to the start.
    if (toward == s) {
      if (!RemeshChains_add_point(ch, m, s, id)) return false;
      ch.chain_closed[c] = 1;
    }
    break;
  }
  ch.chain_last_point[c] = ch.point_count - 1;
  ch.chain_end_vertex[c] = end;
  return true;
}

// Chains from corners are traced first, so the edges still unmarked afterwards belong to lines
// that no corner reached, normally closed loops. In the opposite order a trace could start halfway
// between two corners and split one chain in two.
bool Remesh_trace_chains(RemeshMesh& m) {
  RemeshChains& ch = m.chains;
  ch.chain_count = 0;
  ch.point_count = 0;
  if (m.feature_edge_count && (!m.halfedge_mark || !m.vertex_mark)) return false;
  uint32_t* corners = static_cast<uint32_t*>(Heap_alloc_array(2ull * m.feature_edge_count + 1, sizeof(uint32_t)));
  if (!corners) return false;
  RemeshStar star;
  RemeshStar_init(star);
  uint32_t nc = 0;
  for (uint32_t i = 0; i < m.feature_edge_count; ++i) {
    const uint32_t h = m.feature_edges[i];
    for (uint32_t v : {m.corner_vertex[h], m.corner_vertex[Remesh_next(h)]}) {
      // The vertex mark keeps a corner shared by several feature edges from being listed more than
      // once.
      if ((m.vertex_flags[v] & (kRemeshVertexCorner | kRemeshVertexDead)) != kRemeshVertexCorner || m.vertex_mark[v])
        continue;
      m.vertex_mark[v] = 1;
      corners[nc++] = v;
    }
  }
  bool ok = true;
  for (uint32_t i = 0; i < nc && ok; ++i) {
    const uint32_t a = corners[i];
    const int n = Remesh_vertex_star(m, a, star);
    if (n < 0 && Star_out_of_memory(star)) {
      ok = false;
      break;
    }
    if (n <= 0) continue;
    // The star is overwritten by the walk, so keep this one's entries.
    const uint32_t count = star.count;
    uint32_t entries[2 * 64];
    uint32_t* list = count <= 64 ? entries : static_cast<uint32_t*>(Heap_alloc_array(2ull * count, sizeof(uint32_t)));
    if (!list) {
      ok = false;
      break;
    }
    for (uint32_t j = 0; j < count; ++j) {
      list[2 * j] = star.halfedges[j];
      list[2 * j + 1] = static_cast<uint32_t>(star.neighbours[j]);
    }
    for (uint32_t j = 0; j < count && ok; ++j) {
      const uint32_t e = list[2 * j];
      // A chain between two corners is traced from whichever is listed first; its marked edges
      // make the other corner skip it.
      if (m.halfedge_chain[e] == -1 || m.halfedge_mark[Canonical(m, e)]) continue;
      ok = Remesh_trace_chain(m, star, a, e, list[2 * j + 1]);
    }
    if (list != entries) Heap_free(list);
  }
  for (uint32_t i = 0; i < m.feature_edge_count && ok; ++i) {
    const uint32_t h = m.feature_edges[i];
    if (m.halfedge_mark[h]) continue;
    ok = Remesh_trace_chain(m, star, m.corner_vertex[h], h, m.corner_vertex[Remesh_next(h)]);
  }
  // The marks are cleared after a failure too, because the arrays are reused by the next trace and
  // must start out zero.
  for (uint32_t i = 0; i < m.feature_edge_count; ++i) m.halfedge_mark[m.feature_edges[i]] = 0;
  for (uint32_t i = 0; i < nc; ++i) m.vertex_mark[corners[i]] = 0;
  Heap_free(corners);
  RemeshStar_free(star);
  return ok;
}

// Adds to marks the chains to drop and returns how many were newly marked; entries already set are
// kept and not counted. The first rule judges whole groups of connected chains, the second single
// chains. A return of kRemeshNone means an allocation failed.
uint32_t Remesh_prune_chains(RemeshMesh& m, float h, uint8_t* marks) {
  const RemeshChains& ch = m.chains;
  const uint32_t n = ch.chain_count;
  if (n == 0) return 0;
  uint16_t* ends = static_cast<uint16_t*>(Heap_calloc_array(m.vertex_count ? m.vertex_count : 1, sizeof(uint16_t)));
  uint32_t* rep = static_cast<uint32_t*>(Heap_alloc_array(m.vertex_count ? m.vertex_count : 1, sizeof(uint32_t)));
  uint32_t* parent = static_cast<uint32_t*>(Heap_alloc_array(n, sizeof(uint32_t)));
  float* length = static_cast<float*>(Heap_alloc_array(n, sizeof(float)));
  float* comp_length = static_cast<float*>(Heap_calloc_array(n, sizeof(float)));
  uint8_t* comp_boundary = static_cast<uint8_t*>(Heap_calloc_array(n, 1));
  Vec3* lo = static_cast<Vec3*>(Heap_alloc_array(n, sizeof(Vec3)));
  Vec3* hi = static_cast<Vec3*>(Heap_alloc_array(n, sizeof(Vec3)));
  auto done = [&](uint32_t r) {
    Heap_free(ends);
    Heap_free(rep);
    Heap_free(parent);
    Heap_free(length);
    Heap_free(comp_length);
    Heap_free(comp_boundary);
    Heap_free(lo);
    Heap_free(hi);
    return r;
  };
  // Without its arrays the pruning would silently change course: fail.
  if (!ends || !rep || !parent || !length || !comp_length || !comp_boundary || !lo || !hi) return done(kRemeshNone);
  for (uint32_t c = 0; c < n; ++c) {
    for (uint32_t v : {ch.chain_start_vertex[c], ch.chain_end_vertex[c]})
      if (ends[v] < 65535) ++ends[v];
  }
  std::fill(rep, rep + m.vertex_count, kRemeshNone);
  for (uint32_t c = 0; c < n; ++c) parent[c] = c;
  auto find = [&](uint32_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  for (uint32_t c = 0; c < n; ++c) {
    for (uint32_t v : {ch.chain_start_vertex[c], ch.chain_end_vertex[c]}) {
      if (rep[v] == kRemeshNone) {
        rep[v] = c;
        continue;
      }
      // Chains that share an end vertex are merged into one group, with the lowest index as its
      // root. If chain 0 ends at B, chain 1 starts at C and chain 2 runs from B to C, all three
      // end up under root 0.
      const uint32_t ra = find(c), rb = find(rep[v]);
      if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
    }
  }
  for (uint32_t c = 0; c < n; ++c) {
    lo[c] = Vec3{INFINITY, INFINITY, INFINITY};
    hi[c] = Vec3{-INFINITY, -INFINITY, -INFINITY};
  }
  for (uint32_t c = 0; c < n; ++c) {
    const uint32_t r = find(c);
    float len = 0.0f;
    for (uint32_t j = ch.chain_first_point[c]; j <= ch.chain_last_point[c]; ++j) {
      const Vec3 p = ch.point_positions[j];
      if (j > ch.chain_first_point[c]) len += std::sqrt(Len2(Sub(p, ch.point_positions[j - 1])));
      lo[r] = Vec3{std::min(lo[r].x, p.x), std::min(lo[r].y, p.y), std::min(lo[r].z, p.z)};
      hi[r] = Vec3{std::max(hi[r].x, p.x), std::max(hi[r].y, p.y), std::max(hi[r].z, p.z)};
    }
    length[c] = len;
    comp_length[r] += len;
    if (ch.chain_on_boundary[c]) comp_boundary[r] = 1;
  }
  uint32_t marked = 0;
  for (uint32_t c = 0; c < n; ++c) {
    const uint32_t r = find(c);
    // One boundary chain exempts its whole group from the size rule.
    if (comp_boundary[r] || marks[c]) continue;
    const float diag = std::sqrt(Len2(Sub(hi[r], lo[r])));
    // With h = 2 a group goes if its total length is below 3 or its box diagonal below 1.5. The
    // diagonal catches lines that are long but curled up in a tiny space.
    if (1.5f * h > comp_length[r] || diag < 0.75f * h) {
      marks[c] = 1;
      ++marked;
    }
  }
  for (uint32_t c = 0; c < n; ++c) {
    if (ch.chain_on_boundary[c] || marks[c]) continue;
    // An end is loose when no other chain end meets it. The counts are not updated as chains are
    // marked, so removing one spur does not expose the next in the same call.
    const bool dangling = ends[ch.chain_start_vertex[c]] == 1 || ends[ch.chain_end_vertex[c]] == 1;
    // A short chain with both ends joined to others is kept, because dropping it would break a
    // connection. The negated comparison also drops a chain whose length is NaN.
    if (!(length[c] >= h) && (ch.chain_closed[c] || dangling)) {
      marks[c] = 1;
      ++marked;
    }
  }
  return done(marked);
}

// Turns the chain ids back into plain feature flags without the marked chains, then reclassifies
// and traces again. It needs the ids and chain count of the last trace, since marks is indexed by
// them.
bool Remesh_rebuild_chains(RemeshMesh& m, const RemeshOptions& o, const uint8_t* marks) {
  uint32_t* touched = static_cast<uint32_t*>(Heap_alloc_array(2ull * m.feature_edge_count + 1, sizeof(uint32_t)));
  if (!touched) return false;
  uint32_t nt = 0, kept = 0;
  for (uint32_t i = 0; i < m.feature_edge_count; ++i) {
    const uint32_t h = m.feature_edges[i];
    const int32_t id = m.halfedge_chain[h];
    const bool drop = id >= 0 && static_cast<uint32_t>(id) < m.chains.chain_count && marks[id];
    const int32_t value = drop ? -1 : 0;
    m.halfedge_chain[h] = value;
    if (m.opposite[h] >= 0) m.halfedge_chain[m.opposite[h]] = value;
    const uint32_t a = m.corner_vertex[h], b = m.corner_vertex[Remesh_next(h)];
    // The old hints index points that are about to be freed. Tracing fills a hint only where it
    // finds -1.
    m.chain_hint[a] = -1;
    m.chain_hint[b] = -1;
    if (drop) {
      for (uint32_t v : {a, b}) {
        if (m.vertex_mark[v]) continue;
        m.vertex_mark[v] = 1;
        touched[nt++] = v;
      }
    } else {
      // Compacts the list in place; kept never passes i, so no unread entry is overwritten.
      m.feature_edges[kept++] = h;
    }
  }
  m.feature_edge_count = kept;
  // This waits until every edge has its new flag, because a class depends on all edges round the
  // vertex. A junction of three chains that loses one may become an ordinary point on a straight
  // line, letting the other two join into one chain.
  for (uint32_t i = 0; i < nt; ++i) {
    Remesh_classify_vertex(m, o, touched[i]);
    // The marks must be zero again before Remesh_trace_chains, which would otherwise skip these
    // vertices as corners already listed.
    m.vertex_mark[touched[i]] = 0;
  }
  Heap_free(touched);
  Remesh_free_chains(m.chains);
  return Remesh_trace_chains(m);
}

}  // namespace brim
