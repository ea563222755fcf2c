// Adding faces from -1-separated index lists, and whole meshes from points
// plus such a list.
#include <cstdint>

#include "geometry/edit/geometry_edit.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

constexpr uint64_t kStackFace = 64;

// Adds every piece between -1s that has 3+ indices, each shifted by base,
// as a face. Pieces with another negative index, or that base pushes out of
// 32-bit range, cannot name points and are skipped. Each piece is copied
// out before the face is added, so the list may even alias the mesh's own
// arrays. 0, with the mesh as it was, when memory runs short.
// The lengths of the arrays a face adds to, to take the faces of a list
// back off when memory runs short part way.
struct FaceMark {
  uint64_t offsets, corners, normals, uvs, colors, flags;
};

FaceMark Mark(const Geometry* g) {
  return FaceMark{g->face_offsets.count,           g->corner_points.count, VectorArray_length(&g->normals),
                  VectorArray_length(&g->uvs),     VectorArray_length(&g->colors), g->corner_flags.count};
}

void Rewind(Geometry* g, const FaceMark& m) {
  if (g->corner_points.count == m.corners) return;
  PodArray_truncate(AsPod(&g->face_offsets), m.offsets);
  PodArray_truncate(AsPod(&g->corner_points), m.corners);
  if (VectorArray_length(&g->normals) > m.normals) VectorArray_truncate(&g->normals, m.normals);
  if (VectorArray_length(&g->uvs) > m.uvs) VectorArray_truncate(&g->uvs, m.uvs);
  if (VectorArray_length(&g->colors) > m.colors) VectorArray_truncate(&g->colors, m.colors);
  if (g->corner_flags.count > m.flags) PodArray_truncate(AsPod(&g->corner_flags), m.flags);
  Geometry_invalidate(g);
}

int Add_runs(Geometry* g, const int32_t* list, uint64_t count, uint64_t base) {
  const FaceMark mark = Mark(g);
  int32_t stack_buffer[kStackFace];
  int32_t* heap_buffer = nullptr;
  int result = 1;
  uint64_t start = 0;
  for (uint64_t i = 0; i <= count && result; ++i) {
    if (i < count && list[i] != -1) continue;
    const uint64_t n = i - start;
    if (n >= 3) {
      int32_t* face = stack_buffer;
      if (n > kStackFace) {
        Heap_free(heap_buffer);
        heap_buffer = static_cast<int32_t*>(Heap_alloc(n * sizeof(int32_t)));
        if (!heap_buffer) {
          result = 0;
          break;
        }
        face = heap_buffer;
      }
      bool valid = true;
      for (uint64_t c = 0; c < n; ++c) {
        const int32_t v = list[start + c];
        const uint64_t shifted = static_cast<uint64_t>(v) + base;
        if (v < 0 || shifted > INT32_MAX) {
          valid = false;
          break;
        }
        face[c] = static_cast<int32_t>(shifted);
      }
      if (valid) {
        // A face refused for its indices is skipped; one refused memory
        // fails the list.
        HeapRefusalWatch watch;
        if (!Geometry_add_face(g, face, n) && watch.refused()) result = 0;
      }
    }
    start = i + 1;
  }
  Heap_free(heap_buffer);
  if (!result) Rewind(g, mark);
  return result;
}

}  // namespace

int Geometry_add_faces(Geometry* g, const int32_t* indices, uint64_t count) {
  if (!g) return 0;
  if (!indices || count == 0) return 1;
  return Add_runs(g, indices, count, 0);
}

int Geometry_add_polygons(Geometry* g, const VectorArray* points, const int32_t* indices, uint64_t count) {
  if (!g) return 0;
  const uint64_t base = Geometry_point_count(g);
  if (points) {
    // Reserved up front so no point can fail to land and shift the indices
    // the list refers to.
    const uint64_t n = VectorArray_length(points);
    if (!VectorArray_reserve_more(&g->positions, n)) return 0;
    for (uint64_t i = 0; i < n; ++i) Geometry_add_point(g, VectorArray_get(points, i));
  }
  if (!indices || count == 0) return 1;
  return Add_runs(g, indices, count, base);
}

Geometry Geometry_from_polygons(const VectorArray* points, const int32_t* indices, uint64_t count) {
  Geometry g;
  Geometry_init(&g);
  Geometry_add_polygons(&g, points, indices, count);
  return g;
}

}  // namespace brim
