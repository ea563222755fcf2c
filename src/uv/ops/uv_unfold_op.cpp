// The unfold operation: charts bounded by the input's seams, each laid out
// analytically or solved, then stored per corner; nothing is written into
// the Geometry unless every chart succeeded.
#include <cmath>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "uv/analysis/uv_analysis.h"
#include "uv/analytic/uv_analytic.h"
#include "uv/cascade/uv_cascade.h"
#include "uv/charts/uv_charts.h"
#include "uv/finish/uv_finish.h"
#include "uv/ops/uv_ops.h"
#include "uv/solve/uv_solve.h"

namespace brim {

namespace {

// Lays out each chart of the input separately and stores the UVs only if all succeed. Uv_unfold
// builds the mesh, reads its seams, splits it into charts and joins corners that share a vertex
// without a seam between them. UvUnfold_chart_range then tries layouts chart by chart, on this
// thread or on the pool, and records one result byte for each. The Geometry's UVs are replaced at
// the very end, after the float rounding check.
constexpr uint32_t kSerialFaces = 4096;

// A request for zero elements still asks for one, so a null result means refusal and not an empty
// array.
template <typename T>
T* Alloc(uint64_t n) {
  return static_cast<T*>(Heap_alloc(sizeof(T) * (n ? n : 1)));
}

// Whether rounding the UVs to float flips the sign of some triangle's area.
bool Float_sign_changes(const UvMesh* m) {
  const uint32_t* tri = static_cast<const uint32_t*>(m->triangles.data);
  const uint64_t n = m->triangles.count / 3;
  for (uint64_t t = 0; t < n; ++t) {
    const uint32_t a = tri[3 * t], b = tri[3 * t + 1], c = tri[3 * t + 2];
    const double d = (m->u[b] - m->u[a]) * (m->v[c] - m->v[a]) - (m->v[b] - m->v[a]) * (m->u[c] - m->u[a]);
    const double ua = float(m->u[a]), va = float(m->v[a]), ub = float(m->u[b]), vb = float(m->v[b]);
    const double uc = float(m->u[c]), vc = float(m->v[c]);
    const double f = (ub - ua) * (vc - va) - (vb - va) * (uc - ua);
    // Collapse counts as a change too: with corners (1, 0), (1 + 1e-9, 0) and (1, 1) the doubled
    // area is 1e-9, but both u values round to 1 and the float area is 0. Triangles already at
    // zero are ignored.
    if ((d > 0 && !(f > 0)) || (d < 0 && !(f < 0))) return true;
  }
  return false;
}

}  // namespace

void UvUnfold_chart_range(void* context, uint32_t, uint64_t first, uint64_t end) {
  const UvUnfoldRange* r = static_cast<const UvUnfoldRange*>(context);
  using Unfold = int (*)(UvMesh*, const uint32_t*, uint32_t);
  // Tried in this order; the first layout that also passes the distortion check wins.
  const Unfold tries[3] = {UvChart_unfold_developable, UvChart_unfold_quad_grid, UvChart_unfold_sphere};
  for (uint64_t k = first; k < end; ++k) {
    const uint32_t* faces = r->chart_faces + r->chart_offsets[k];
    const uint32_t n = r->chart_offsets[k + 1] - r->chart_offsets[k];
    // The solve falls back to another candidate (or skips its relaxation)
    // when a step fails, also when the step only lacked memory: such a
    // chart fails.
    HeapRefusalWatch watch;
    bool done = UvChart_lay_out_without_area(r->mesh, faces, n) == 1;
    if (!done && r->analytic) {
      for (const Unfold unfold : tries) {
        if (unfold(r->mesh, faces, n) && UvChart_check_distortion(r->mesh, faces, n)) {
          done = true;
          break;
        }
      }
    }
    if (!done)
      done = UvSolver_solve_chart(r->mesh, faces, n, r->union_find, r->index_map,
                                  static_cast<uint32_t>(r->relax_iterations), nullptr) == 1;
    // The watch lives for one iteration, so a refusal during one chart does not fail the next
    // chart of the range.
    r->result[k] = done && !watch.refused() ? 1 : 0;
  }
}

int Uv_unfold(Geometry* g, int32_t relax_iterations, int32_t analytic) {
  UvMesh mesh;
  if (!UvMesh_build(&mesh, g)) return 0;
  // Must follow the build, which clears the whole record.
  mesh.unfold_mode = 1;
  UvMesh_seams_from_input(&mesh, 0);
  const uint32_t charts = UvMesh_components(&mesh);
  const uint32_t corners = mesh.corner_count, faces = mesh.face_count;
  uint32_t* uf = Alloc<uint32_t>(corners);
  uint32_t* map = Alloc<uint32_t>(corners);
  uint32_t* offsets = Alloc<uint32_t>(uint64_t(charts) + 1);
  uint32_t* list = Alloc<uint32_t>(faces);
  uint8_t* result = Alloc<uint8_t>(charts);
  int ok = uf && map && offsets && list && result;
  if (ok) {
    // Each corner starts as its own set, and the index map starts with no entries.
    for (uint32_t c = 0; c < corners; ++c) uf[c] = c, map[c] = kUvNone;
    const auto join = [uf](uint32_t a, uint32_t b) {
      a = UvUnionFind_find(uf, a), b = UvUnionFind_find(uf, b);
      // The smaller root wins, so a set is always named by its lowest corner.
      if (a < b) uf[b] = a;
      if (b < a) uf[a] = b;
    };
    for (uint32_t c = 0; c < corners; ++c) {
      const uint32_t o = mesh.twin[c];
      if (o == kUvNone || mesh.seam[c] || mesh.seam[o]) continue;
      // Both ends of the shared edge are joined. If corner 1 of triangle 0, 1, 2 is paired with
      // corner 3 of triangle 3, 4, 5, then 1 joins 4 and 2 joins 3. Meeting the pair again from
      // the other side changes nothing.
      join(c, mesh.next_corner[o]);
      join(mesh.next_corner[c], o);
    }
    UvMesh_component_lists(mesh.face_chart, faces, charts, offsets, list);
    UvUnfoldRange range{&mesh, relax_iterations, analytic ? 1 : 0, list, offsets, uf, map, result};
    // A small mesh or a single chart gains nothing from the pool, as one chart is the smallest
    // unit of work.
    if (faces < kSerialFaces || charts < 2) {
      UvUnfold_chart_range(&range, 0, 0, charts);
    } else {
      Parallel_for(0, charts, 1, UvUnfold_chart_range, &range);
    }
    for (uint32_t k = 0; ok && k < charts; ++k) ok = result[k];
  }
  if (ok) {
    // Quantizing is needed only when plain rounding would flip or flatten a triangle; otherwise
    // the solved UVs are stored as they are.
    if (Float_sign_changes(&mesh)) ok = UvMesh_quantize_uvs(&mesh, 0);
    if (ok) ok = UvMesh_store_uvs(&mesh);
  }
  Heap_free(uf), Heap_free(map), Heap_free(offsets), Heap_free(list), Heap_free(result);
  UvMesh_free(&mesh);
  return ok;
}

}  // namespace brim
