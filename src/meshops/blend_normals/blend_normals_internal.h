// The stages of a blend pass, shared by its files and its tests: contacts
// (closest spot of the other surface per point), the region graph over the
// points that have one, the walk from the crossing line, and the small
// maths of interpolation and rotation.
#pragma once

#include <cmath>
#include <cstdint>

#include "geometry/frame/meshops_frame.h"
#include "meshops/blend_normals/blend_normals.h"

namespace brim {

// Loops switch to the pool from this many items, in chunks of kBlendGrain.
inline constexpr uint64_t kBlendParallelFrom = 1024;
inline constexpr uint64_t kBlendGrain = 4096;

// ------------------------------------------------------------ contacts

// One entry per point of the mesh being blended, zero-filled; a point
// without a contact has found 0 and nothing else set.
struct BlendContacts {
  uint64_t count;
  float* distance;         // to the contact spot
  float* signed_distance;  // (point - spot) . face normal, the face normal turned like the target
  float* tx;               // the other surface's normal at the spot
  float* ty;
  float* tz;
  uint32_t* source;  // 1 for the other mesh; in shell mode the other shell + 1
  uint8_t* found;
};
[[nodiscard]] int BlendContacts_alloc(BlendContacts* c, uint64_t n);
void BlendContacts_free(BlendContacts* c);

// Stored normals when they are per point, else computed point normals,
// into *out (initialised; replaced). 0 when neither gives one per point.
[[nodiscard]] int BlendNormals_base_normals(const Geometry* g, VectorArray* out);

// Normal and spot at barycentric weights b of the triangle (i0, i1, i2) of
// `points` with corner normals m0..m2. The interpolated normal is unit (or
// zero when nearly cancelled); the face normal is unit, zero for a sliver,
// the interpolated normal for a triangle without area, and turned to agree
// with the interpolated one. 0 when the normals cancel.
[[nodiscard]] int BlendNormals_interpolate(const VectorArray* points, const uint32_t tri[3], const Vec3 m[3],
                                           const float b[3], Vec3* spot, Vec3* normal, Vec3* face);

// Closest spot within d on b for every point of a. Returns 1 even when no
// point has a contact; 0 only if b has no usable point normals. Builds b's triangle cache.
[[nodiscard]] int BlendNormals_contacts_other(Geometry* a, Geometry* b, float d, BlendContacts* out);
// Closest spot within d on the other shells of a, with `normals` a's unit
// point normals. 1 also when nothing is found (one shell included); 0 when
// memory runs out.
[[nodiscard]] int BlendNormals_contacts_shells(Geometry* a, const VectorArray* normals, float d, BlendContacts* out);

// Makes every vector unit; ones with |v|^2 <= 1e-20 become +Y.
void BlendNormals_normalize_all(VectorArray* v);
inline Vec3 BlendNormals_unit_or_up(Vec3 v) {
  const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
  if (!(l2 > 1e-20f)) return Vec3{0.0f, 1.0f, 0.0f};
  const float inv = 1.0f / std::sqrt(l2);
  return Vec3{v.x * inv, v.y * inv, v.z * inv};
}

// ------------------------------------------------------------ region and walk

// The points with a contact as a graph. Ring items are region ids, or
// 0xFFFFFFFF for a neighbour outside the region; lengths are the 3-D edge
// lengths (0 for those).
struct BlendRegion {
  uint64_t count;
  uint32_t* region_to_point;  // count
  uint32_t* point_to_region;  // point count; 0xFFFFFFFF outside
  uint32_t* ring_offsets;     // count + 1
  uint32_t* ring_items;
  float* ring_lengths;
  VertexCorners* corners;  // from the ring build when it made them, else null
};
inline constexpr uint32_t kBlendNone = 0xFFFFFFFFu;

// 0 when no point has a contact or memory runs out (nothing held then).
[[nodiscard]] int BlendNormals_region(Geometry* a, const BlendContacts* contacts, BlendRegion* out);
void BlendRegion_free(BlendRegion* r);

// Where walks start: the contact distance at local minima closer than d/2,
// or the interpolated distance to a sign change of the signed distance along
// an edge to a neighbour of the same source (0 for a point on the other
// surface); +infinity elsewhere.
float BlendNormals_walk_seed(const BlendRegion* r, const BlendContacts* c, float d, float half_d, uint64_t id);

// Shortest edge-path distance from the seeds, kept below 3d (longer paths
// leave the seed). Small regions (under 65,536 points) and runs with
// BRIM_BLEND_NORMALS_SERIAL_WALK set walk serially; larger ones by blocks. 0 when the
// serial walk's heap cannot be had.
[[nodiscard]] int BlendNormals_walk(const BlendRegion* r, const BlendContacts* c, float d, float* walk);
// 1 when BlendNormals_walk takes the serial path for this region.
int BlendNormals_walk_is_serial(const BlendRegion* r);
// Dijkstra over the region from the values already in walk, limited to
// `limit`. 0 when its heap cannot be had.
[[nodiscard]] int BlendNormals_walk_serial(const BlendRegion* r, float limit, float* walk);
// The block-parallel walk from freshly computed seeds. *serial_finish (may
// be null) tells whether it handed over to the serial Dijkstra (too many
// edges cross blocks, or memory ran short).
[[nodiscard]] int BlendNormals_walk_blocks(const BlendRegion* r, const BlendContacts* c, float d, float* walk,
                                           int* serial_finish);

// ------------------------------------------------------------ rotation

// Rotates a toward b by the fraction t along the great circle (both unit);
// opposite vectors turn about an axis perpendicular to a.
Vec3 BlendNormals_slerp(Vec3 a, Vec3 b, float t);

}  // namespace brim
