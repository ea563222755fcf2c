// Split, collapse, flip and shorten, plus what relocation and sizing borrow
// from them: one-rings with a size bound, a point's partition, triangle
// quality, how much a flip evens valences, and the nearest point on a
// feature chain.
#include <algorithm>
#include <cmath>

#include "remesh/isotropic/remesh_internal.h"
#include "runtime/math/math.h"

namespace brim {

using namespace rv;

namespace {

constexpr float kQualityScale = 3.4641016f;  // 2 sqrt(3): an equilateral triangle scores 1
// Compared with squared lengths, so the new diagonal must be shorter than 0.6 of the old edge.
constexpr float kShortenRatioSq = 0.36f;
constexpr float kFlipCosLimit = 0.9396926f;  // cos 20 degrees
constexpr uint16_t kFlipValenceMax = 45;

// Half-edges 3f, 3f+1 and 3f+2 belong to face f. A collapse writes kRemeshNone to all three
// corners of a removed face, so testing the first one is enough.
inline bool Dead_face(const RemeshMesh& m, uint32_t h) { return m.corner_vertex[3 * (h / 3)] == kRemeshNone; }
inline bool Boundary_vertex(const RemeshMesh& m, uint32_t v) {
  return (m.vertex_flags[v] & kRemeshVertexBoundary) != 0;
}
inline float Length(Vec3 a) { return std::sqrt(Len2(a)); }

// Writes the pairing in both directions. A negative o marks h as a boundary half-edge and leaves
// no partner to update.
inline void Link(RemeshMesh& m, uint32_t h, int32_t o) {
  m.opposite[h] = o;
  if (o >= 0) m.opposite[o] = static_cast<int32_t>(h);
}

// Squared distance from q to segment [p0, p1] and the clamped parameter.
inline float Segment_distance2(Vec3 q, Vec3 p0, Vec3 p1, float* t_out, Vec3* at) {
  const Vec3 e = Sub(p1, p0);
  const float ee = Len2(e);
  // A zero-length segment keeps t at 0 and so measures to p0 instead of dividing by zero.
  float t = ee > 0.0f ? Dot(Sub(q, p0), e) / ee : 0.0f;
  t = std::clamp(t, 0.0f, 1.0f);
  const Vec3 p = Add(p0, Scale(e, t));
  if (t_out) *t_out = t;
  if (at) *at = p;
  return Len2(Sub(q, p));
}

// Turns g to the boundary-most outgoing half-edge of its start vertex.
uint32_t Boundary_most(const RemeshMesh& m, uint32_t g) {
  const uint32_t start = g;
  for (uint32_t steps = 0; steps < kRemeshWalkLimit; ++steps) {
    const int32_t o = m.opposite[g];
    if (o < 0) return g;
    const uint32_t n = Remesh_next(static_cast<uint32_t>(o));
    if (n == start) return g;
    g = n;
  }
  return g;
}

}  // namespace

// Collects the faces and neighbours around v by stepping from an outgoing half-edge to its
// predecessor and across. Returns the neighbour count, 0 if v has no half-edge, or -1 if the ring
// exceeds kRemeshRingMax, in which case r is only partly filled. An interior vertex with 6 faces
// gives 6 half-edges and 6 neighbours; a boundary vertex with 3 faces gives 3 half-edges and 4
// neighbours.
int Remesh_vertex_ring(const RemeshMesh& m, uint32_t v, RemeshRing& r) {
  r.ring_count = 0;
  r.halfedge_count = 0;
  r.on_boundary = 0;
  const uint32_t start = m.vertex_halfedge[v];
  if (start == kRemeshNone) return 0;
  uint32_t g = start;
  for (;;) {
    if (r.halfedge_count == kRemeshRingMax || r.ring_count == kRemeshRingMax) return -1;
    r.out_halfedge[r.halfedge_count++] = g;
    r.ring_vertex[r.ring_count] = m.corner_vertex[Remesh_next(g)];
    r.ring_halfedge[r.ring_count++] = g;
    const uint32_t p = Remesh_prev(g);
    const int32_t o = m.opposite[p];
    // The open end has one more neighbour than it has outgoing half-edges, so the last entry
    // stores the incoming half-edge p, which starts at that neighbour.
    if (o < 0) {
      if (r.ring_count == kRemeshRingMax) return -1;
      r.ring_vertex[r.ring_count] = m.corner_vertex[p];
      r.ring_halfedge[r.ring_count++] = p;
      r.on_boundary = 1;
      return static_cast<int>(r.ring_count);
    }
    g = static_cast<uint32_t>(o);
    if (g == start) return static_cast<int>(r.ring_count);
  }
}

// Partition -1 lifts the restriction. Otherwise the mesh-wide switch picks which of the two
// labelings counts, so it must not change while edits limited to a partition are running.
bool Remesh_in_partition(const RemeshMesh& m, uint32_t v, int32_t partition) {
  if (partition == -1) return true;
  const int32_t* p = m.use_shifted_partition ? m.partition_shifted : m.partition;
  return p[v] == partition;
}

// Hashes the grid cell holding p into a slot below partition_slots; distinct cells may share a
// slot. The offset is in cells: a point 1.7 cells from the origin falls in cell 1 with offset 0
// and in cell 2 with offset 0.5, so the two labelings have their cell borders in different places.
int32_t Remesh_partition_of_point(const RemeshMesh& m, Vec3 p, float offset) {
  if (m.partition_slots == 0) return 0;
  const float c = 1.0f / m.cell_size;
  const int32_t ix = static_cast<int32_t>(std::floor((p.x - m.origin_x) * c + offset));
  const int32_t iy = static_cast<int32_t>(std::floor((p.y - m.origin_y) * c + offset));
  const int32_t iz = static_cast<int32_t>(std::floor((p.z - m.origin_z) * c + offset));
  uint32_t h = static_cast<uint32_t>(ix) * 0x9E3779B1u ^ static_cast<uint32_t>(iy) * 0x85EBCA77u ^
               static_cast<uint32_t>(iz) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return static_cast<int32_t>(h % m.partition_slots);
}

// Expects n to be the unnormalized cross product of two edges, whose length is twice the area.
// With unit sides that length is 0.866 and the squared sides sum to 3, giving 0.866 * 3.464 / 3 =
// 1. Slivers tend to 0.
float Remesh_triangle_quality(Vec3 a, Vec3 b, Vec3 c, Vec3 n) {
  const float sum = Len2(Sub(a, b)) + Len2(Sub(b, c)) + Len2(Sub(c, a));
  // Written as a negated comparison so that a NaN sum also scores 0.
  if (!(sum > 0.0f)) return 0.0f;
  return Length(n) * kQualityScale / sum;
}

// Sum of squared valence errors before the flip minus the sum after it, where a and b each lose an
// edge and c and d each gain one. With a and b one over target and c and d one under, the sum
// drops from 4 to 0 and the gain is 4; with all four on target the gain is -4.
int Remesh_flip_gain(const RemeshMesh& m, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  auto delta = [&](uint32_t v) { return static_cast<int>(m.valence[v]) - static_cast<int>(m.target_valence[v]); };
  const int da = delta(a), db = delta(b), dc = delta(c), dd = delta(d);
  return da * da + db * db + dc * dc + dd * dd - (da - 1) * (da - 1) - (db - 1) * (db - 1) - (dc + 1) * (dc + 1) -
         (dd + 1) * (dd + 1);
}

// The hint is a segment index, read as the starting guess and written back as the segment found.
// Outside the chain's range, such as -1, it forces a scan of the whole chain. Inside it, the
// search walks downhill from that segment, which is cheaper but can settle on a local minimum.
Vec3 Remesh_chain_closest_point(const RemeshChains& ch, uint32_t chain, Vec3 q, int32_t& hint) {
  const uint32_t first = ch.chain_first_point[chain], last = ch.chain_last_point[chain];
  const Vec3* P = ch.point_positions;
  if (last <= first) {
    hint = static_cast<int32_t>(first);
    return P[first];
  }
  const bool closed = ch.chain_closed[chain] != 0;
  // Segment k joins points k and k + 1, so valid segments run from first to last - 1 and none
  // joins last back to first.
  auto dist = [&](uint32_t k, Vec3* at) { return Segment_distance2(q, P[k], P[k + 1], nullptr, at); };
  Vec3 best{};
  if (hint < static_cast<int32_t>(first) || hint >= static_cast<int32_t>(last)) {
    float bd = INFINITY;
    uint32_t bk = first;
    for (uint32_t k = first; k < last; ++k) {
      Vec3 at;
      const float d = dist(k, &at);
      if (d < bd) {
        bd = d;
        bk = k;
        best = at;
      }
    }
    // No distance compared below infinity, as happens when q is NaN, so fall back to a real chain
    // point.
    if (!(bd < INFINITY)) best = P[first];
    hint = static_cast<int32_t>(bk);
    return best;
  }
  uint32_t k = static_cast<uint32_t>(hint);
  float dk = dist(k, &best);
  // Each move strictly lowers the distance, and the bound limits the walk to one step per segment.
  // On a closed chain the first and last segments count as neighbours; on an open one the walk
  // stops at the ends.
  for (uint32_t moves = 0; moves < last - first; ++moves) {
    bool has_prev = true, has_next = true;
    uint32_t kp = k, kn = k;
    if (k > first) {
      kp = k - 1;
    } else if (closed) {
      kp = last - 1;
    } else {
      has_prev = false;
    }
    if (k + 1 < last) {
      kn = k + 1;
    } else if (closed) {
      kn = first;
    } else {
      has_next = false;
    }
    Vec3 ap{}, an{};
    const float dp = has_prev ? dist(kp, &ap) : INFINITY;
    const float dn = has_next ? dist(kn, &an) : INFINITY;
    if (has_prev && dp < dk && dp <= dn) {
      k = kp, dk = dp, best = ap;
    } else if (has_next && dn < dk) {
      k = kn, dk = dn, best = an;
    } else {
      break;
    }
  }
  hint = static_cast<int32_t>(k);
  return best;
}

// Returns 1 when the edge was split, 0 when it needs no split or may not have one, and 2 when a
// vertex lies outside the partition or the slot range is used up. The refusals come before the
// first write to the mesh and before any slot is taken.
int Remesh_split_edge(RemeshMesh& m, uint32_t h, int32_t partition, RemeshSlotRange& slots) {
  if (Dead_face(m, h)) return 0;
  const uint32_t e1 = Remesh_next(h);
  const uint32_t a = m.corner_vertex[h], b = m.corner_vertex[e1], c = m.corner_vertex[Remesh_prev(h)];
  // The opposite corners are checked as well as the ends, because their valence and stamp change
  // too.
  if (!Remesh_in_partition(m, a, partition) || !Remesh_in_partition(m, b, partition) ||
      !Remesh_in_partition(m, c, partition))
    return 2;
  const int32_t o = m.opposite[h];
  uint32_t d = kRemeshNone;
  if (o < 0) {
    if (m.lock_boundary) return 0;
  } else {
    d = m.corner_vertex[Remesh_prev(static_cast<uint32_t>(o))];
    if (!Remesh_in_partition(m, d, partition)) return 2;
  }
  const Vec3 pa = m.positions[a], pb = m.positions[b];
  // The target length is the mean sizing of the two ends: sizes 1 and 3 give s = 2, so the edge
  // splits once its squared length exceeds 4 * split_ratio_sq.
  const float s = (m.sizing[a] + m.sizing[b]) * 0.5f;
  if (s * s * m.split_ratio_sq >= Len2(Sub(pa, pb))) return 0;
  const uint32_t need_faces = o < 0 ? 1u : 2u;
  // Both limits are tested before either cursor moves. A boundary edge has one face to divide, an
  // interior edge two.
  if (slots.next_vertex >= slots.vertex_end || slots.face_end - slots.next_face < need_faces) return 2;
  const uint32_t mv = slots.next_vertex++;
  const uint32_t f1 = slots.next_face++;
  const uint32_t f2 = o < 0 ? kRemeshNone : slots.next_face++;

  const int32_t chain = m.halfedge_chain[h];
  uint8_t flags = 0;
  Vec3 pm = Scale(Add(pa, pb), 0.5f);
  int32_t hint = -1;
  // The midpoint of a chain edge is pulled onto the chain so that repeated splits follow its
  // points and not the chord. The search starts from the hint of an end that is not a corner; if
  // both ends are corners it stays -1 and the whole chain is scanned.
  if (chain != -1) {
    flags |= kRemeshVertexFeature;
    if (m.chains.chain_count > static_cast<uint32_t>(chain)) {
      if (!(m.vertex_flags[a] & kRemeshVertexCorner))
        hint = m.chain_hint[a];
      else if (!(m.vertex_flags[b] & kRemeshVertexCorner))
        hint = m.chain_hint[b];
      pm = Remesh_chain_closest_point(m.chains, static_cast<uint32_t>(chain), pm, hint);
    }
  }
  if (o < 0) flags |= kRemeshVertexBoundary;
  m.positions[mv] = pm;
  m.vertex_flags[mv] = flags;
  m.chain_hint[mv] = hint;
  m.normals[mv] = Vec3_normalize(Add(m.normals[a], m.normals[b]));
  m.sizing[mv] = Remesh_sizing_at(m, pm, m.adaptivity > 0.0f ? s : m.h0);
  m.partition[mv] = Remesh_partition_of_point(m, pm, 0.0f);
  m.partition_shifted[mv] = Remesh_partition_of_point(m, pm, 0.5f);
  {
    // Takes the source face from the first of a, b, c, d that is neither feature nor corner, and
    // from a if none qualifies. On a boundary edge d is kRemeshNone and is skipped.
    const uint32_t cand[4] = {a, b, c, d};
    uint32_t from = a;
    for (uint32_t v : cand) {
      if (v == kRemeshNone) continue;
      if (!(m.vertex_flags[v] & (kRemeshVertexFeature | kRemeshVertexCorner))) {
        from = v;
        break;
      }
    }
    m.source_face[mv] = m.source_face[from];
  }
  m.target_valence[mv] = o < 0 ? 4 : 6;

  // Face h becomes (a, m, c); f1 = (m, b, c).
  const int32_t oe1 = m.opposite[e1];
  const int32_t ce1 = m.halfedge_chain[e1];
  m.corner_vertex[e1] = mv;
  const uint32_t g0 = 3 * f1, g1 = 3 * f1 + 1, g2 = 3 * f1 + 2;
  m.corner_vertex[g0] = mv;
  m.corner_vertex[g1] = b;
  m.corner_vertex[g2] = c;
  Link(m, e1, static_cast<int32_t>(g2));
  m.halfedge_chain[e1] = -1;
  m.halfedge_chain[g2] = -1;
  Link(m, g1, oe1);
  m.halfedge_chain[g1] = ce1;
  m.halfedge_chain[g0] = chain;
  // e1 no longer starts at b. g1 does, and it took over e1's partner, so a boundary-most start for
  // b stays boundary-most.
  if (m.vertex_halfedge[b] == e1) m.vertex_halfedge[b] = g1;
  if (o < 0) {
    // g0 has no partner, which makes it the boundary-most start that the new vertex needs. Its
    // neighbours are a, b and c. The ends keep their valence, since each trades the other end for
    // the new vertex.
    m.opposite[g0] = -1;
    m.vertex_halfedge[mv] = g0;
    m.valence[mv] = 3;
    m.valence[c] = static_cast<uint16_t>(m.valence[c] + 1);
  } else {
    // The same division across the edge: face o becomes (b, m, d) and f2 = (m, a, d). The two
    // halves of the old edge are then paired crosswise, h with k0 and oo with g0.
    const uint32_t oo = static_cast<uint32_t>(o);
    const uint32_t e2 = Remesh_next(oo);
    const int32_t oe2 = m.opposite[e2];
    const int32_t ce2 = m.halfedge_chain[e2];
    m.corner_vertex[e2] = mv;
    const uint32_t k0 = 3 * f2, k1 = 3 * f2 + 1, k2 = 3 * f2 + 2;
    m.corner_vertex[k0] = mv;
    m.corner_vertex[k1] = a;
    m.corner_vertex[k2] = d;
    Link(m, e2, static_cast<int32_t>(k2));
    m.halfedge_chain[e2] = -1;
    m.halfedge_chain[k2] = -1;
    Link(m, k1, oe2);
    m.halfedge_chain[k1] = ce2;
    m.halfedge_chain[k0] = chain;
    Link(m, h, static_cast<int32_t>(k0));
    Link(m, oo, static_cast<int32_t>(g0));
    if (m.vertex_halfedge[a] == e2) m.vertex_halfedge[a] = k1;
    m.vertex_halfedge[mv] = g0;
    m.valence[mv] = 4;
    m.valence[c] = static_cast<uint16_t>(m.valence[c] + 1);
    m.valence[d] = static_cast<uint16_t>(m.valence[d] + 1);
    m.vertex_stamp[d] = m.pass_counter;
  }
  m.vertex_stamp[mv] = m.vertex_stamp[c] = m.vertex_stamp[b] = m.vertex_stamp[a] = m.pass_counter;
  return 1;
}

// Judges one face whose corner moves from old_p to new_p while n and p stay. The reference only
// gives a facing direction, so its length does not matter.
bool Remesh_collapse_face_ok(Vec3 old_p, Vec3 new_p, Vec3 n, Vec3 p, Vec3 reference) {
  const Vec3 n_old = Cross(Sub(n, old_p), Sub(p, old_p));
  const Vec3 n_new = Cross(Sub(n, new_p), Sub(p, new_p));
  const float l_new = Length(n_new);
  // Rejects a face with no area, and also one whose area is NaN or infinite.
  if (!(l_new > 0.0f) || !std::isfinite(l_new)) return false;
  if (Dot(n_new, reference) < 0.0f) return false;
  const float l_old = Length(n_old);
  // A face that faced the reference before may not turn by more than about 75.5 degrees, the angle
  // with cosine 0.25. Faces already turned away are exempt, so that a collapse can repair them.
  if (Dot(n_old, reference) >= 0.0f && l_old > 0.0f && 0.25f * l_old * l_new > Dot(n_new, n_old)) return false;
  const float q_new = Remesh_triangle_quality(new_p, n, p, n_new);
  // A poor face is accepted if it is no worse than before; otherwise meshes that start with
  // slivers could not be improved.
  return q_new >= 0.12f || q_new >= Remesh_triangle_quality(old_p, n, p, n_old);
}

// Merges vf into vt, whose position stays. h1 runs from vf to vt and h2 from vt to vf; on a
// boundary edge one of them is kRemeshNone. Returns 1 when done, 0 when refused and 2 when a ring
// leaves the partition. The checks finish before the first write, so after a refusal the caller
// can still try the other direction.
int Remesh_collapse_vertex(RemeshMesh& m, uint32_t vf, uint32_t vt, uint32_t h1, uint32_t h2, int32_t partition) {
  RemeshRing r1, r2;
  if (Remesh_vertex_ring(m, vf, r1) <= 0) return 0;
  const Vec3 pt = m.positions[vt];
  // Each neighbour of vf gets joined to vt, so refuse if that would create an edge over the long
  // limit.
  for (uint32_t i = 0; i < r1.ring_count; ++i) {
    const uint32_t w = r1.ring_vertex[i];
    if (w == vt) continue;
    const float s = (m.sizing[vt] + m.sizing[w]) * 0.5f;
    if (Len2(Sub(pt, m.positions[w])) > s * s * m.long_ratio_sq) return 0;
  }
  for (uint32_t i = 0; i < r1.ring_count; ++i)
    if (!Remesh_in_partition(m, r1.ring_vertex[i], partition)) return 2;
  if (Remesh_vertex_ring(m, vt, r2) <= 0) return 0;
  for (uint32_t i = 0; i < r2.ring_count; ++i)
    if (!Remesh_in_partition(m, r2.ring_vertex[i], partition)) return 2;
  const uint32_t c1 = h1 == kRemeshNone ? kRemeshNone : m.corner_vertex[Remesh_prev(h1)];
  const uint32_t c2 = h2 == kRemeshNone ? kRemeshNone : m.corner_vertex[Remesh_prev(h2)];
  // Equal apexes mean two faces on the same three vertices, or no face on either side.
  if (c1 == c2) return 0;
  // The ends may share only the apexes of the faces about to vanish. With any other shared
  // neighbour, the merge would lay two separate edges onto the same vertex pair and break the
  // manifold.
  uint32_t common = 0;
  for (uint32_t i = 0; i < r1.ring_count; ++i) {
    const uint32_t w = r1.ring_vertex[i];
    for (uint32_t j = 0; j < r2.ring_count; ++j) {
      if (r2.ring_vertex[j] != w) continue;
      if (w != c1 && w != c2) return 0;
      ++common;
      break;
    }
  }
  if (common != (c1 != kRemeshNone ? 1u : 0u) + (c2 != kRemeshNone ? 1u : 0u)) return 0;
  // Two interior ends with three neighbours each form a closed tetrahedron, which would fold flat.
  // A boundary vertex may merge only along a boundary edge; going through an interior edge to
  // another boundary vertex would pinch the surface at one point.
  if (!r1.on_boundary) {
    if (!r2.on_boundary && r1.ring_count <= 3 && r2.ring_count <= 3) return 0;
  } else if (h1 != kRemeshNone && h2 != kRemeshNone) {
    return 0;
  }
  // Each apex loses a neighbour and must keep at least 3, or 2 on the boundary.
  for (uint32_t cv : {c1, c2}) {
    if (cv == kRemeshNone) continue;
    if (m.valence[cv] <= (Boundary_vertex(m, cv) ? 2 : 3)) return 0;
  }
  if (r1.ring_count + r2.ring_count - common >= kRemeshRingMax) return 0;
  const Vec3 reference = Add(m.normals[vf], m.normals[vt]);
  const Vec3 pf = m.positions[vf];
  const uint32_t face1 = h1 == kRemeshNone ? kRemeshNone : h1 / 3;
  const uint32_t face2 = h2 == kRemeshNone ? kRemeshNone : h2 / 3;
  for (uint32_t i = 0; i < r1.halfedge_count; ++i) {
    const uint32_t g = r1.out_halfedge[i];
    // The faces beside the edge vanish, so their shape after the move is irrelevant.
    if (g / 3 == face1 || g / 3 == face2) continue;
    if (!Remesh_collapse_face_ok(pf, pt, m.positions[m.corner_vertex[Remesh_next(g)]],
                                 m.positions[m.corner_vertex[Remesh_prev(g)]], reference))
      return 0;
  }

  // Apply.
  for (uint32_t i = 0; i < r1.halfedge_count; ++i) m.corner_vertex[r1.out_halfedge[i]] = vt;
  // The outer half-edges across a removed face's two other edges.
  int32_t o_in1 = -1, o_out1 = -1, o_in2 = -1, o_out2 = -1;
  // Sews together the faces beyond the two remaining edges of a vanishing face. The two edges
  // become one, which keeps a chain id if either had one. If one side is open, the other becomes
  // boundary.
  auto remove_face = [&](uint32_t at_from, uint32_t at_to, int32_t* o_from, int32_t* o_to) {
    *o_from = m.opposite[at_from];
    *o_to = m.opposite[at_to];
    const int32_t chain = m.halfedge_chain[at_from] != -1 ? m.halfedge_chain[at_from] : m.halfedge_chain[at_to];
    if (*o_from >= 0) {
      m.opposite[*o_from] = *o_to;
      m.halfedge_chain[*o_from] = chain;
    }
    if (*o_to >= 0) {
      m.opposite[*o_to] = *o_from;
      m.halfedge_chain[*o_to] = chain;
    }
  };
  auto kill_face = [&](uint32_t f) {
    for (uint32_t k = 0; k < 3; ++k) {
      m.corner_vertex[3 * f + k] = kRemeshNone;
      m.opposite[3 * f + k] = -1;
      m.halfedge_chain[3 * f + k] = -1;
    }
  };
  // Face of h1 (vf, vt, c1): prev(h1) runs c1 -> vf, next(h1) runs vt -> c1.
  if (h1 != kRemeshNone) remove_face(Remesh_prev(h1), Remesh_next(h1), &o_in1, &o_out1);
  // Face of h2 (vt, vf, c2): next(h2) runs vf -> c2, prev(h2) runs c2 -> vt.
  if (h2 != kRemeshNone) remove_face(Remesh_next(h2), Remesh_prev(h2), &o_out2, &o_in2);
  // Killing clears the opposites, so it must follow remove_face, which still reads them.
  if (h1 != kRemeshNone) kill_face(h1 / 3);
  if (h2 != kRemeshNone) kill_face(h2 / 3);

  m.vertex_flags[vf] |= kRemeshVertexDead;
  m.vertex_halfedge[vf] = kRemeshNone;
  const uint32_t stamp = m.pass_counter;
  for (uint32_t i = 0; i < r1.ring_count; ++i) m.vertex_stamp[r1.ring_vertex[i]] = stamp;
  for (uint32_t i = 0; i < r2.ring_count; ++i) m.vertex_stamp[r2.ring_vertex[i]] = stamp;
  // The two rings also contain vt and vf themselves, hence the extra 2. Interior rings of 6 and 6
  // sharing 2 apexes give 6 + 6 - 2 - 2 = 8.
  m.valence[vt] = static_cast<uint16_t>(r1.ring_count + r2.ring_count - common - 2);
  if (c1 != kRemeshNone) m.valence[c1] = static_cast<uint16_t>(m.valence[c1] - 1);
  if (c2 != kRemeshNone) m.valence[c2] = static_cast<uint16_t>(m.valence[c2] - 1);

  // Outgoing half-edges of the kept vertex and of c1, c2.
  uint32_t out_to = kRemeshNone;
  // The old start of vt may lie in a removed face, so a new one is looked for, first among the
  // sewn half-edges and then in the rings recorded before the edit, skipping dead faces.
  if (o_in1 >= 0) {
    out_to = static_cast<uint32_t>(o_in1);  // was vf -> c1, now vt -> c1
  } else if (o_in2 >= 0) {
    out_to = static_cast<uint32_t>(o_in2);  // vt -> c2
  } else if (o_out2 >= 0) {
    out_to = Remesh_next(static_cast<uint32_t>(o_out2));
  } else {
    for (uint32_t i = 0; i < r2.halfedge_count && out_to == kRemeshNone; ++i)
      if (m.corner_vertex[3 * (r2.out_halfedge[i] / 3)] != kRemeshNone) out_to = r2.out_halfedge[i];
    for (uint32_t i = 0; i < r1.halfedge_count && out_to == kRemeshNone; ++i)
      if (m.corner_vertex[3 * (r1.out_halfedge[i] / 3)] != kRemeshNone) out_to = r1.out_halfedge[i];
  }
  if (out_to != kRemeshNone && m.corner_vertex[3 * (out_to / 3)] == kRemeshNone) out_to = kRemeshNone;
  // Removing faces can change where the boundary lies, so the start is turned again for
  // Remesh_vertex_ring.
  m.vertex_halfedge[vt] = out_to == kRemeshNone ? kRemeshNone : Boundary_most(m, out_to);
  // Gives an apex a new start, either the half-edge leaving it or the one after a half-edge
  // arriving at it.
  auto settle = [&](uint32_t cv, int32_t leaving, int32_t arriving) {
    if (cv == kRemeshNone) return;
    uint32_t g = kRemeshNone;
    if (leaving >= 0)
      g = static_cast<uint32_t>(leaving);
    else if (arriving >= 0)
      g = Remesh_next(static_cast<uint32_t>(arriving));
    if (g == kRemeshNone) {
      m.vertex_halfedge[cv] = kRemeshNone;
      return;
    }
    m.vertex_halfedge[cv] = Boundary_most(m, g);
  };
  settle(c1, o_out1, o_in1);
  settle(c2, o_out2, o_in2);
  return 1;
}

// Collapses an edge below the short limit after deciding which ends may disappear. The return
// codes are those of Remesh_collapse_vertex.
int Remesh_collapse_edge(RemeshMesh& m, uint32_t h, int32_t partition) {
  if (Dead_face(m, h)) return 0;
  const uint32_t a = m.corner_vertex[h], b = m.corner_vertex[Remesh_next(h)];
  if (!Remesh_in_partition(m, a, partition) || !Remesh_in_partition(m, b, partition)) return 2;
  const float s = (m.sizing[a] + m.sizing[b]) * 0.5f;
  if (Len2(Sub(m.positions[a], m.positions[b])) >= s * s * m.short_ratio_sq) return 0;
  const int32_t o = m.opposite[h];
  bool a_may = false, b_may = false;
  constexpr uint8_t kClass = kRemeshVertexFeature | kRemeshVertexCorner | kRemeshVertexBoundary;
  if (m.halfedge_chain[h] == -1) {
    // Off a chain, only a vertex that is neither feature, corner nor boundary may disappear. A
    // plain vertex can still merge into a marked one, which stays in place.
    a_may = (m.vertex_flags[a] & kClass) == 0;
    b_may = (m.vertex_flags[b] & kClass) == 0;
  } else {
    if (m.lock_boundary && o < 0) return 0;
    const uint32_t oo = static_cast<uint32_t>(o);
    // The other edge at this end in each adjacent face must carry no chain, because the collapse
    // would sew it to the edge at the kept end and shift the chain there.
    a_may = (m.vertex_flags[a] & 6) == 2 && m.halfedge_chain[Remesh_prev(h)] == -1 &&
            (o < 0 || m.halfedge_chain[Remesh_next(oo)] == -1);
    b_may = (m.vertex_flags[b] & 6) == 2 && m.halfedge_chain[Remesh_next(h)] == -1 &&
            (o < 0 || m.halfedge_chain[Remesh_prev(oo)] == -1);
  }
  const uint32_t ou = o < 0 ? kRemeshNone : static_cast<uint32_t>(o);
  // The end with the lower valence goes first, since fewer faces move with it. With valences 5 and
  // 7, a is tried before b. A plain refusal falls back to the other end if allowed, while 1 or 2
  // is returned at once. The half-edges swap places with the direction, because ou leaves b.
  if (a_may && (!b_may || m.valence[a] <= m.valence[b])) {
    const int r = Remesh_collapse_vertex(m, a, b, h, ou, partition);
    if (r != 0 || !b_may) return r;
    return Remesh_collapse_vertex(m, b, a, ou, h, partition);
  }
  if (b_may) {
    const int r = Remesh_collapse_vertex(m, b, a, ou, h, partition);
    if (r != 0 || !a_may) return r;
    return Remesh_collapse_vertex(m, a, b, h, ou, partition);
  }
  return 0;
}

// Replaces edge a-b by c-d in the two faces around it. With shorten set, the new diagonal only has
// to be clearly shorter; otherwise the valences must improve. Returns 1 when flipped, 0 when
// refused and 2 when one of the four vertices is outside the partition.
int Remesh_flip_edge(RemeshMesh& m, uint32_t h, int32_t partition, bool shorten) {
  if (Dead_face(m, h)) return 0;
  const int32_t oi = m.opposite[h];
  if (oi < 0 || m.halfedge_chain[h] != -1) return 0;
  const uint32_t o = static_cast<uint32_t>(oi);
  const uint32_t a = m.corner_vertex[h], b = m.corner_vertex[Remesh_next(h)];
  const uint32_t c = m.corner_vertex[Remesh_prev(h)], d = m.corner_vertex[Remesh_prev(o)];
  if (!Remesh_in_partition(m, a, partition) || !Remesh_in_partition(m, b, partition) ||
      !Remesh_in_partition(m, c, partition) || !Remesh_in_partition(m, d, partition))
    return 2;
  if (c == d) return 0;
  const Vec3 pa = m.positions[a], pb = m.positions[b], pc = m.positions[c], pd = m.positions[d];
  if (shorten) {
    if (Len2(Sub(pc, pd)) >= kShortenRatioSq * Len2(Sub(pa, pb))) return 0;
  } else if (Remesh_flip_gain(m, a, b, c, d) < 1) {
    return 0;
  }
  // a and b each lose an edge, so they must start above the minimum of 3, or 2 on the boundary.
  if (m.valence[a] <= (Boundary_vertex(m, a) ? 2 : 3) || m.valence[b] <= (Boundary_vertex(m, b) ? 2 : 3)) return 0;
  if (m.valence[c] >= kFlipValenceMax || m.valence[d] >= kFlipValenceMax) return 0;
  if (Remesh_joined(m, c, d)) return 0;
  const Vec3 n1 = Cross(Sub(pb, pa), Sub(pc, pa)), n2 = Cross(Sub(pa, pb), Sub(pd, pb));
  const Vec3 n1n = Cross(Sub(pd, pa), Sub(pc, pa)), n2n = Cross(Sub(pc, pb), Sub(pd, pb));
  const float l1n = Length(n1n), l2n = Length(n2n);
  if (!(l1n > 0.0f) || !(l2n > 0.0f)) return 0;
  const Vec3 sum_old = Add(n1, n2);
  const Vec3 sum_normals = Add(Add(m.normals[a], m.normals[b]), Add(m.normals[c], m.normals[d]));
  // Both new faces must point the way of the old pair and of the vertex normals. In a concave quad
  // the new diagonal falls outside, and one new face turns over and fails here.
  if (Dot(n1n, sum_old) <= 0.0f || Dot(n2n, sum_old) <= 0.0f || Dot(n1n, sum_normals) <= 0.0f ||
      Dot(n2n, sum_normals) <= 0.0f)
    return 0;
  const float l1 = Length(n1), l2 = Length(n2);
  // A degenerate old face has no usable angle; -1 then lets any new crease through.
  const float cos_old = l1 > 0.0f && l2 > 0.0f ? Dot(n1, n2) / (l1 * l2) : -1.0f;
  const float cos_new = Dot(n1n, n2n) / (l1n * l2n);
  // A new crease may not be sharper than the old one unless it stays within about 20 degrees.
  // Going from 8 to 15 degrees passes, from 40 to 50 does not.
  if (std::min(cos_old, kFlipCosLimit) - 1e-4f > cos_new) return 0;
  const float q_new = std::min(Remesh_triangle_quality(pa, pd, pc, n1n), Remesh_triangle_quality(pb, pc, pd, n2n));
  if (q_new < 0.2f &&
      q_new < std::min(Remesh_triangle_quality(pa, pb, pc, n1), Remesh_triangle_quality(pb, pa, pd, n2)))
    return 0;

  // The faces become (a, d, c) and (b, c, d) in the same slots. h now covers the edge from a to d
  // and o the edge from b to c, so each takes the outer partner and chain of the other face's m
  // half-edge. These are saved first because linking m1 with m2 overwrites them.
  const uint32_t m1 = Remesh_next(h), m2 = Remesh_next(o);
  const int32_t om1 = m.opposite[m1], om2 = m.opposite[m2];
  const int32_t cm1 = m.halfedge_chain[m1], cm2 = m.halfedge_chain[m2];
  m.corner_vertex[m1] = d;
  m.corner_vertex[m2] = c;
  Link(m, h, om2);
  m.halfedge_chain[h] = cm2;
  Link(m, o, om1);
  m.halfedge_chain[o] = cm1;
  Link(m, m1, static_cast<int32_t>(m2));
  m.halfedge_chain[m1] = -1;
  m.halfedge_chain[m2] = -1;
  // m2 no longer starts at a, nor m1 at b. h and o do, with the inherited partners, so
  // boundary-most starts are kept.
  if (m.vertex_halfedge[a] == m2) m.vertex_halfedge[a] = h;
  if (m.vertex_halfedge[b] == m1) m.vertex_halfedge[b] = o;
  m.valence[a] = static_cast<uint16_t>(m.valence[a] - 1);
  m.valence[b] = static_cast<uint16_t>(m.valence[b] - 1);
  m.valence[c] = static_cast<uint16_t>(m.valence[c] + 1);
  m.valence[d] = static_cast<uint16_t>(m.valence[d] + 1);
  m.vertex_stamp[d] = m.vertex_stamp[c] = m.vertex_stamp[b] = m.vertex_stamp[a] = m.pass_counter;
  return 1;
}

}  // namespace brim
