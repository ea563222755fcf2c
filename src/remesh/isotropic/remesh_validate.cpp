// The working mesh's consistency check: faces, opposite pairs, chain ids,
// vertex stars, valences and boundary flags. Diagnosis only; changes nothing.
#include <cmath>
#include <cstdio>

#include "remesh/isotropic/remesh_internal.h"

namespace brim {

namespace {

// Problem lines printed before only the count goes on.
constexpr uint32_t kPrintedProblems = 8;

}  // namespace

// Returns true when no problem was found. It goes on after a problem, so one run counts them all,
// and one fault in the mesh may be counted at several places.
bool Remesh_validate(const RemeshMesh& m, const char* label) {
  uint32_t errors = 0;
  // Counts a problem on each call and tells whether to print it, so it must stand last in a
  // condition, after the test itself. With 12 problems, 8 lines are printed and the total says 12.
  auto report = [&]() { return errors++ < kPrintedProblems; };
  const uint32_t nv = m.vertex_count;
  const uint32_t nf = m.face_count;
  // An index past the last face counts as dead, and the range test comes first so that the array
  // is not read out of bounds.
  auto face_dead = [&](uint32_t h) { return h / 3 >= nf || m.corner_vertex[3 * (h / 3)] == kRemeshNone; };
  auto vertex_dead = [&](uint32_t v) { return v >= nv || (m.vertex_flags[v] & kRemeshVertexDead); };

  for (uint32_t f = 0; f < nf; ++f) {
    if (m.corner_vertex[3 * f] == kRemeshNone) continue;
    for (uint32_t h = 3 * f; h < 3 * f + 3; ++h) {
      const uint32_t u = m.corner_vertex[h];
      const uint32_t w = m.corner_vertex[Remesh_next(h)];
      if (vertex_dead(u) && report()) std::fprintf(stderr, "[%s] face %u uses dead vertex %u\n", label, f, u);
      if (u == w && report()) std::fprintf(stderr, "[%s] face %u degenerate index\n", label, f);
      const int32_t o = m.opposite[h];
      if (o == -1) continue;
      // A negative value other than -1 becomes a huge unsigned number here and fails the range
      // test below.
      const uint32_t oh = static_cast<uint32_t>(o);
      // Paired half-edges must point at each other and run in opposite directions: if h goes from
      // u to w, its partner goes from w to u. The range test must stay first because the later
      // ones index with oh.
      const bool bad = oh >= 3ull * nf || face_dead(oh) || m.opposite[oh] != static_cast<int32_t>(h) ||
                       m.corner_vertex[oh] != w || m.corner_vertex[Remesh_next(oh)] != u;
      if (bad && report()) std::fprintf(stderr, "[%s] bad opp at h=%u\n", label, h);
      if (oh < 3ull * nf && m.halfedge_chain[h] != m.halfedge_chain[oh] && report())
        std::fprintf(stderr, "[%s] hc mismatch at h=%u\n", label, h);
    }
  }

  // One star is reused for all vertices and freed after the loop, so the loop skips with continue
  // and must not return early.
  RemeshStar star;
  RemeshStar_init(star);
  for (uint32_t v = 0; v < nv; ++v) {
    if (m.vertex_flags[v] & kRemeshVertexDead) continue;
    const Vec3 p = m.positions[v];
    if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) && report())
      std::fprintf(stderr, "[%s] non-finite position v=%u flags=%u\n", label, v, unsigned{m.vertex_flags[v]});
    const uint32_t vh = m.vertex_halfedge[v];
    // The stored half-edge must lie in a live face and start at v. If not, the star tests are
    // skipped for this vertex.
    if (vh == kRemeshNone || vh >= 3ull * nf || face_dead(vh) || m.corner_vertex[vh] != v) {
      if (report()) std::fprintf(stderr, "[%s] bad vhe at v=%u\n", label, v);
      continue;
    }
    const int count = Remesh_vertex_star(m, v, star);
    if (count <= 0) {
      if (report()) std::fprintf(stderr, "[%s] bad ring at v=%u\n", label, v);
      continue;
    }
    if (m.valence[v] != static_cast<uint32_t>(count) && report())
      std::fprintf(stderr, "[%s] valence %u != %d at v=%u\n", label, unsigned{m.valence[v]}, count, v);
    // The last entry of an open star is the incoming boundary half-edge.
    const uint32_t outgoing = star.open ? star.count - 1 : star.count;
    for (uint32_t k = 0; k < outgoing; ++k)
      if (m.corner_vertex[star.halfedges[k]] != v && report())
        std::fprintf(stderr, "[%s] ring corner mismatch v=%u\n", label, v);
    const bool flagged = (m.vertex_flags[v] & kRemeshVertexBoundary) != 0;
    if ((star.open != 0) != flagged && report()) std::fprintf(stderr, "[%s] boundary flag mismatch v=%u\n", label, v);
    // An open star must begin at the boundary: the vertex's stored half-edge may have no opposite.
    if (star.open && m.opposite[vh] != -1 && report())
      std::fprintf(stderr, "[%s] boundary vhe invariant v=%u\n", label, v);
  }
  RemeshStar_free(star);
  if (errors) std::fprintf(stderr, "[%s] %u validation errors\n", label, errors);
  return errors == 0;
}

}  // namespace brim
