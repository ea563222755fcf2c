// Point transforms: one affine map (per-axis scale, then an Euler
// rotation, then a translation, about the mesh's origin) applied to every
// point or to a set of distinct points; per-point normals follow the
// rotation and the inverse scale. Faces, topology and attributes stay as
// they are; the derived caches are dropped once points moved.
//
// The list forms turn point, edge or face selections into distinct point
// indices with a per-thread collector, so a point shared by several listed
// elements moves once.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "runtime/math/math.h"

namespace brim {

// Which parts of a transform are present.
inline constexpr uint32_t kXformTranslate = 1;
inline constexpr uint32_t kXformRotate = 2;
inline constexpr uint32_t kXformScale = 4;

// What every worker of one transform reads.
struct XformParams {
  float* x;  // positions
  float* y;
  float* z;
  float* nx;  // per-point normals, or null when they stay
  float* ny;
  float* nz;
  const uint32_t* list;  // point per item, or null for item = point
  float m[9];            // R diag(s), by rows
  float n[9];            // R diag(1 / s) (0 for |s| <= 1e-20), by rows
  float t[3];
  float s[3];
  uint32_t flags;
  uint32_t normals;  // 1 when nx..nz are set
  uint32_t gather;   // 1 when list is set
};

// The flags of a transform; absent parts (null) count as not present. A
// NaN component counts as present.
uint32_t MeshOps_xform_flags(const float* translation, const float* rotation, const float* scale);
// Fills p for g; rotation in radians (Mat4_euler). Normals are carried
// when rotation or scale is present and g has one normal per point.
void MeshOps_xform_setup(XformParams* p, Geometry* g, const float* translation, const float* rotation,
                         const float* scale, const uint32_t* list, uint32_t flags);
// Loop body over items [lo, hi).
void MeshOps_xform_body(const XformParams& p, uint32_t worker, uint64_t lo, uint64_t hi);
// Transforms the listed points (every point when list is null; count is
// the list length or the point count). The list must hold each point at
// most once. Nothing happens for null g, count 0 or no part present;
// otherwise the caches are dropped afterwards.
void MeshOps_xform_points(Geometry* g, const float* translation, const float* rotation, const float* scale,
                          const uint32_t* list, uint64_t count);

// ---- the per-thread collector of distinct point indices

// Starts a collection on the calling thread for points below point_count,
// expecting about `expected` of them: a generation stamp per point when
// that is under an eighth of the points, else a cleared bitset. 0 when
// memory runs out.
[[nodiscard]] int MeshOps_unique_begin(uint64_t point_count, uint64_t expected);
// Adds index once (ignored when not below point_count or already in);
// *length follows the list. 0 when the list cannot grow.
[[nodiscard]] int MeshOps_unique_add(uint32_t index, uint64_t point_count, uint64_t* length);
// The collected list; valid until this thread's next MeshOps_unique_begin.
const uint32_t* MeshOps_unique_list();

// 1 when the list can be used as a point list as it is: non-empty, every
// index below point_count, and strictly ascending or (up to 64 entries)
// free of repeats.
int MeshOps_indices_valid(const uint32_t* list, uint64_t count, uint64_t point_count);

// ---- selections to points (rotation in radians; absent vectors may be null)

// Every point without a list, else the listed points once each.
void MeshOps_xform(Geometry* g, const float* translation, const float* rotation, const float* scale,
                   const IntArray* list);
// The endpoints of the listed topology edges.
void MeshOps_xform_edges(Geometry* g, const float* translation, const float* rotation, const float* scale,
                         const IntArray* edges);
// The corner points of the listed faces.
void MeshOps_xform_faces(Geometry* g, const float* translation, const float* rotation, const float* scale,
                         const IntArray* faces);

}  // namespace brim
