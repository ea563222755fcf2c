// Helpers shared by the normal routines.
#pragma once

#include <cstdint>

#include "geometry/normals/normals.h"

namespace brim {

// The faces around each point: the current topology's point-face lists when
// they cover every point, else MeshOps_vertex_faces (thread scratch).
[[nodiscard]] bool Normals_point_faces(const Geometry* g, uint64_t points, const uint32_t** offsets, const uint32_t** faces);

// Unit face normals in one engine-heap block of 3 x count floats.
struct FaceNormals {
  float* x;
  float* y;
  float* z;
  uint64_t count;
};
[[nodiscard]] bool FaceNormals_compute(const Geometry* g, FaceNormals* out);
void FaceNormals_free(FaceNormals* n);

// Normalised sum of the listed faces' normals, (0, 1, 0) when its squared
// length is not above 1e-20. Faces are summed in list order.
Vec3 Normals_group_normal(const FaceNormals& n, const uint32_t* faces, uint32_t count);

}  // namespace brim

namespace brim {

// Fills the point-sized normal channel from unit face normals over the given
// point-face lists (has_normals clear while re-created, set on success).
[[nodiscard]] bool Normals_store_point_normals(Geometry* g, uint64_t points, const float* fx, const float* fy, const float* fz,
                                 uint64_t faces, const uint32_t* offsets, const uint32_t* list);

// Flags the corners of the edges whose two faces' unit normals have a dot
// product below cos_limit (the flag array must be corner-sized): through
// the topology's edge-face lists when it is current and complete, else per
// point over the vertex-face lists (which are then left in `offsets` and
// `list`, else those are null). False on allocation failure.
[[nodiscard]] bool Normals_flag_hard_by_angle(Geometry* g, float cos_limit, const float* fx, const float* fy, const float* fz,
                                const uint32_t** offsets, const uint32_t** list);

}  // namespace brim
