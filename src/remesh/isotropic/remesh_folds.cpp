// Fold repair: edges whose two triangles lie folded onto each other are
// flipped open. And the walk check, a diagnostic comparing the walk
// projection with the brute-force closest source point.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "remesh/isotropic/remesh_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

using namespace rv;

namespace {

// Upper bound on the detect-and-flip rounds. A flip changes the triangles next to it, so a later
// round can find folds the earlier one had no marks for; a round without flips ends the loop
// sooner.
constexpr uint32_t kRepairIterations = 4;
constexpr uint64_t kDetectGrain = 8192;

}  // namespace

// Each normal follows its own triangle's winding, so a flat pair gives cosine 1 and a pair folded
// shut gives -1. With s=(0,0,0), e=(1,0,0) and both apexes p and r at (0,1,0), n1=(0,0,1) and
// n2=(0,0,-1): folded. Moving r to (0,-1,0) turns n2 to (0,0,1) and the edge counts as flat.
// Boundary edges and triangles without area report false.
bool Remesh_edge_is_folded(const RemeshMesh& m, uint32_t h, float* cosine) {
  const int32_t o = m.opposite[h];
  if (o < 0) return false;
  const Vec3 s = m.positions[m.corner_vertex[h]], e = m.positions[m.corner_vertex[Remesh_next(h)]];
  const Vec3 p = m.positions[m.corner_vertex[Remesh_prev(h)]];
  const Vec3 r = m.positions[m.corner_vertex[Remesh_prev(static_cast<uint32_t>(o))]];
  const Vec3 n1 = Cross(Sub(e, s), Sub(p, s)), n2 = Cross(Sub(s, e), Sub(r, e));
  const float l1 = std::sqrt(Len2(n1)), l2 = std::sqrt(Len2(n2));
  // Written as a negated comparison so that a NaN length is refused along with zero.
  if (!(l1 > 0.0f) || !(l2 > 0.0f)) return false;
  const float c = Dot(n1, n2) / (l1 * l2);
  // Stored before the angle test, so the caller also gets the cosine of an edge that is not
  // folded. On the earlier returns it stays as the caller set it.
  if (cosine) *cosine = c;
  // A cosine of -0.5 means normals 120 degrees apart; anything less bent is left alone.
  if (c >= -0.5f) return false;
  const Vec3 se = Sub(e, s);
  const float len = std::sqrt(Len2(se));
  if (!(len > 0.0f)) return false;
  const Vec3 u = Scale(se, 1.0f / len);
  const Vec3 rs = Sub(r, s), ps = Sub(p, s);
  // Removing the part along the edge leaves each apex's offset square to it; a positive dot
  // product puts both apexes on the same side.
  const Vec3 rp = Sub(rs, Scale(u, Dot(rs, u))), pp = Sub(ps, Scale(u, Dot(ps, u)));
  return Dot(rp, pp) > 0.0f;
}

// Replaces edge a-b by c-d, reusing both face slots, so no slot is allocated or killed. Returns 1
// after a flip and 0 on refusal; every refusal comes before the first write, which leaves the mesh
// untouched.
int Remesh_unfold_edge(RemeshMesh& m, uint32_t h) {
  // A chain id other than -1 means a feature edge, and flipping it would break the chain.
  if (m.corner_vertex[3 * (h / 3)] == kRemeshNone || m.halfedge_chain[h] != -1) return 0;
  float cos_old = 1.0f;
  if (!Remesh_edge_is_folded(m, h, &cos_old)) return 0;
  const uint32_t o = static_cast<uint32_t>(m.opposite[h]);
  const uint32_t a = m.corner_vertex[h], b = m.corner_vertex[Remesh_next(h)];
  const uint32_t c = m.corner_vertex[Remesh_prev(h)], d = m.corner_vertex[Remesh_prev(o)];
  if (c == d) return 0;
  // a and b each lose one edge, so an interior vertex must start with at least 4 and a boundary
  // vertex with at least 3.
  auto low = [&](uint32_t v) {
    return m.valence[v] <= ((m.vertex_flags[v] & kRemeshVertexBoundary) ? 2 : 3);
  };
  // c and d each gain an edge and so end at 45 at most, below the 48 entries of a RemeshRing.
  if (low(a) || low(b) || m.valence[c] >= 45 || m.valence[d] >= 45) return 0;
  if (Remesh_joined(m, c, d)) return 0;
  const Vec3 pa = m.positions[a], pb = m.positions[b], pc = m.positions[c], pd = m.positions[d];
  // Normals of the triangles the flip would make, (a, d, c) and (b, c, d), in the winding the
  // rewiring below gives them.
  const Vec3 n1 = Cross(Sub(pd, pa), Sub(pc, pa)), n2 = Cross(Sub(pc, pb), Sub(pd, pb));
  const float l1 = std::sqrt(Len2(n1)), l2 = std::sqrt(Len2(n2));
  if (!(l1 > 0.0f) || !(l2 > 0.0f)) return 0;
  // The new pair must be strictly flatter than the old one, so the same flip cannot be undone by
  // the next round.
  if (cos_old >= Dot(n1, n2) / (l1 * l2)) return 0;
  // m1 runs b to c and m2 runs a to d. Their outer neighbours and chain ids are read before
  // anything is written, since both half-edges become the new diagonal: afterwards h runs a to d,
  // o runs b to c, m1 d to c and m2 c to d.
  const uint32_t m1 = Remesh_next(h), m2 = Remesh_next(o);
  const int32_t om1 = m.opposite[m1], om2 = m.opposite[m2];
  const int32_t cm1 = m.halfedge_chain[m1], cm2 = m.halfedge_chain[m2];
  m.corner_vertex[m1] = d;
  m.corner_vertex[m2] = c;
  m.opposite[h] = om2;
  if (om2 >= 0) m.opposite[om2] = static_cast<int32_t>(h);
  // The chain id moves with the outer edge, so a feature on the rim of the two triangles survives
  // the flip.
  m.halfedge_chain[h] = cm2;
  m.opposite[o] = om1;
  if (om1 >= 0) m.opposite[om1] = static_cast<int32_t>(o);
  m.halfedge_chain[o] = cm1;
  m.opposite[m1] = static_cast<int32_t>(m2);
  m.opposite[m2] = static_cast<int32_t>(m1);
  m.halfedge_chain[m1] = m.halfedge_chain[m2] = -1;
  // m2 no longer leaves a and m1 no longer leaves b. Their replacements inherit the same opposite,
  // so a boundary vertex keeps pointing at its outgoing boundary half-edge.
  if (m.vertex_halfedge[a] == m2) m.vertex_halfedge[a] = h;
  if (m.vertex_halfedge[b] == m1) m.vertex_halfedge[b] = o;
  m.valence[a] = static_cast<uint16_t>(m.valence[a] - 1);
  m.valence[b] = static_cast<uint16_t>(m.valence[b] - 1);
  m.valence[c] = static_cast<uint16_t>(m.valence[c] + 1);
  m.valence[d] = static_cast<uint16_t>(m.valence[d] + 1);
  return 1;
}

int64_t Remesh_repair_folds(RemeshMesh& m) {
  const uint32_t nf = m.face_count;
  uint8_t* marks = static_cast<uint8_t*>(Heap_alloc_array(nf ? nf : 1, 1));
  // Going on without the marks would hand back a different mesh: fail.
  if (!marks) return -1;
  int64_t flips = 0;
  for (uint32_t it = 0; it < kRepairIterations; ++it) {
    auto detect = [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t f = lo; f < hi; ++f) {
        // A face's three bits share one byte that belongs to it alone, so parallel ranges do not
        // write to the same byte. Bit k stands for half-edge 3f+k.
        marks[f] = 0;
        if (m.corner_vertex[3 * f] == kRemeshNone) continue;
        for (uint32_t k = 0; k < 3; ++k) {
          const uint32_t h = static_cast<uint32_t>(3 * f + k);
          const int32_t o = m.opposite[h];
          // Just the lower half-edge of a pair is marked, which keeps an edge from being tried
          // twice.
          if (o >= 0 && h < static_cast<uint32_t>(o) && Remesh_edge_is_folded(m, h, nullptr))
            marks[f] = static_cast<uint8_t>(marks[f] | (1u << k));
        }
      }
    };
    if (m.parallel)
      Parallel_for(0, nf, kDetectGrain, detect);
    else
      detect(0, 0, nf);
    int64_t round = 0;
    // Flips run serially in face order because they rewrite neighbouring faces. A mark may be out
    // of date by then; Remesh_unfold_edge tests the edge again.
    for (uint32_t f = 0; f < nf; ++f)
      for (uint32_t k = 0; k < 3; ++k)
        if (marks[f] & (1u << k)) round += Remesh_unfold_edge(m, 3 * f + k);
    flips += round;
    if (round == 0) break;
  }
  Heap_free(marks);
  if (m.check_walk) {
    uint32_t on_features = 0, plain = 0;
    for (uint32_t f = 0; f < nf; ++f) {
      if (m.corner_vertex[3 * f] == kRemeshNone) continue;
      for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t h = 3 * f + k;
        const int32_t o = m.opposite[h];
        if (o < 0 || h > static_cast<uint32_t>(o) || !Remesh_edge_is_folded(m, h, nullptr)) continue;
        if (m.halfedge_chain[h] != -1)
          ++on_features;
        else
          ++plain;
      }
    }
    std::fprintf(stderr, "fold repair: fixed %u, left %u on features, %u plain\n", static_cast<uint32_t>(flips),
                 on_features, plain);
  }
  return flips;
}

// Compares against all source faces for each sampled vertex, so the cost is their product. The
// mesh is left unchanged.
void Remesh_walk_check(RemeshMesh& m) {
  const bool features = Os_env_is_set("BRIM_REMESH_CHECK_FEATURES") != 0;
  const char* value = Os_getenv("BRIM_REMESH_CHECK_WALK");
  // A value starting with 'a' visits every slot; otherwise slots 0, 7, 14 and so on are sampled.
  const uint32_t stride = value && value[0] == 'a' ? 1u : 7u;
  const RemeshSource& s = m.source;
  uint32_t off = 0, examined = 0, printed = 0;
  float worst = 0.0f;
  for (uint32_t v = 0; v < m.vertex_count; v += stride) {
    const uint8_t flags = m.vertex_flags[v];
    if (flags & kRemeshVertexDead) continue;
    const bool feature = (flags & (kRemeshVertexFeature | kRemeshVertexCorner)) != 0;
    if (feature != features) continue;
    const Vec3 p = m.positions[v];
    float best = INFINITY;
    uint32_t best_face = 0;
    for (uint32_t f = 0; f < s.face_count; ++f) {
      const Vec3 q = Remesh_closest_point_on_triangle(p, s.positions[s.corner_vertex[3 * f]],
                                                      s.positions[s.corner_vertex[3 * f + 1]],
                                                      s.positions[s.corner_vertex[3 * f + 2]], nullptr);
      const float d = Len2(Sub(q, p));
      if (d < best) best = d, best_face = f;
    }
    ++examined;
    const float dist = std::sqrt(best);
    if (!(dist > m.h0 * 1e-4f)) continue;
    ++off;
    worst = std::max(worst, dist);
    // The projection takes the hint by reference, so it gets a copy and source_face keeps its
    // value.
    int32_t hint = m.source_face[v];
    int found = 0;
    const Vec3 w = Remesh_project_to_source(s, p, m.normals[v], true, hint, found);
    if (printed < 3) {
      ++printed;
      RemeshRing ring;
      const int rc = Remesh_vertex_ring(m, v, ring);
      std::fprintf(stderr,
                   "  v=%u flags=%u dist=%.3g walk_from_hint=%.3g hint_tri=%u best_tri=%u revert=%u ring=%d val=%u "
                   "p=(%.6f %.6f %.6f) np=(%.6f %.6f %.6f)\n",
                   v, flags, static_cast<double>(dist), static_cast<double>(std::sqrt(Len2(Sub(w, p)))),
                   static_cast<uint32_t>(m.source_face[v]), best_face, m.fold_flags ? m.fold_flags[v] : 0u, rc,
                   m.valence[v], static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z),
                   static_cast<double>(w.x), static_cast<double>(w.y), static_cast<double>(w.z));
    }
  }
  std::fprintf(stderr, "walk check: %u/%u vertices off the closest source point, worst %.3g (h=%.3g)\n", off, examined,
               static_cast<double>(worst), static_cast<double>(m.h0));
}

}  // namespace brim
