// Helpers shared by the normal routines.
#pragma once

#include <cstdint>

#include "geometry/normals/normals.h"

namespace brim {

// The stride of the corners whose normals decide the orientation: all of
// them for small meshes, about 4,096 evenly spaced ones otherwise.
inline uint64_t Normals_orient_step(uint64_t corners) { return corners <= 4096 ? 1 : corners >> 12; }

// Point-to-face lists: borrowed from the cached topology when it is current
// and covers all points, otherwise built in the thread scratch.
[[nodiscard]] bool Normals_point_faces(const Geometry* g, uint64_t points, const uint32_t** offsets,
                                       const uint32_t** faces);

// Unit face normals; x, y and z share one engine-heap block.
struct FaceNormals {
  float* x;
  float* y;
  float* z;
  uint64_t count;
};
[[nodiscard]] bool FaceNormals_compute(const Geometry* g, FaceNormals* out);
void FaceNormals_free(FaceNormals* n);

// Point normals into the channel from face normals and point-face lists
// the caller already has; the channel is recreated when its length is off
// (off meanwhile) and on after success. False only when it cannot be had.
[[nodiscard]] bool Normals_store_point_normals(Geometry* g, uint64_t points, const float* fx, const float* fy,
                                               const float* fz, uint64_t faces, const uint32_t* offsets,
                                               const uint32_t* list);

// Marks as hard every two-face edge whose face normals meet at a dot below
// cos_limit, by flagging its corners (flags must already be one per
// corner; every entry is rewritten). Uses the topology's edge-face lists
// when the cached topology is current and complete; otherwise works point
// by point from vertex-face lists. Either way hands back the point-face
// lists of the route taken in *offsets / *list. False when memory runs out.
[[nodiscard]] bool Normals_flag_hard_by_angle(Geometry* g, float cos_limit, const float* fx, const float* fy,
                                              const float* fz, const uint32_t** offsets, const uint32_t** list);

}  // namespace brim
