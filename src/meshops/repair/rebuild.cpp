// The mesh a repair stage installs after it rewrote the face list: same
// points, new faces, and the channels, flags and attributes that follow
// them through the face and corner maps.
#include <algorithm>

#include "meshops/repair/repair_internal.h"

namespace brim::repair {

namespace {

bool Copy_vectors(const VectorArray& src, VectorArray* dst) {
  if (!VectorArray_resize(dst, src.count)) return false;
  std::copy_n(src.x.data, src.count, dst->x.data);
  std::copy_n(src.y.data, src.count, dst->y.data);
  std::copy_n(src.z.data, src.count, dst->z.data);
  return true;
}

bool Gather_vectors(const VectorArray& src, const std::vector<uint32_t>& map, VectorArray* dst) {
  if (!VectorArray_resize(dst, map.size())) return false;
  for (size_t j = 0; j < map.size(); ++j) {
    const uint32_t c = map[j];
    dst->x.data[j] = src.x.data[c];
    dst->y.data[j] = src.y.data[c];
    dst->z.data[j] = src.z.data[c];
  }
  return true;
}

// One optional channel: copied when per point, gathered when per corner,
// dropped otherwise. A point-length channel wins when both counts agree.
bool Carry_channel(const VectorArray& src, uint32_t has, uint64_t points, uint64_t corners,
                   const std::vector<uint32_t>& corner_map, VectorArray* dst, uint32_t* dst_has) {
  *dst_has = 0;
  if (!has) return true;
  const uint64_t n = VectorArray_length(&src);
  if (n == points) {
    if (!Copy_vectors(src, dst)) return false;
  } else if (n == corners && corners > 0) {
    if (!Gather_vectors(src, corner_map, dst)) return false;
  } else {
    return true;
  }
  *dst_has = 1;
  return true;
}

}  // namespace

bool Has_named_attributes(const Geometry* g) {
  for (uint64_t i = 0; i < g->attributes.count; ++i)
    if (g->attributes.entries[i].name_hash != 0) return true;
  return false;
}

bool Has_repeated_point(const int32_t* points, uint32_t count) {
  if (count <= 16) {
    for (uint32_t i = 1; i < count; ++i)
      for (uint32_t j = 0; j < i; ++j)
        if (points[i] == points[j]) return true;
    return false;
  }
  std::vector<int32_t> sorted(points, points + count);
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

int Build_from_faces(const Geometry* old_g, const FaceRebuild& faces, bool keep_points, Geometry* out) {
  const uint64_t np = Geometry_point_count(old_g), nc = Geometry_corner_count(old_g);
  if (!PodArray_from_buffer(AsPod(&out->face_offsets), faces.offsets.data(), faces.offsets.size())) return 0;
  if (!faces.corners.empty() &&
      !PodArray_from_buffer(AsPod(&out->corner_points), faces.corners.data(), faces.corners.size()))
    return 0;
  if (!keep_points || np == 0) {
    Geometry_invalidate(out);
    return 1;
  }
  if (!Copy_vectors(old_g->positions, &out->positions)) return 0;
  if (!Carry_channel(old_g->normals, old_g->has_normals, np, nc, faces.corner_map, &out->normals, &out->has_normals) ||
      !Carry_channel(old_g->uvs, old_g->has_uvs, np, nc, faces.corner_map, &out->uvs, &out->has_uvs) ||
      !Carry_channel(old_g->colors, old_g->has_colors, np, nc, faces.corner_map, &out->colors, &out->has_colors))
    return 0;
  if (nc > 0 && old_g->corner_flags.count == nc) {
    if (!PodArray_resize(AsPod(&out->corner_flags), faces.corner_map.size())) return 0;
    for (size_t j = 0; j < faces.corner_map.size(); ++j)
      out->corner_flags.data[j] = old_g->corner_flags.data[faces.corner_map[j]];
  }
  if (old_g->attributes.count &&
      !Repair_carry_attributes(old_g, out, faces.face_map.data(), faces.corner_map.data()))
    return 0;
  Geometry_invalidate(out);
  return 1;
}

}  // namespace brim::repair
