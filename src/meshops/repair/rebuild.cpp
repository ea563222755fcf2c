// The mesh a repair stage installs after it rewrote the face list: same
// points, new faces, and the channels, flags and attributes that follow
// them through the face and corner maps.
#include <algorithm>

#include "geometry/rebuild/rebuild.h"
#include "meshops/repair/repair_internal.h"

namespace brim::repair {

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

int Build_from_faces(Geometry* g, const FaceRebuild& faces, bool keep_points,
                     const std::vector<int32_t>* kept_points) {
  const uint64_t np = Geometry_point_count(g);
  if (!keep_points || np == 0) {
    // Nothing of the old mesh survives: a fresh record takes its place.
    Geometry fresh;
    Geometry_init(&fresh);
    if (!PodArray_from_buffer(AsPod(&fresh.face_offsets), faces.offsets.data(), faces.offsets.size()) ||
        (!faces.corners.empty() &&
         !PodArray_from_buffer(AsPod(&fresh.corner_points), faces.corners.data(), faces.corners.size()))) {
      Geometry_free(&fresh);
      return 0;
    }
    Geometry_invalidate(&fresh);
    Geometry_move(g, &fresh);
    Geometry_free(&fresh);
    return 1;
  }
  // The points stay in order, so their values keep their places (or follow
  // the kept list); faces and corners follow their maps.
  Rebuild b;
  b.point.rule = RebuildRule::kCopy;
  b.other_rule = RebuildRule::kKeep;
  b.strict_lengths = 1;
  b.edge_rule = RebuildRule::kZero;
  if (!g->has_normals) b.normals.rule = RebuildChannelRule::kDrop;
  if (!g->has_uvs) b.uvs.rule = RebuildChannelRule::kDrop;
  if (!g->has_colors) b.colors.rule = RebuildChannelRule::kDrop;
  const uint64_t nf = faces.face_map.size(), nc = faces.corner_map.size();
  b.face.rule = b.corner.rule = RebuildRule::kCopy;  // sized below, not by the begin
  const uint64_t new_points = kept_points ? kept_points->size() : np;
  if (!Rebuild_begin(&b, g, new_points, nf, nc)) return 0;
  Rebuild_lend_source(&b.face, reinterpret_cast<const int32_t*>(faces.face_map.data()), nf);
  Rebuild_lend_source(&b.corner, reinterpret_cast<const int32_t*>(faces.corner_map.data()), nc);
  if (kept_points) {
    Rebuild_lend_source(&b.point, kept_points->data(), new_points);
    if (!Rebuild_carry_vectors(&b.point, &g->positions, new_points, &b.positions)) return 0;
  } else if (!VectorArray_copy(&g->positions, &b.positions)) {
    return 0;
  }
  std::copy(faces.offsets.begin(), faces.offsets.end(), b.face_offsets.data);
  std::copy(faces.corners.begin(), faces.corners.end(), b.corner_points.data);
  return Rebuild_commit(&b, g);
}

}  // namespace brim::repair
