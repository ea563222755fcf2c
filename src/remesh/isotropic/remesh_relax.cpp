// One relocation step: plain vertices move tangentially towards the
// area- and sizing-weighted centroid of their fan (or by a small fixed
// pseudo-random offset in the perturbation step), feature vertices slide
// along their chain, corners stay; every new position is walked back onto
// the source surface, and moves that would fold a face are reverted.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "remesh/isotropic/remesh_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

using namespace rv;

namespace {

// Moves the vertices of the working mesh by one smoothing step and keeps them on the source
// surface. Remesh_relax sizes two scratch buffers, then runs three phases: Relocate_vertex
// proposes a position for each vertex in relocated_positions, up to three check rounds revert
// proposals that fold a face, and a final loop copies the survivors into positions. The proposals
// read only the old positions, so the processing order does not affect them. Projection walks from
// the source face remembered in source_face, which makes the step depend on that hint being kept
// up to date between calls.
constexpr uint64_t kRelocateGrain = 1024;
constexpr uint64_t kFoldGrain = 2048;
constexpr uint64_t kCommitGrain = 8192;
constexpr uint32_t kFoldRounds = 3;
// For unit normals a dot product of 0.17 is an angle of about 80 degrees, so a source face counts
// as facing while it is tilted less than that from the vertex normal.
constexpr float kFacingMin = 0.17f;
constexpr uint32_t kBfsFaces = 512;
// Twice kBfsFaces, so the visited table is at most half full and its linear probing reaches an
// empty slot.
constexpr uint32_t kBfsSlots = 1024;
constexpr uint32_t kDescentSteps = 96;
constexpr uint32_t kWalkCheckBelow = 200000;
constexpr float kJitterKeep = 0.88f;

// Settings shared read-only by all workers of one step. A jitter above zero replaces smoothing by
// the perturbation move; project is tested as non-zero for feature vertices but as exactly 1 for
// plain ones.
struct Step {
  RemeshMesh* mesh;
  float weight;
  int32_t project;
  float jitter;
};

// Without m.parallel the body runs once over the whole range on the calling thread, so a body must
// not depend on being split into chunks of the given grain.
template <class Body>
void Over_vertices(const RemeshMesh& m, uint64_t grain, Body&& body) {
  if (m.parallel)
    Parallel_for(0, m.vertex_count, grain, body);
  else
    body(0, 0, m.vertex_count);
}

inline Vec3 Src(const RemeshSource& s, uint32_t f, uint32_t k) { return s.positions[s.corner_vertex[3 * f + k]]; }

// Closest point on source face f: point, squared distance, region.
inline Vec3 Closest_on(const RemeshSource& s, uint32_t f, Vec3 q, float* d2, uint32_t* region) {
  const Vec3 p = Remesh_closest_point_on_triangle(q, Src(s, f, 0), Src(s, f, 1), Src(s, f, 2), region);
  *d2 = Len2(Sub(p, q));
  return p;
}

// Takes n to be of unit length; a source face with a zero normal gives 0 and does not pass.
inline bool Facing(const RemeshSource& s, uint32_t f, Vec3 n) { return Dot(s.face_normals[f], n) >= kFacingMin; }

// The faces around source vertex v (from its outgoing half-edge through
// opposite[prev]); fn(face) per face.
template <class Fn>
void Source_fan(const RemeshSource& s, uint32_t v, Fn&& fn) {
  // On an open fan the walk turns one way only and ends at the border, so it reaches every face
  // only if vertex_halfedge is the outgoing half-edge that has no opposite. The step limit ends
  // the walk on inconsistent adjacency.
  const uint32_t start = s.vertex_halfedge[v];
  if (start == kRemeshNone) return;
  uint32_t g = start;
  for (uint32_t steps = 0; steps < kRemeshWalkLimit; ++steps) {
    fn(g / 3);
    const int32_t o = s.opposite[Remesh_prev(g)];
    if (o < 0) return;
    g = static_cast<uint32_t>(o);
    if (g == start) return;
  }
}

void Relocate_vertex(Step& st, uint32_t v);

}  // namespace

// Sums the cross products of the fan's faces, so larger faces weigh more, and stores the unit
// result. A zero or non-finite sum, or a vertex without a half-edge, leaves the previous normal in
// place.
void Remesh_fan_normal(RemeshMesh& m, uint32_t v) {
  const uint32_t start = m.vertex_halfedge[v];
  if (start == kRemeshNone) return;
  const Vec3 p = m.positions[v];
  Vec3 n{0, 0, 0};
  uint32_t g = start;
  for (uint32_t steps = 0; steps < kRemeshWalkLimit; ++steps) {
    n = Add(n, Cross(Sub(m.positions[m.corner_vertex[Remesh_next(g)]], p),
                     Sub(m.positions[m.corner_vertex[Remesh_prev(g)]], p)));
    const int32_t o = m.opposite[Remesh_prev(g)];
    if (o < 0) break;
    g = static_cast<uint32_t>(o);
    if (g == start) break;
  }
  const float l2 = Len2(n);
  if (l2 > 0.0f && std::isfinite(l2)) m.normals[v] = Scale(n, 1.0f / std::sqrt(l2));
}

// Finds a close source point by walking downhill from the hinted face rather than searching the
// whole surface, so the result is a local minimum that depends on the hint. With filtered set,
// only faces that face nq are accepted. On failure found is 0, q comes back unchanged and hint is
// not touched; on success hint becomes the face reached.
Vec3 Remesh_project_to_source(const RemeshSource& s, Vec3 q, Vec3 nq, bool filtered, int32_t& hint, int& found) {
  found = 1;
  if (s.face_count == 0) {
    found = 0;
    return q;
  }
  uint32_t f = hint >= 0 && static_cast<uint32_t>(hint) < s.face_count ? static_cast<uint32_t>(hint) : 0;
  float D;
  uint32_t region;
  Vec3 best = Closest_on(s, f, q, &D, &region);
  // The hinted face points the wrong way, as can happen on a thin sheet where the other side is
  // nearby. The fans of its three corners are tried first, and the nearest facing face among them
  // becomes the new start.
  if (filtered && Dot(s.face_normals[f], nq) < kFacingMin) {
    uint32_t pick = kRemeshNone;
    float pd = INFINITY;
    Vec3 pp{};
    uint32_t pr = 0;
    for (uint32_t k = 0; k < 3; ++k) {
      Source_fan(s, s.corner_vertex[3 * f + k], [&](uint32_t g) {
        if (!Facing(s, g, nq)) return;
        float d;
        uint32_t r;
        const Vec3 p = Closest_on(s, g, q, &d, &r);
        if (d < pd) pd = d, pick = g, pp = p, pr = r;
      });
    }
    // No facing face touches the start, so search breadth first across edges over at most 512
    // faces. The nearest facing face of all those visited is taken, not the first one met. Both
    // tables live on the stack, so parallel calls share nothing.
    if (pick == kRemeshNone) {
      uint32_t queue[kBfsFaces];
      uint32_t slots[kBfsSlots];
      std::fill(slots, slots + kBfsSlots, kRemeshNone);
      auto visit = [&](uint32_t g) {
        // Open addressing with linear probing: face 5 starts at slot 5 * 433 % 1024 = 117 and
        // moves on while other faces occupy the slot.
        uint32_t at = static_cast<uint32_t>((static_cast<uint64_t>(g) * 433) % kBfsSlots);
        while (slots[at] != kRemeshNone) {
          if (slots[at] == g) return false;
          at = (at + 1) % kBfsSlots;
        }
        slots[at] = g;
        return true;
      };
      uint32_t head = 0, tail = 0;
      visit(f);
      queue[tail++] = f;
      while (head < tail) {
        const uint32_t g = queue[head++];
        if (Facing(s, g, nq)) {
          float d;
          uint32_t r;
          const Vec3 p = Closest_on(s, g, q, &d, &r);
          if (d < pd) pd = d, pick = g, pp = p, pr = r;
        }
        for (uint32_t k = 0; k < 3; ++k) {
          const int32_t o = s.opposite[3 * g + k];
          // The queue limit is tested before visit, so a face is not marked as seen without also
          // being queued.
          if (o < 0 || tail >= kBfsFaces) continue;
          const uint32_t n = static_cast<uint32_t>(o) / 3;
          if (visit(n)) queue[tail++] = n;
        }
      }
    }
    if (pick == kRemeshNone) {
      found = 0;
      return q;
    }
    f = pick, D = pd, best = pp, region = pr;
  }
  // Region tells where on face f the closest point lies: 0 inside, which ends the walk, 1 to 3 at
  // corner region - 1, 4 to 6 on half-edge region - 4. For face 10 and region 5 the walk crosses
  // half-edge 31.
  for (uint32_t step = 0; step < kDescentSteps && region != 0; ++step) {
    // A neighbour must be closer by a small relative margin. Faces sharing the closest point give
    // the same distance, and without the margin rounding could send the walk back and forth
    // between them.
    const float F = D * 0.999999f;
    uint32_t take = kRemeshNone;
    float td = F;
    Vec3 tp{};
    uint32_t tr = 0;
    if (region <= 3) {
      const uint32_t sv = s.corner_vertex[3 * f + region - 1];
      Source_fan(s, sv, [&](uint32_t g) {
        if (g == f || (filtered && !Facing(s, g, nq))) return;
        float d;
        uint32_t r;
        const Vec3 p = Closest_on(s, g, q, &d, &r);
        if (d < td) td = d, take = g, tp = p, tr = r;
      });
    } else {
      const int32_t o = s.opposite[3 * f + region - 4];
      if (o >= 0) {
        const uint32_t g = static_cast<uint32_t>(o) / 3;
        if (!filtered || Facing(s, g, nq)) {
          float d;
          uint32_t r;
          const Vec3 p = Closest_on(s, g, q, &d, &r);
          if (d < F) td = d, take = g, tp = p, tr = r;
        }
      }
    }
    if (take == kRemeshNone) break;
    f = take, D = td, best = tp, region = tr;
  }
  hint = static_cast<int32_t>(f);
  return best;
}

namespace {

// Writes only entries belonging to v and reads neighbours from positions, which stay unchanged
// during the phase; that is what lets vertices run in parallel. The old position is stored first,
// so every early return means the vertex stays where it is.
void Relocate_vertex(Step& st, uint32_t v) {
  RemeshMesh& m = *st.mesh;
  const Vec3 P = m.positions[v];
  m.relocated_positions[v] = P;
  if (m.vertex_flags[v] & kRemeshVertexDead) return;
  RemeshRing ring;
  if (Remesh_vertex_ring(m, v, ring) <= 0) {
    Remesh_fan_normal(m, v);
    return;
  }
  Vec3 n{0, 0, 0};
  for (uint32_t i = 0; i < ring.halfedge_count; ++i) {
    const uint32_t g = ring.out_halfedge[i];
    n = Add(n, Cross(Sub(m.positions[m.corner_vertex[Remesh_next(g)]], P),
                     Sub(m.positions[m.corner_vertex[Remesh_prev(g)]], P)));
  }
  const float nl2 = Len2(n);
  if (nl2 > 0.0f && std::isfinite(nl2)) m.normals[v] = Scale(n, 1.0f / std::sqrt(nl2));
  n = m.normals[v];
  const uint8_t flags = m.vertex_flags[v];
  if (flags & kRemeshVertexCorner) return;
  if (flags & kRemeshVertexFeature) {
    // The perturbation step leaves feature vertices alone, since a sideways push would take them
    // off their chain.
    if (st.jitter > 0.0f) return;
    uint32_t nb[2];
    int32_t chain = -1;
    uint32_t k = 0;
    for (uint32_t i = 0; i < ring.ring_count; ++i) {
      const int32_t id = m.halfedge_chain[ring.ring_halfedge[i]];
      if (id == -1) continue;
      // A feature vertex slides only between exactly two chain neighbours; a third chain edge, or
      // fewer than two, leaves it fixed.
      if (k == 2) return;
      if (k == 0) chain = id;
      nb[k++] = ring.ring_vertex[i];
    }
    if (k < 2) return;
    const uint32_t A = nb[0], B = nb[1];
    const float sA = (m.sizing[v] + m.sizing[A]) * 0.5f, sB = (m.sizing[v] + m.sizing[B]) * 0.5f;
    // Places the target so that its distances to A and B are in the ratio sA to sB. With sizing 1
    // at v and A and 3 at B, sA = 1 and sB = 2, so T = (2A + B) / 3, one third of the way from A
    // to B.
    const Vec3 T = Scale(Add(Scale(m.positions[A], sB), Scale(m.positions[B], sA)), 1.0f / (sA + sB));
    Vec3 c = Add(P, Scale(Sub(T, P), st.weight));
    if (st.project && static_cast<uint32_t>(chain) < m.chains.chain_count) {
      int32_t hint = m.chain_hint[v];
      c = Remesh_chain_closest_point(m.chains, static_cast<uint32_t>(chain), c, hint);
      m.chain_hint[v] = hint;
      int32_t face = m.source_face[v];
      int found = 0;
      (void)Remesh_project_to_source(m.source, c, n, true, face, found);
      if (found) m.source_face[v] = face;
    }
    if (Finite(c)) m.relocated_positions[v] = c;
    return;
  }
  // L becomes the largest of the squared sizing and the squared edge lengths around v, and limits
  // the fallback move below.
  float W = 0.0f, L = m.sizing[v] * m.sizing[v], Q = 0.0f;
  Vec3 M{0, 0, 0};
  for (uint32_t i = 0; i < ring.halfedge_count; ++i) {
    const uint32_t g = ring.out_halfedge[i];
    const uint32_t a = m.corner_vertex[Remesh_next(g)], b = m.corner_vertex[Remesh_prev(g)];
    const Vec3 pa = m.positions[a], pb = m.positions[b];
    const Vec3 fn = Cross(Sub(pa, P), Sub(pb, P));
    const float A2 = std::sqrt(Len2(fn));
    const float sb = (m.sizing[v] + m.sizing[a] + m.sizing[b]) * 0.33333334f;
    // A2 is twice the area, but the factor cancels in M / W. Dividing by the squared mean sizing
    // measures area in target units: A2 = 2 weighs 2 at mean sizing 1 and 0.5 at mean sizing 2,
    // which draws vertices towards finely sized regions.
    const float w = A2 / (sb * sb);
    W += w;
    M = Add(M, Scale(Add(Add(P, pa), pb), w / 3.0f));
    L = std::max(L, Len2(Sub(P, pa)));
    if (st.jitter > 0.0f) {
      const float edges = Len2(Sub(P, pa)) + Len2(Sub(pa, pb)) + Len2(Sub(pb, P));
      if (edges > 0.0f) Q += Remesh_triangle_quality(P, pa, pb, fn);
    }
  }
  for (uint32_t i = 0; i < ring.ring_count; ++i) L = std::max(L, Len2(Sub(P, m.positions[ring.ring_vertex[i]])));
  if (!(W > 0.0f) || !std::isfinite(W)) return;
  Vec3 c;
  if (st.jitter > 0.0f) {
    // Fans whose mean triangle quality is already 0.88 or more are not perturbed; with six faces,
    // Q must stay below 5.28 for a move.
    if (ring.halfedge_count == 0 || Q >= kJitterKeep * static_cast<float>(ring.halfedge_count)) return;
    uint32_t u = v * 0x9E3779B1u;
    u ^= u >> 16;
    u *= 0x85EBCA6Bu;
    // Hashing the index gives a repeatable direction per vertex, independent of threads. The 16
    // low bits scale to a full turn: 32768 gives about 3.1416.
    const float theta = static_cast<float>((u ^ (u >> 13)) & 0xFFFF) * 9.58738e-5f;
    // Both choices are perpendicular to n; the test on n.x picks the one that cannot come out near
    // zero length for a unit normal.
    Vec3 t = std::fabs(n.x) < 0.7f ? Vec3{0.0f, -n.z, n.y} : Vec3{-n.z, 0.0f, n.x};
    t = Vec3_normalize(t);
    const Vec3 dir = Add(Scale(t, std::cos(theta)), Scale(Cross(n, t), std::sin(theta)));
    c = Add(P, Scale(dir, m.sizing[v] * st.jitter));
  } else {
    const Vec3 d = Sub(Scale(M, 1.0f / W), P);
    // The part of the move along n is removed, so smoothing slides the vertex within its tangent
    // plane instead of shrinking the shape.
    c = Add(P, Scale(Sub(d, Scale(n, Dot(d, n))), st.weight));
  }
  Vec3 r = c;
  if (st.project == 1 && Finite(c)) {
    int32_t face = m.source_face[v];
    int found = 0;
    r = Remesh_project_to_source(m.source, c, n, true, face, found);
    // No facing face was found, so the walk is repeated from the stored hint without the normal
    // filter. Such a result could lie on another sheet, so it is dropped when it is more than 1.5
    // times sqrt(L) from c: with a longest edge of 2, L = 4 and the limit is a distance of 3.
    // Dropping it also leaves source_face as it was.
    if (!found) {
      face = m.source_face[v];
      r = Remesh_project_to_source(m.source, c, n, false, face, found);
      const float moved2 = Len2(Sub(r, c));
      if (m.check_walk)
        std::fprintf(stderr,
                     "  walk fallback v=%u moved %.4g (h %.4g) p=(%.4f %.4f %.4f) n=(%.2f %.2f %.2f)\n", v,
                     static_cast<double>(std::sqrt(moved2)), static_cast<double>(m.sizing[v]),
                     static_cast<double>(P.x), static_cast<double>(P.y), static_cast<double>(P.z),
                     static_cast<double>(n.x), static_cast<double>(n.y), static_cast<double>(n.z));
      if (moved2 > 2.25f * L) return;
    }
    m.source_face[v] = face;
  }
  if (Finite(r)) m.relocated_positions[v] = r;
}

}  // namespace

// Compares the faces around v before and after all proposed moves, neighbours included, and writes
// only the flag of v. A vertex whose proposal equals its position is passed over: reverting it
// would change nothing.
void Remesh_fold_check_vertex(RemeshMesh& m, uint32_t v) {
  m.fold_flags[v] = 0;
  if (m.vertex_flags[v] & kRemeshVertexDead) return;
  const uint32_t start = m.vertex_halfedge[v];
  if (start == kRemeshNone) return;
  const Vec3 P = m.positions[v], R = m.relocated_positions[v];
  if (P.x == R.x && P.y == R.y && P.z == R.z) return;
  const Vec3 nv = m.normals[v];
  uint32_t g = start;
  for (uint32_t steps = 0; steps < kRemeshWalkLimit; ++steps) {
    const uint32_t a = m.corner_vertex[Remesh_next(g)], b = m.corner_vertex[Remesh_prev(g)];
    const Vec3 n_old = Cross(Sub(m.positions[a], P), Sub(m.positions[b], P));
    const Vec3 n_new = Cross(Sub(m.relocated_positions[a], R), Sub(m.relocated_positions[b], R));
    const float l_new = std::sqrt(Len2(n_new));
    // Written as a negation so that a NaN length is flagged along with a collapsed face.
    if (!(l_new > 0.0f)) {
      m.fold_flags[v] = 1;
      return;
    }
    // Faces that already pointed against the vertex normal skip the turning test, so an existing
    // fold does not pin the vertex. Others are flagged when their normal turns by more than about
    // 78 degrees (cosine 0.2) or ends up against nv.
    if (Dot(n_old, nv) >= 0.0f) {
      const float l_old = std::sqrt(Len2(n_old));
      if ((l_old > 0.0f && 0.2f * l_old * l_new > Dot(n_old, n_new)) || Dot(n_new, nv) < 0.0f) {
        m.fold_flags[v] = 1;
        return;
      }
    }
    const int32_t o = m.opposite[Remesh_prev(g)];
    if (o < 0) return;
    g = static_cast<uint32_t>(o);
    if (g == start) return;
  }
}

// Returns false only when a buffer cannot be grown, before any vertex has moved.
// relocated_capacity is set after both buffers have grown, so a failure on the second one makes
// the next call try again.
bool Remesh_relax(RemeshMesh& m, float weight, int32_t project, float jitter) {
  if (m.relocated_capacity < m.vertex_count || !m.relocated_positions || !m.fold_flags) {
    const uint64_t n = m.vertex_count ? m.vertex_count : 1;
    void* r = Heap_realloc(m.relocated_positions, n * sizeof(Vec3));
    if (!r) return false;
    m.relocated_positions = static_cast<Vec3*>(r);
    void* f = Heap_realloc(m.fold_flags, n);
    if (!f) return false;
    m.fold_flags = static_cast<uint8_t*>(f);
    m.relocated_capacity = static_cast<uint32_t>(n);
  }
  Step st{&m, weight, project, jitter};
  Over_vertices(m, kRelocateGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t v = lo; v < hi; ++v) Relocate_vertex(st, static_cast<uint32_t>(v));
  });
  // Reverting one vertex changes the faces of its neighbours, whose moves may now fold, hence the
  // repeat. Reverts wait until the whole check is done, because the check reads the neighbours'
  // proposals.
  for (uint32_t round = 0; round < kFoldRounds; ++round) {
    Over_vertices(m, kFoldGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t v = lo; v < hi; ++v) Remesh_fold_check_vertex(m, static_cast<uint32_t>(v));
    });
    uint32_t flagged = 0;
    for (uint32_t v = 0; v < m.vertex_count; ++v) flagged += m.fold_flags[v];
    if (m.check_walk) std::fprintf(stderr, "  fold check round %u: %u reverted\n", round, flagged);
    if (flagged == 0) break;
    Over_vertices(m, kCommitGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t v = lo; v < hi; ++v)
        if (m.fold_flags[v]) m.relocated_positions[v] = m.positions[v];
    });
  }
  Over_vertices(m, kCommitGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t v = lo; v < hi; ++v)
      if (!(m.vertex_flags[v] & kRemeshVertexDead)) m.positions[v] = m.relocated_positions[v];
  });
  if (m.check_walk && m.source.face_count < kWalkCheckBelow) Remesh_walk_check(m);
  return true;
}

}  // namespace brim
