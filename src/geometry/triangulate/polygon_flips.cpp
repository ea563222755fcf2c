// Triangle records of a projected polygon: neighbour links, edge flips and
// Delaunay passes.
#include "geometry/topology/edge_topology.h"
#include "geometry/triangulate/triangulate_polygon.h"

namespace brim {

namespace {

// Works on triangle records of six words: three corners, then the neighbour across the edge
// opposite each corner, or kNoNeighbor. MeshOps_link_triangle_neighbors fills in the neighbours
// and has to run before any flip, since flips read these links and keep them mutual.
// MeshOps_delaunay_flip_pass chooses the edges and MeshOps_flip_triangle_edge rewrites both
// records in place, so the number of triangles never changes.
inline uint32_t Next3(int j) { return static_cast<uint32_t>(j == 2 ? 0 : j + 1); }
inline uint32_t Prev3(int j) { return static_cast<uint32_t>(j == 0 ? 2 : j - 1); }

// Both directions of an edge share a key: (7, 2) and (2, 7) each put 2 in the high half and 7 in
// the low half.
inline uint64_t Pair_key(uint32_t a, uint32_t b) {
  return a < b ? (uint64_t{a} << 32) | b : (uint64_t{b} << 32) | a;
}

inline double Orient(const double* x, const double* y, uint32_t a, uint32_t b, uint32_t c) {
  return MeshOps_orient2d(x[a], y[a], x[b], y[b], x[c], y[c]);
}

}  // namespace

int MeshOps_link_triangle_neighbors(uint32_t* tris, uint32_t count, uint64_t* keys, uint32_t* values,
                                    uint32_t capacity) {
  // The mask needs a power of two, and more slots than triangle sides guarantees that probing
  // meets an empty one.
  if (capacity == 0 || (capacity & (capacity - 1)) != 0 || capacity <= 3ull * count) return 0;
  for (uint32_t i = 0; i < capacity; ++i) keys[i] = ~uint64_t{0};
  for (uint32_t t = 0; t < count; ++t) tris[6 * t + 3] = tris[6 * t + 4] = tris[6 * t + 5] = kNoNeighbor;
  const uint32_t mask = capacity - 1;
  for (uint32_t t = 0; t < count; ++t) {
    uint32_t* r = tris + 6 * t;
    for (int j = 0; j < 3; ++j) {
      const uint64_t key = Pair_key(r[Next3(j)], r[Prev3(j)]);
      uint32_t slot = static_cast<uint32_t>(EdgeTopology_fmix64(key)) & mask;
      while (keys[slot] != ~uint64_t{0} && keys[slot] != key) slot = (slot + 1) & mask;
      if (keys[slot] != key) {
        keys[slot] = key;
        // Triangle 5, side 2 is stored as 22; shifting right by 2 gives back 5 and the low two
        // bits give 2.
        values[slot] = (t << 2) | static_cast<uint32_t>(j);
        continue;
      }
      const uint32_t other = values[slot] >> 2, side = values[slot] & 3;
      if (side > 2 || other >= count || other == t) return 0;
      uint32_t* o = tris + 6 * other;
      // The link is already taken when a third triangle shares this edge, so linking fails.
      if (o[3 + side] != kNoNeighbor) return 0;
      o[3 + side] = t;
      r[3 + j] = other;
    }
  }
  return 1;
}

int MeshOps_triangle_edge_side(const uint32_t* tri, uint32_t p, uint32_t q) {
  for (int j = 0; j < 3; ++j) {
    const uint32_t a = tri[Next3(j)], b = tri[Prev3(j)];
    if ((a == p && b == q) || (a == q && b == p)) return j;
  }
  return -1;
}

void MeshOps_replace_triangle_neighbor(uint32_t* tris, uint32_t t, uint32_t old_neighbor, uint32_t new_neighbor) {
  if (t == kNoNeighbor) return;
  uint32_t* r = tris + 6 * t;
  for (int j = 0; j < 3; ++j) {
    if (r[3 + j] == old_neighbor) {
      r[3 + j] = new_neighbor;
      return;
    }
  }
}

int MeshOps_flip_triangle_edge(uint32_t* tris, uint32_t t, int j, const double* x, const double* y) {
  uint32_t* r = tris + 6 * t;
  const uint32_t u = r[3 + j];
  if (u == kNoNeighbor) return 0;
  const uint32_t p = r[j], q = r[Next3(j)], rr = r[Prev3(j)];
  uint32_t* s = tris + 6 * u;
  const int k = MeshOps_triangle_edge_side(s, q, rr);
  if (k < 0) return 0;
  const uint32_t o = s[k];
  // Both new triangles must turn strictly counter-clockwise; otherwise the records stay untouched.
  if (!(Orient(x, y, p, q, o) > 0.0) || !(Orient(x, y, p, o, rr) > 0.0)) return 0;
  // Outer neighbours: across (r, p) and (p, q) of t; across (q, o) and
  // (o, r) of u, found by their edges so that u's orientation does not
  // matter.
  const uint32_t across_rp = r[3 + Next3(j)];
  const uint32_t across_pq = r[3 + Prev3(j)];
  const int kq = MeshOps_triangle_edge_side(s, q, o);
  const int kr = MeshOps_triangle_edge_side(s, o, rr);
  if (kq < 0 || kr < 0) return 0;
  // All four outer links must be read before the records are overwritten below.
  const uint32_t across_qo = s[3 + kq];
  const uint32_t across_or = s[3 + kr];
  // t = (p, q, o), u = (p, o, r).
  r[0] = p, r[1] = q, r[2] = o, r[3] = across_qo, r[4] = u, r[5] = across_pq;
  s[0] = p, s[1] = o, s[2] = rr, s[3] = across_or, s[4] = across_rp, s[5] = t;
  // Only these two outer neighbours change owner; those across (p, q) and (o, r) still border t
  // and u.
  MeshOps_replace_triangle_neighbor(tris, across_qo, u, t);
  MeshOps_replace_triangle_neighbor(tris, across_rp, t, u);
  return 1;
}

int MeshOps_delaunay_flip_pass(uint32_t* tris, uint32_t count, const uint32_t* ids, const double* x,
                               const double* y) {
  const uint64_t limit = uint64_t{count} * count + 16;
  for (uint64_t pass = 0; pass < limit; ++pass) {
    bool flipped = false;
    for (uint32_t t = 0; t < count; ++t) {
      for (int j = 0; j < 3; ++j) {
        uint32_t* r = tris + 6 * t;
        const uint32_t u = r[3 + j];
        // Handles a shared edge once per pass, from its lower-numbered triangle.
        if (u == kNoNeighbor || u <= t) continue;
        const uint32_t p = r[j], q = r[Next3(j)], rr = r[Prev3(j)];
        const uint32_t* s = tris + 6 * u;
        const int k = MeshOps_triangle_edge_side(s, q, rr);
        if (k < 0) continue;
        const uint32_t o = s[k];
        if (!(Orient(x, y, p, q, o) > 0.0) || !(Orient(x, y, p, o, rr) > 0.0)) continue;
        const double h = MeshOps_incircle(x[p], y[p], x[q], y[q], x[rr], y[rr], x[o], y[o]);
        // On a common circle the diagonal with the smaller id pair wins. Ids p = 3, o = 1 against
        // q = 0, r = 2 compare (1, 3) with (0, 2), so nothing flips; the strict comparison keeps a
        // tie from flipping back.
        const bool tie_wins = h == 0.0 && Pair_key(ids[p], ids[o]) < Pair_key(ids[q], ids[rr]);
        if ((h > 0.0 || tie_wins) && MeshOps_flip_triangle_edge(tris, t, j, x, y)) flipped = true;
      }
    }
    if (!flipped) return 1;
  }
  // The pass limit was reached while edges were still flipping.
  return 0;
}

}  // namespace brim
