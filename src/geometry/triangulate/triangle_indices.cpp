// The three triangle index arrays: point ids, corner slots, source faces.
#include "geometry/frame/meshops_frame.h"
#include "geometry/triangulate/triangulate.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Produces flat arrays with three entries per triangle, holding point ids or corner slots, and a
// matching array with one source face per triangle. The two id routines share one helper and
// differ only in its flag; meshes that need splitting go on to MeshOps_triangulate_faces. The face
// routine counts n - 2 triangles per chosen face itself, in face order, so its entry t describes
// the triple starting at 3t.
bool Empty_selection(const IntArray* selection) { return selection && (!selection->data || selection->count == 0); }

// Methods 0..2 triangulate; larger ones are the fan, which is method 0 of
// MeshOps_triangulate_faces.
int Face_method(uint32_t method) { return method <= 2 ? static_cast<int>(method) : 0; }

IntArray Triangle_ids(const Geometry* g, uint32_t method, const IntArray* selection, int flag) {
  IntArray out{nullptr, 0, 0};
  if (!g || Empty_selection(selection) || Geometry_face_count(g) == 0) return out;
  // Such a mesh is its own triangulation: triangle k already owns corners 3k to 3k + 2, so no face
  // needs visiting.
  if (!selection && MeshOps_implicit_face_size(g) == 3) {
    const bool ok = flag ? IntArray_from_size(&out, g->corner_points.count)
                         : PodArray_copy(AsPod(&g->corner_points), AsPod(&out));
    if (!ok) PodArray_free(AsPod(&out));
    return out;
  }
  return MeshOps_triangulate_faces(g, selection, Face_method(method), flag);
}

}  // namespace

IntArray MeshOps_triangle_vertex_indices(const Geometry* g, uint32_t method, const IntArray* selection) {
  return Triangle_ids(g, method, selection, 0);
}

IntArray MeshOps_triangle_corner_indices(const Geometry* g, uint32_t method, const IntArray* selection) {
  return Triangle_ids(g, method, selection, 1);
}

IntArray MeshOps_triangle_face_indices(const Geometry* g, uint32_t, const IntArray* selection) {
  IntArray out{nullptr, 0, 0};
  const uint64_t faces = Geometry_face_count(g);
  if (faces == 0 || Empty_selection(selection)) return out;
  if (!selection && MeshOps_implicit_face_size(g) == 3) {
    if (!IntArray_from_size(&out, faces)) PodArray_free(AsPod(&out));
    return out;
  }
  uint8_t* mask = nullptr;
  // Further down a null mask means no selection, so a mask that could not be made has to end here
  // or every face would count.
  if (selection && !(mask = MeshOps_face_mask(faces, selection))) return out;
  uint64_t total = 0;
  for (uint64_t f = 0; f < faces; ++f) {
    uint32_t s = 0;
    const uint32_t n = MeshOps_face_corners(g, f, &s);
    // The fill loop applies the same test, so k ends exactly at total. Faces of 3, 4 and 2 corners
    // need 1 + 2 + 0 = 3 entries: 0, 1, 1.
    if (n >= 3 && (!mask || mask[f])) total += n - 2;
  }
  if (total > 0 && PodArray_resize(AsPod(&out), total)) {
    uint64_t k = 0;
    for (uint64_t f = 0; f < faces; ++f) {
      uint32_t s = 0;
      const uint32_t n = MeshOps_face_corners(g, f, &s);
      if (n < 3 || (mask && !mask[f])) continue;
      for (uint32_t t = 0; t + 2 < n; ++t) out.data[k++] = static_cast<int32_t>(f);
    }
  } else if (total > 0) {
    PodArray_free(AsPod(&out));
  }
  Heap_free(mask);
  return out;
}

}  // namespace brim
