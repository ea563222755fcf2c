// The unfold cascade of one chart and the chart solve loop body.
#include <cmath>
#include <cstdio>

#include "runtime/parallel/parallel.h"
#include "uv/analytic/uv_analytic.h"
#include "uv/cascade/uv_cascade.h"
#include "uv/charts/uv_charts.h"
#include "uv/solve/uv_solve.h"

namespace brim {

namespace {

// Takes a chart through a fixed series of attempts, from cheap to costly: the zero-area layout,
// the closed-form unfolds, then cutting, a curvature gate and the solver, with at most one
// curvature slit on the way. The seam flags, the union-find and the index map carry state between
// steps. Since cutting only sets seams, the union-find has to be welded again after cuts before
// anything reads it.
constexpr double kPi = 3.141592653589793;
constexpr uint32_t kMaxFaces = 100000;
constexpr uint32_t kLargeFaces = 30000;
// The curvature limits are in radians of angle deficit: a flat vertex adds 0, a cube corner pi /
// 2, and a whole closed sphere adds up to 4 pi.
constexpr double kLargeCellCurvature = 5 * kPi;
constexpr double kMaxCellCurvature = 7 * kPi;
constexpr double kMaxDeficit = 5 * kPi;
constexpr double kClosedDeficit = 3 * kPi;
constexpr double kSlitDeficit = 1.4 * kPi;
constexpr double kRetryDeficit = 0.8 * kPi;
constexpr double kSeamJump = 1e-6;

// Solver outcomes for which one more slit is worth trying; any other reason ends the chart.
bool Retry_reason(int32_t r) {
  return r == kUvSolveFlipped || r == kUvSolveCollapsed || r == kUvSolveAnisotropic || r == kUvSolveAreaSpread;
}

}  // namespace

int UvChart_try_analytic(UvMesh* m, const uint32_t* faces, uint32_t count) {
  using Unfold = int (*)(UvMesh*, const uint32_t*, uint32_t);
  const Unfold tries[3] = {UvChart_unfold_developable, UvChart_unfold_quad_grid, UvChart_unfold_sphere};
  bool done = false;
  for (const Unfold unfold : tries) {
    // The distortion check reads the UVs just written, so it runs only after an unfold returned 1.
    // A refused attempt leaves its UVs to be overwritten, but no seams are marked yet.
    if (unfold(m, faces, count) && UvChart_check_distortion(m, faces, count)) {
      done = true;
      break;
    }
  }
  if (!done || count == 0) return 0;
  // Edges whose two sides landed apart in UV are cuts of the layout.
  const int32_t* off = m->geometry->face_offsets.data;
  const uint32_t chart = m->face_chart[faces[0]];
  for (uint32_t i = 0; i < count; ++i) {
    for (int32_t cc = off[faces[i]]; cc < off[faces[i] + 1]; ++cc) {
      const uint32_t c = static_cast<uint32_t>(cc), o = m->twin[c];
      if (o == kUvNone || m->face_chart[m->corner_face[o]] != chart) continue;
      // Twins run in opposite directions, so c's start is compared with the end of o, and c's end
      // with the start of o.
      const uint32_t cn = m->next_corner[c], on = m->next_corner[o];
      const double jump = std::fabs(m->u[c] - m->u[on]) + std::fabs(m->v[c] - m->v[on]) +
                          std::fabs(m->u[cn] - m->u[o]) + std::fabs(m->v[cn] - m->v[o]);
      // The tolerance grows with the coordinates: at u = 99, v = 0 it is 100 * 1e-6 = 1e-4.
      if (jump > (std::fabs(m->u[c]) + 1 + std::fabs(m->v[c])) * kSeamJump) m->seam[c] = 1, m->seam[o] = 1;
    }
  }
  return 1;
}

int UvChart_lay_out_without_area(UvMesh* m, const uint32_t* faces, uint32_t count) {
  if (count == 0) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    // All areas are tested before the first write, which is what keeps a refusal free of side
    // effects.
    if (m->face_area[faces[i]] != 0.0) return 0;
  }
  const Geometry* g = m->geometry;
  const int32_t* off = g->face_offsets.data;
  const uint32_t p0 = static_cast<uint32_t>(g->corner_points.data[off[faces[0]]]);
  const double x0 = g->positions.x.data[p0], y0 = g->positions.y.data[p0], z0 = g->positions.z.data[p0];
  for (uint32_t i = 0; i < count; ++i) {
    for (int32_t c = off[faces[i]]; c < off[faces[i] + 1]; ++c) {
      const uint32_t p = static_cast<uint32_t>(g->corner_points.data[c]);
      const double dx = g->positions.x.data[p] - x0, dy = g->positions.y.data[p] - y0,
                   dz = g->positions.z.data[p] - z0;
      m->u[c] = std::sqrt(dx * dx + dy * dy + dz * dz);
      m->v[c] = 0;
    }
  }
  return 1;
}

int UvChart_unfold(UvMesh* m, const uint32_t* faces, uint32_t count, uint32_t* uf, uint32_t* map,
                   int32_t analytic_first) {
  if (UvChart_lay_out_without_area(m, faces, count)) return 1;
  if (analytic_first && UvChart_try_analytic(m, faces, count)) return 3;
  UvChart_weld_uv_vertices(m, faces, count, uf);
  const int disc = UvChart_cut_to_disc(m, faces, count, uf, map);
  if (disc == 0) return 0;
  // Welding starts from single corners again, because a union-find can join sets but not split
  // them along the new seams.
  if (disc == 2) UvChart_weld_uv_vertices(m, faces, count, uf);
  double D = 0, A = 0, L = 0, G = 0;
  if (m->auto_split) D = UvChart_measure(m, faces, count, uf, map, &A, &L, &G);
  bool slit = false;
  if (m->auto_split && m->warm_mode == 0) {
    // The last test catches charts closed but for a small opening. With area 4 it refuses a
    // boundary shorter than 3, while a flat disc of that area has about 7.1.
    if (count > kMaxFaces || (count > kLargeFaces && G > kLargeCellCurvature) || G > kMaxCellCurvature ||
        (m->max_chart_faces != 0 && m->max_chart_faces < count) || D > kMaxDeficit ||
        (D > kClosedDeficit && 1.5 * std::sqrt(A) > L))
      return 0;
    if (D > kSlitDeficit && UvChart_cut_curvature(m, faces, count, uf, map)) {
      UvChart_weld_uv_vertices(m, faces, count, uf);
      slit = true;
    }
  }
  int32_t reason = 0;
  if (UvSolver_solve_chart(m, faces, count, uf, map, 0, &reason)) return 1;
  // D stays 0 without auto_split. In warm mode the gate above was skipped, so this can be the
  // chart's first slit.
  if (slit || !m->auto_split || D <= kRetryDeficit || !Retry_reason(reason)) return 0;
  if (!UvChart_cut_curvature(m, faces, count, uf, map)) return 0;
  UvChart_weld_uv_vertices(m, faces, count, uf);
  UvMesh cold = *m;  // the record only: the warm mode change stays here
  cold.warm_mode = 0;
  // Only the record was copied, so the solver's UVs still land in the caller's arrays.
  return UvSolver_solve_chart(&cold, faces, count, uf, map, 0, nullptr);
}

// Ranges can share one union-find and index map because charts own disjoint corners, and each
// chart writes its own status byte.
void UvUnwrap_solve_chart_range(void* context, uint32_t, uint64_t first, uint64_t end) {
  const UvSolveRange* r = static_cast<const UvSolveRange*>(context);
  const bool profile = UvProfile_current()->enabled != 0;
  for (uint64_t i = first; i < end; ++i) {
    const uint32_t chart = r->charts[i];
    const uint32_t lo = r->chart_offsets[chart], n = r->chart_offsets[chart + 1] - lo;
    const double start = profile ? Clock_wall_ms() : 0;
    const int got = UvChart_unfold(r->mesh, r->chart_faces + lo, n, r->union_find, r->index_map, r->analytic_first);
    r->status[chart] = got == 0 ? 2 : got == 3 ? 3 : 0;
    if (profile) {
      std::fprintf(stderr, "[uv_profile]   solve chart=%u faces=%u result=%d warm=%d %.2f ms\n", chart, n, got,
                   static_cast<int>(r->mesh->warm_mode), Clock_wall_ms() - start);
    }
  }
}

}  // namespace brim
