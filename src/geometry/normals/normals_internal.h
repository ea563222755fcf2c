// Helpers shared by the normal routines.
#pragma once

#include <cstdint>

#include "geometry/normals/normals.h"

namespace brim {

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

// The listed faces' normals added in list order and normalised; +Y when
// the sum is too short (|s|^2 <= 1e-20).
Vec3 Normals_group_normal(const FaceNormals& n, const uint32_t* faces, uint32_t count);

}  // namespace brim

namespace brim {

// MeshOps_store_point_normals with the face normals and point-face lists
// given by the caller.
[[nodiscard]] bool Normals_store_point_normals(Geometry* g, uint64_t points, const float* fx, const float* fy,
                                               const float* fz, uint64_t faces, const uint32_t* offsets,
                                               const uint32_t* list);

// Marks as hard every two-face edge whose face normals meet at a dot below
// cos_limit, by flagging its corners (flags must already be one per
// corner). Uses the topology's edge-face lists when the cached topology is
// current and complete; otherwise works point by point from vertex-face
// lists and hands those back in *offsets / *list (null on the first
// route). False when memory runs out.
[[nodiscard]] bool Normals_flag_hard_by_angle(Geometry* g, float cos_limit, const float* fx, const float* fy,
                                              const float* fz, const uint32_t** offsets, const uint32_t** list);

}  // namespace brim
