// Adding single points and faces to a Geometry.
#include <cstdint>

#include "geometry/edit/geometry_edit.h"

namespace brim {

namespace {

constexpr Vec3 kDefaultNormal = {0.0f, 1.0f, 0.0f};
constexpr Vec3 kDefaultUv = {0.0f, 0.0f, 0.0f};
constexpr Vec3 kDefaultColor = {1.0f, 1.0f, 1.0f};

void Drop_channel(VectorArray* channel, uint32_t* flag) {
  VectorArray_free(channel);
  *flag = 0;
}

// Grows a flagged channel by n defaults; a channel that cannot grow is
// dropped so it never falls out of step with its elements.
void Extend_channel(VectorArray* channel, uint32_t* flag, uint64_t n, Vec3 value) {
  if (!VectorArray_resize_fill(channel, VectorArray_length(channel) + n, value)) Drop_channel(channel, flag);
}

}  // namespace

uint32_t Geometry_add_point(Geometry* g, Vec3 p) {
  if (!g) return 0;
  const uint32_t index = static_cast<uint32_t>(Geometry_point_count(g));
  if (!VectorArray_push(&g->positions, p)) return index;
  if (g->has_normals) Extend_channel(&g->normals, &g->has_normals, 1, kDefaultNormal);
  if (g->has_uvs) Extend_channel(&g->uvs, &g->has_uvs, 1, kDefaultUv);
  if (g->has_colors) Extend_channel(&g->colors, &g->has_colors, 1, kDefaultColor);
  Geometry_invalidate(g);
  return index;
}

int Geometry_add_face(Geometry* g, const int32_t* indices, uint64_t n) {
  if (!g || !indices || n < 3) return 0;
  // A corner outside the points would make every reader of the mesh guess;
  // such a face is refused whole.
  const uint64_t points = Geometry_point_count(g);
  for (uint64_t i = 0; i < n; ++i) {
    if (indices[i] < 0 || static_cast<uint64_t>(indices[i]) >= points) return 0;
  }
  const uint64_t k = Geometry_corner_count(g);
  if (k + n > UINT32_MAX) return 0;
  const bool leading_offset = g->face_offsets.count == 0;
  // Channels count as per corner only while they match the corners before
  // this face.
  const bool normals = g->has_normals && VectorArray_length(&g->normals) == k;
  const bool uvs = g->has_uvs && VectorArray_length(&g->uvs) == k;
  const bool colors = g->has_colors && VectorArray_length(&g->colors) == k;
  const bool flags = k > 0 && g->corner_flags.count == k;
  // Every array's room first, so that memory running short leaves the mesh
  // as it was rather than a face without its channels.
  if (!PodArray_reserve_more(AsPod(&g->corner_points), n) ||
      !PodArray_reserve_more(AsPod(&g->face_offsets), leading_offset ? 2 : 1) ||
      (normals && !VectorArray_reserve_more(&g->normals, n)) || (uvs && !VectorArray_reserve_more(&g->uvs, n)) ||
      (colors && !VectorArray_reserve_more(&g->colors, n)) ||
      (flags && !PodArray_reserve_more(AsPod(&g->corner_flags), n))) {
    return 0;
  }

  if (leading_offset) IntArray_push(&g->face_offsets, 0);
  for (uint64_t i = 0; i < n; ++i) IntArray_push(&g->corner_points, indices[i]);
  IntArray_push(&g->face_offsets, static_cast<int32_t>(static_cast<uint32_t>(k + n)));

  if (normals) Extend_channel(&g->normals, &g->has_normals, n, kDefaultNormal);
  if (uvs) Extend_channel(&g->uvs, &g->has_uvs, n, kDefaultUv);
  if (colors) Extend_channel(&g->colors, &g->has_colors, n, kDefaultColor);
  if (flags && !IntArray_resize_fill(&g->corner_flags, k + n, 0)) Geometry_clear_corner_flags(g);
  Geometry_invalidate(g);
  return 1;
}

int Geometry_add_triangle(Geometry* g, int32_t a, int32_t b, int32_t c) {
  const int32_t list[3] = {a, b, c};
  return Geometry_add_face(g, list, 3);
}

int Geometry_add_quad(Geometry* g, int32_t a, int32_t b, int32_t c, int32_t d) {
  const int32_t list[4] = {a, b, c, d};
  return Geometry_add_face(g, list, 4);
}

}  // namespace brim
