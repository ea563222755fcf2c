// ConvexHull_to_geometry. The record's arrays are filled directly rather
// than face by face; each point's normal sums the area-weighted normals of
// its triangles, with no angle kept sharp.
#include <cmath>

#include "geometry/record/geometry.h"
#include "spatial/hull/hull.h"

namespace brim {

namespace {
// Sets `g` (initialised, empty) to the points and triangles; 0 on failure.
int MeshFromTriangles(Geometry* g, const VectorArray* points, const IntArray* triangles) {
  // An index list that doesn't divide by three would lose its remainder here.
  const uint64_t tris = triangles->count / 3;
  if (!VectorArray_copy(points, &g->positions)) return 0;
  if (!PodArray_resize(AsPod(&g->face_offsets), tris + 1)) return 0;
  // One entry more than there are faces: face t runs from offset t to offset t + 1, so two
  // triangles give 0, 3, 6.
  for (uint64_t t = 0; t <= tris; ++t) g->face_offsets.data[t] = static_cast<int32_t>(3 * t);
  return PodArray_copy(AsPod(triangles), AsPod(&g->corner_points));
}

// Reads positions and corner_points, so MeshFromTriangles has to succeed first.
int SmoothNormals(Geometry* g) {
  const uint64_t n = g->positions.x.count;
  if (!VectorArray_zeros(&g->normals, n)) return 0;
  const float* x = g->positions.x.data;
  const float* y = g->positions.y.data;
  const float* z = g->positions.z.data;
  const uint64_t tris = g->corner_points.count / 3;
  const int32_t* c = g->corner_points.data;
  for (uint64_t t = 0; t < tris; ++t) {
    const uint32_t i0 = static_cast<uint32_t>(c[3 * t]), i1 = static_cast<uint32_t>(c[3 * t + 1]),
                   i2 = static_cast<uint32_t>(c[3 * t + 2]);
    const float e1[3] = {x[i1] - x[i0], y[i1] - y[i0], z[i1] - z[i0]};
    const float e2[3] = {x[i2] - x[i0], y[i2] - y[i0], z[i2] - z[i0]};
    // The cross product keeps its length, twice the triangle's area, which supplies the weight:
    // edges (2, 0, 0) and (0, 3, 0) give nz = 6 for an area of 3.
    const float nx = e1[1] * e2[2] - e1[2] * e2[1];
    const float ny = e1[2] * e2[0] - e1[0] * e2[2];
    const float nz = e1[0] * e2[1] - e1[1] * e2[0];
    for (uint32_t i : {i0, i1, i2}) {
      g->normals.x.data[i] += nx;
      g->normals.y.data[i] += ny;
      g->normals.z.data[i] += nz;
    }
  }
  // Scaling waits until every triangle is added, because the sums carry the weights.
  VectorArray_normalize(&g->normals, 0.0f, Vec3{0, 0, 1});
  g->has_normals = 1;
  return 1;
}
}  // namespace

int ConvexHull_to_geometry(const VectorArray* points, uint32_t vertex_limit, Geometry* out, HullStatus* status) {
  HullStatus own = kHullNoHull;
  if (!status) status = &own;
  *status = kHullNoHull;
  if (!out) return 0;
  // Comes before the remaining checks, so a later failure still leaves `out` initialised.
  Geometry_init(out);
  if (!points || VectorArray_length(points) < 4) return 0;
  // Zero takes the default, and a cap of 1 to 3 becomes 4, the fewest vertices a solid can have.
  uint32_t cap = vertex_limit == 0 ? kHullDefaultCap : vertex_limit;
  cap = cap < 4 ? 4 : cap;
  VectorArray vertices;
  IntArray triangles;
  if (!ConvexHull_build(points, cap, HULL_SEED_EXTREMES | HULL_ALLOW_APPROXIMATE, nullptr, &vertices, &triangles,
                        status))
    return 0;
  // Built aside and moved into `out` only when complete, so a failure midway never leaves a
  // partial mesh there.
  Geometry mesh;
  Geometry_init(&mesh);
  int ok = MeshFromTriangles(&mesh, &vertices, &triangles);
  VectorArray_free(&vertices);
  PodArray_free(AsPod(&triangles));
  *status = kHullOutOfMemory;
  // The status already reads out of memory, which stands if a copy or the normals fail. Too small
  // a mesh is the one case that changes it to no hull.
  if (ok && (Geometry_point_count(&mesh) < 4 || Geometry_face_count(&mesh) < 4)) {
    *status = kHullNoHull;
    ok = 0;
  }
  ok = ok && SmoothNormals(&mesh);
  if (ok) {
    Geometry_move(out, &mesh);
    *status = kHullBuilt;
  }
  Geometry_free(&mesh);
  return ok;
}

}  // namespace brim
