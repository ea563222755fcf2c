// Geometry to sampler context: faces become triangles; hard or explicit
// normals (no corners, stored corner normals, flat or mixed flags) go in per
// corner, smooth ones per vertex so they blend across each triangle.
#include "geometry/record/geometry.h"
#include "geometry/frame/meshops_frame.h"
#include "geometry/normals/normals.h"
#include "geometry/triangulate/triangulate.h"
#include "spatial/sampler/sampler_pass_internal.h"

namespace brim {

namespace {

// Triangulation of faces with more than three corners.
constexpr uint32_t kTriangulationMethod = 2;

// True when every entry equals its own position, as in 0,1,2,3,4,5: triangulation then kept the
// corner order, and a plain copy can replace the gather. An empty list also passes, so the caller
// tests the count first.
bool IsIdentity(const IntArray& slots) {
  for (uint64_t i = 0; i < slots.count; ++i) {
    if (slots.data[i] != static_cast<int32_t>(i)) return false;
  }
  return true;
}

// indices[i] = corner_points[slot[i]], checked.
bool GatherIndices(const Geometry* g, const IntArray& slots, IntArray* indices) {
  // The output is sized before the job takes its data pointer, since a resize may move the
  // storage. Slots 0,1,2,0,2,3 over corner points 7,8,9,4 give 7,8,9,7,9,4.
  if (!PodArray_resize(AsPod(indices), slots.count)) return false;
  MeshOpsGather job{};
  job.index = reinterpret_cast<const uint32_t*>(slots.data);
  job.source_count = g->corner_points.count;
  job.src_u32 = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  job.dst_u32 = reinterpret_cast<uint32_t*>(indices->data);
  return MeshOps_parallel_checked(&job, slots.count) != 0;
}

// Reads through the same slots as GatherIndices, so entry i of both outputs describes the same
// triangle corner.
bool GatherNormals(const VectorArray& corner_normals, const IntArray& slots, VectorArray* out) {
  if (!VectorArray_resize(out, slots.count)) return false;
  MeshOpsGather job{};
  job.index = reinterpret_cast<const uint32_t*>(slots.data);
  job.source_count = corner_normals.x.count;
  job.src_x = corner_normals.x.data;
  job.src_y = corner_normals.y.data;
  job.src_z = corner_normals.z.data;
  job.dst_x = out->x.data;
  job.dst_y = out->y.data;
  job.dst_z = out->z.data;
  return MeshOps_parallel_checked(&job, slots.count) != 0;
}

bool CopyCornerPoints(const Geometry* g, IntArray* out) {
  return PodArray_copy(AsPod(&g->corner_points), AsPod(out)) != 0;
}

// One normal per triangle corner. True when a setter ran.
bool LoadCornerNormals(const Geometry* g, PoissonSamplerContext* ctx, bool triangles) {
  const uint64_t corners = g->corner_points.count;
  const bool stored = g->has_normals && g->normals.x.count == corners;
  if (triangles) {
    if (corners == 0 || corners % 3 != 0) return false;
    // Stored normals go in directly when the corner and point counts differ. With equal counts,
    // such as one triangle on three points, the array length cannot tell per-corner from per-point
    // normals, so the normals come from MeshOps_corner_normals instead.
    if (stored && corners != Geometry_point_count(g)) {
      PoissonSamplerContext_set_mesh(ctx, &g->positions, &g->normals, &g->corner_points);
      return true;
    }
    VectorArray normals = MeshOps_corner_normals(g, nullptr, nullptr);
    IntArray indices{};
    bool loaded = false;
    // The count test also catches an empty result, because corners is above zero here.
    if (normals.x.count == corners && CopyCornerPoints(g, &indices)) {
      PoissonSamplerContext_adopt_mesh(ctx, &g->positions, &normals, &indices);
      loaded = true;
    }
    // Both frees run whether or not the mesh was adopted, so adopting must leave these locals fit
    // to be freed.
    VectorArray_free(&normals);
    PodArray_free(AsPod(&indices));
    return loaded;
  }
  // Each slot is a position in the corner list, not a point index, which is why it can address
  // corner points and corner normals alike.
  IntArray slots = MeshOps_triangle_corner_indices(g, kTriangulationMethod, nullptr);
  bool loaded = false;
  if (slots.count > 0 && slots.count % 3 == 0) {
    IntArray indices{};
    VectorArray normals = MeshOps_corner_normals(g, nullptr, nullptr);
    VectorArray gathered;
    VectorArray_init(&gathered);
    if (normals.x.count == corners && PodArray_resize(AsPod(&indices), slots.count)) {
      bool ok;
      VectorArray* use = &normals;
      if (IsIdentity(slots)) {
        ok = CopyCornerPoints(g, &indices);
      } else {
        // A corner shared by several triangles is repeated: a quad with slots 0,1,2,0,2,3 turns 4
        // normals into 6.
        ok = GatherIndices(g, slots, &indices) && GatherNormals(normals, slots, &gathered);
        use = &gathered;
      }
      if (ok) {
        PoissonSamplerContext_adopt_mesh(ctx, &g->positions, use, &indices);
        loaded = true;
      }
    }
    VectorArray_free(&normals);
    VectorArray_free(&gathered);
    PodArray_free(AsPod(&indices));
  }
  PodArray_free(AsPod(&slots));
  return loaded;
}

// One normal per vertex. True when a setter ran.
bool LoadVertexNormals(const Geometry* g, PoissonSamplerContext* ctx, bool triangles) {
  const uint64_t points = Geometry_point_count(g);
  // Owns normals computed here, while the pointer below may borrow the geometry's own. It must
  // stay alive until the setter has run.
  VectorArray computed;
  VectorArray_init(&computed);
  const VectorArray* normals = nullptr;
  if (g->has_normals && g->normals.x.count == points) {
    normals = &g->normals;
  } else {
    computed = MeshOps_vertex_normals(g);
    if (computed.x.count == points) normals = &computed;
  }
  PoissonSamplerProfile_mark("init.normals");
  if (!normals) {
    VectorArray_free(&computed);
    return false;
  }
  IntArray indices{};
  // Comes after the normals check, so the early return above leaves the context untouched.
  PoissonSamplerContext_take_indices(ctx, &indices);
  bool ok;
  const uint64_t corners = g->corner_points.count;
  if (triangles && corners % 3 == 0) {
    ok = CopyCornerPoints(g, &indices);
  } else {
    IntArray slots = MeshOps_triangle_corner_indices(g, kTriangulationMethod, nullptr);
    // Normals need no gather on this path: they are per point, so the gathered point indices
    // address positions and normals alike.
    ok = slots.count % 3 == 0 && GatherIndices(g, slots, &indices);
    PodArray_free(AsPod(&slots));
  }
  PoissonSamplerProfile_mark("init.triangles");
  if (ok) PoissonSamplerContext_set_mesh_vertex_normals(ctx, &g->positions, normals, &indices);
  VectorArray_free(&computed);
  PodArray_free(AsPod(&indices));
  return ok;
}

}  // namespace

void PoissonSamplerContext_load_geometry(const Geometry* g, PoissonSamplerContext* ctx) {
  if (!g || !ctx) return;
  Geometry* mesh = const_cast<Geometry*>(g);  // only the cached face-kind summary is written
  const uint64_t corners = g->corner_points.count;
  // The corner count is tested before the point count is considered, so stored normals that fit
  // both go per corner. With 24 corners on 8 points, 24 stored normals go per corner, while 8 go
  // per vertex unless the flag summary exceeds 1.
  const bool corner_normals =
      corners == 0 || (g->has_normals && g->normals.x.count == corners) || Geometry_corner_flags_summary(g) > 1;
  const bool triangles = Geometry_face_kind(mesh) == 1;
  const bool loaded = corner_normals ? LoadCornerNormals(g, ctx, triangles) : LoadVertexNormals(g, ctx, triangles);
  // Nothing loadable: no earlier mesh may stay behind.
  if (!loaded) PoissonSamplerContext_clear(ctx);
}

}  // namespace brim
