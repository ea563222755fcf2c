// A mesh from caller arrays, checked before anything is copied.
#include "meshops/primitives/primitives_build.h"

namespace brim {

namespace {

bool Faces_consistent(const IntArray* offsets, const IntArray* corners, uint64_t points) {
  const uint64_t k = corners->count;
  if (offsets->count == 0 || offsets->data[0] != 0) return false;
  if (static_cast<uint64_t>(static_cast<uint32_t>(offsets->data[offsets->count - 1])) != k) return false;
  for (uint64_t i = 1; i < offsets->count; ++i)
    if (offsets->data[i] < offsets->data[i - 1]) return false;
  for (uint64_t i = 0; i < k; ++i)
    if (static_cast<uint32_t>(corners->data[i]) >= points) return false;
  return true;
}

// Optional channel: copied only at the wanted length; a failed copy drops it.
uint32_t Take_channel(const VectorArray* src, uint64_t want, VectorArray* dst) {
  if (!src || VectorArray_length(src) != want) return 0;
  return VectorArray_copy(src, dst) ? 1 : 0;
}

}  // namespace

void Primitives_from_arrays(Geometry* out, const VectorArray* points, const IntArray* face_offsets,
                            const IntArray* corner_points, const VectorArray* normals, const VectorArray* uvs,
                            const VectorArray* colors, const IntArray* hard_flags) {
  Geometry_init(out);
  if (!points || !face_offsets || !corner_points) return;
  const uint64_t p = VectorArray_length(points);
  if (!Faces_consistent(face_offsets, corner_points, p)) return;
  if (!VectorArray_copy(points, &out->positions) || !PodArray_copy(AsPod(face_offsets), AsPod(&out->face_offsets)) ||
      !PodArray_copy(AsPod(corner_points), AsPod(&out->corner_points))) {
    Prim_reset(out);
    return;
  }
  out->has_normals = Take_channel(normals, p, &out->normals);
  out->has_uvs = Take_channel(uvs, p, &out->uvs);
  out->has_colors = Take_channel(colors, p, &out->colors);
  if (hard_flags && hard_flags->count == corner_points->count && hard_flags->count > 0)
    if (!PodArray_copy(AsPod(hard_flags), AsPod(&out->corner_flags))) PodArray_free(AsPod(&out->corner_flags));
}

}  // namespace brim
