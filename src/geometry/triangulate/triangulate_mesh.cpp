// The triangulated copy of a mesh, with channels, flags and attributes.
#include "geometry/frame/meshops_frame.h"
#include "geometry/selections/op_selections.h"
#include "geometry/triangulate/triangulate.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Builds a triangulated copy of a mesh in two stages. First a layout is worked out: the source
// corner slot behind each new corner, the new face offsets and the source face of each new face.
// Then positions are copied and per-corner and per-face data are gathered through those arrays
// into the result, after which the thread's selection list is refilled. The layout owns its arrays
// and frees them on each way out.
struct Layout {
  IntArray slots{nullptr, 0, 0};
  IntArray offsets{nullptr, 0, 0};
  IntArray sources{nullptr, 0, 0};
  ~Layout() {
    PodArray_free(AsPod(&slots));
    PodArray_free(AsPod(&offsets));
    PodArray_free(AsPod(&sources));
  }
};

// Slots and source faces come from two separate calls, so their counts are compared before use. No
// triangles at all counts as success with offsets left empty, which the caller turns into an empty
// mesh.
bool Whole_mesh_layout(const Geometry* g, int method, Layout* l) {
  const uint32_t m = static_cast<uint32_t>(method);
  l->slots = MeshOps_triangle_corner_indices(g, m, nullptr);
  if (l->slots.count % 3 != 0) return false;
  const uint64_t triangles = l->slots.count / 3;
  if (triangles == 0) return true;
  l->sources = MeshOps_triangle_face_indices(g, m, nullptr);
  if (l->sources.count != triangles || !PodArray_resize(AsPod(&l->offsets), triangles + 1)) return false;
  // There is one more offset than faces: two triangles give 0, 3, 6.
  for (uint64_t t = 0; t <= triangles; ++t) l->offsets.data[t] = static_cast<int32_t>(3 * t);
  return true;
}

// Carries one channel over: per-corner values are gathered by slot, per-point
// ones copied as they are. False on failure; *carried says whether the
// channel exists on the result.
bool Carry_channel(const VectorArray* src, bool per_corner_first, uint64_t points, uint64_t corners,
                   const IntArray& slots, VectorArray* dst, uint32_t* carried) {
  *carried = 0;
  const uint64_t n = VectorArray_length(src);
  const bool per_point = n == points;
  const bool per_corner = n == corners;
  // When points and corners are equal in number, as in a lone quad with 4 of each, the length
  // cannot tell the two forms apart. UVs and colours are then gathered into 6 corner values, while
  // normals are copied as 4 point values.
  const bool gather = per_corner_first ? per_corner : per_corner && !per_point;
  if (gather) {
    if (!VectorArray_gather(src, &slots, dst)) return false;
  } else if (per_point) {
    if (!VectorArray_copy(src, dst)) return false;
  } else {
    // A length that fits neither form drops the channel without failing the copy.
    return true;
  }
  *carried = 1;
  return true;
}

// Expects r freshly initialised. On false r may already hold some arrays, which the caller has to
// free.
bool Build(const Geometry* s, const Layout& l, Geometry* r) {
  const uint64_t points = VectorArray_length(&s->positions);
  const uint64_t corners = s->corner_points.count;
  if (!s->corner_points.data) return false;
  if (points > 0 && !VectorArray_copy(&s->positions, &r->positions)) return false;
  if (!PodArray_gather(AsPod(&s->corner_points), &l.slots, AsPod(&r->corner_points))) return false;
  if (!PodArray_copy(AsPod(&l.offsets), AsPod(&r->face_offsets))) return false;
  if (s->has_normals && !Carry_channel(&s->normals, false, points, corners, l.slots, &r->normals, &r->has_normals)) {
    return false;
  }
  if (s->has_uvs && !Carry_channel(&s->uvs, true, points, corners, l.slots, &r->uvs, &r->has_uvs)) return false;
  if (s->has_colors && !Carry_channel(&s->colors, true, points, corners, l.slots, &r->colors, &r->has_colors)) {
    return false;
  }
  if (s->corner_flags.data && s->corner_flags.count == corners &&
      !PodArray_gather(AsPod(&s->corner_flags), &l.slots, AsPod(&r->corner_flags))) {
    return false;
  }
  return MeshOps_carry_attributes(s, r, &l.slots, &l.sources) == 1;
}

// Tells the caller's selection list which result faces came from selected
// source faces. A list that cannot grow is left empty; the mesh stands.
void Record_selection(const Geometry* source, const IntArray* selection, const Layout& l, Geometry* result) {
  OpSelectionList* list = OpSelections_current(nullptr);
  if (!list) return;
  OpSelections_clear(list);
  const uint64_t out_faces = l.sources.count;
  IntArray faces{nullptr, 0, 0};
  bool ok = true;
  if (!selection) {
    ok = IntArray_from_size(&faces, out_faces) == 1;
  } else {
    uint8_t* mask = MeshOps_face_mask(Geometry_face_count(source), selection);
    ok = mask != nullptr;
    // Both halves of a selected quad are listed, since each has that quad as its source. Testing
    // ok first keeps a null mask from being read.
    for (uint64_t f = 0; ok && f < out_faces; ++f) {
      if (mask[static_cast<uint32_t>(l.sources.data[f])]) ok = IntArray_push(&faces, static_cast<int32_t>(f)) == 1;
    }
    Heap_free(mask);
  }
  if (ok) ok = OpSelections_add(list, "triangulated_faces", "Triangulated Faces", kOpSelectionFaces, &faces) == 1;
  PodArray_free(AsPod(&faces));
  if (!ok) OpSelections_clear(list);
  OpSelections_set_counts(list, result);
}

}  // namespace

int MeshOps_triangulate_mesh(const Geometry* source, int method, const IntArray* selection, Geometry* result) {
  if (!result) return 0;
  // The result is emptied before source is read, so the two must be different objects.
  Geometry_free(result);
  Geometry_init(result);
  if (!source) return 0;
  Layout l;
  const bool laid_out = selection ? MeshOps_triangulate_selected_faces(source, method, selection, &l.slots,
                                                                       &l.offsets, &l.sources) == 1
                                  : Whole_mesh_layout(source, method, &l);
  if (!laid_out) return 0;
  // This leaves before Record_selection, so the selection list keeps its earlier contents.
  if (l.slots.count == 0 || l.offsets.count < 2) return 1;
  if (Build(source, l, result)) {
    Record_selection(source, selection, l, result);
    return 1;
  }
  Geometry_free(result);
  Geometry_init(result);
  return 0;
}

}  // namespace brim
