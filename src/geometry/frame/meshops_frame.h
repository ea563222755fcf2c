// What every mesh operation shares: face spans, loop grains, the calling
// thread's scratch, the element measures (face centres, normals and areas,
// vertex-face and vertex-corner lists, tangents, domain sizes and centres,
// per-corner UVs), the checked gather, face masks and the component frames.
//
// Measures take the mesh read-only and return new records owned by the
// caller. The only writes to the mesh are the face-kind and corner-flag
// summaries (computed on first use; concurrent readers store equal values)
// and, for the edge domain, the cached edge topology (built outside and
// installed under the mesh's lock). Point and corner indices out of range
// are skipped or flagged as each routine states, never dereferenced.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "runtime/math/math.h"

namespace brim {

// ------------------------------------------------------------ faces and grains

// Loops below this many elements run inline on the calling thread.
inline constexpr uint64_t kMeshOpsSerialBelow = 4096;

// n / (8 x Parallel_thread_count()), rounded up to a multiple of 64 and
// clamped to [lo, hi].
uint64_t MeshOps_adaptive_grain(uint64_t n, uint64_t lo, uint64_t hi);

// Corner count of face f (f below the face count) and its first corner in
// *start. 0 when the offsets run backwards or past the corner list, so a
// caller reading corners [*start, *start + n) never leaves the list.
inline uint32_t MeshOps_face_corners(const Geometry* g, uint64_t f, uint32_t* start) {
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  const uint32_t a = off[f], b = off[f + 1];
  *start = a;
  return b > a && b <= g->corner_points.count ? b - a : 0;
}

// 3 when every face is a triangle and face f owns corners 3f..3f+2, 4 when
// every face is a quad laid out as 4f..4f+3 (offsets start at 0 and end at
// the corner count), else 0. Meshes with these layouts need no face
// offsets to find a corner's face.
uint32_t MeshOps_implicit_face_size(const Geometry* g);

// The mesh's cached edge topology when it is current (valid flag set and its
// point, face and corner counts equal the mesh's), else null.
const EdgeTopology* MeshOps_current_topology(const Geometry* g);

// ------------------------------------------------------------ thread scratch

// The calling thread's growable buffers, kept between calls and freed when
// the thread ends. A routine that returns pointers into them keeps them
// valid until the same thread runs another routine using the same buffer;
// bodies running on workers only read the issuing thread's scratch.
struct MeshOpsScratch {
  uint32_t* point_offsets;  // vertex-face offsets (point count + 1)
  uint64_t point_offsets_capacity;
  uint32_t* face_list;  // vertex-face lists
  uint64_t face_list_capacity;
  uint64_t* pairs;  // (point, face) pairs of the parallel vertex-face build
  uint64_t pairs_capacity;
  float* face_floats[6];  // face-sized floats; [0..2] hold face normals
  uint64_t face_floats_capacity;
};

MeshOpsScratch* MeshOps_thread_scratch();
// Makes the six face float arrays hold n entries each; 1, or 0 when they
// cannot grow (then they keep their old size and contents).
[[nodiscard]] int MeshOps_reserve_face_scratch(uint64_t n);

// ------------------------------------------------------------ face measures

// Fills every output that is given (face-count floats each): centre, unit
// normal, area. All-triangle meshes: centre (a + b + c) x 0.33333334,
// normal from (b - a) x (c - a); other meshes: corner average and Newell's
// sum. Normal and area are zero when |N|^2 is not above 1e-20; area is
// |N| / 2. A face without corners, or with a point index out of range, gets
// zeros everywhere. Nothing for null, a missing position component or no
// faces. Parallel (grain 512) from 4,096 faces.
void MeshOps_face_centers_normals_areas(const Geometry* g, float* cx, float* cy, float* cz, float* nx, float* ny,
                                        float* nz, float* area);
// Unit Newell normal of one face; zero for null, a face out of range, fewer
// than 3 corners, a point out of range, or |N|^2 below 1e-12.
Vec3 MeshOps_face_normal(const Geometry* g, uint32_t face);
// Average of the face's corner points; zero for null, a face out of range,
// no corners or a point out of range.
Vec3 MeshOps_face_center(const Geometry* g, uint32_t face);
// The first p_i - p_0 over the face's later corners with squared length
// above 1e-20, not normalised; (1, 0, 0) for a face out of range, fewer than
// two corners, coinciding points or a point out of range.
Vec3 MeshOps_face_tangent(const Geometry* g, uint32_t face);
// Unit face normals / face areas, one per face; empty without faces or on
// allocation failure.
VectorArray MeshOps_face_normals(const Geometry* g);
FloatArray MeshOps_face_areas(const Geometry* g);

// ------------------------------------------------------------ per point

// Faces around each point in the thread scratch: CSR offsets of n + 1
// entries and the face of every corner listed under its point, faces
// ascending (a face holding the point twice is listed twice). Corners whose
// point is at or beyond n are skipped. 1, or 0 when the scratch cannot grow
// (outputs null). The bucketed parallel build (65,536 corners and more,
// n in [4,096, 2^32 - 1]) gives the serial result.
[[nodiscard]] int MeshOps_vertex_faces(const Geometry* g, uint64_t n, const uint32_t** offsets, const uint32_t** faces);

// For each point p < point_count: the sum of the vectors of its faces in
// list order (faces at or beyond face_count skipped), divided by its length
// when the squared length and the length exceed 1e-20, else (0, 0, 0).
// Inline below 4,096 points, else grain 8,192.
void MeshOps_vertex_sum(const uint32_t* offsets, const uint32_t* faces, uint64_t point_count, const float* fx,
                        const float* fy, const float* fz, uint64_t face_count, float* ox, float* oy, float* oz);

// Unit tangent per point: the normalised sum of the unit first-edge vectors
// of its faces; (1, 0, 0) where that sum vanishes. Empty without points or
// on failure; all zero vectors when there are no faces.
VectorArray MeshOps_vertex_tangents(const Geometry* g);

// Corners of each point, ascending. Owns offsets and corners (engine heap);
// borrows the mesh's corner point indices.
struct VertexCorners {
  uint32_t* offsets;  // point count + 1
  uint32_t* corners;  // corner count
  const int32_t* corner_points;
  uint64_t point_count;
  uint64_t corner_count;
  uint32_t error;  // some corner named a point out of range (left out)
};

// Fills an uninitialised or cleared record. 1 with the lists (error may be
// set); 0 without points or corners, with more than 2^31 - 1 corners, or
// when memory runs out (record zeroed).
[[nodiscard]] int MeshOps_vertex_corners_build(const Geometry* g, VertexCorners* vc);
// Frees both arrays and zeroes the record; null is ignored.
void MeshOps_vertex_corners_clear(VertexCorners* vc);
// Clears a record allocated with Heap_alloc and frees it; null is ignored.
void MeshOps_vertex_corners_free(VertexCorners* vc);

// ------------------------------------------------------------ domains

// Domain codes: 0 faces, 1 edges, any other value points.
// Face count, edge count (the cached topology when current, else a private
// build; 0 when that fails) or point count; 0 for null.
uint64_t MeshOps_domain_size(const Geometry* g, uint32_t domain);
// Face centres, edge midpoints or a copy of the positions; empty for null
// or on failure.
VectorArray MeshOps_domain_centers(const Geometry* g, uint32_t domain);
// (p0 + p1) x 0.5 per edge of `edge_points` (two point indices per edge);
// a first endpoint out of range counts as the origin, a second one as the
// first endpoint.
VectorArray MeshOps_edge_midpoints(const Geometry* g, const uint32_t* edge_points, uint64_t edge_count);
// The edge's second (higher) point minus its first; (1, 0, 0) for a missing
// array or topology, an edge out of range or a point out of range.
Vec3 MeshOps_edge_vector(const VectorArray* points, const EdgeTopology* t, uint32_t edge);

// ------------------------------------------------------------ UVs

// One UV per corner: the corner-sized channel copied, a point-sized channel
// gathered per corner, else zeros. Empty without corners.
VectorArray MeshOps_corner_uvs(const Geometry* g);
// dst[c] = src[corner_points[c]] for c < corner_count; (0, 0, 0) for a point
// index at or beyond point_count. Inline below 4,096 corners, else grain
// 8,192.
void MeshOps_uv_gather_corners(float* du, float* dv, float* dw, const float* su, const float* sv, const float* sw,
                               const int32_t* corner_points, uint64_t corner_count, uint64_t point_count);
// Empties the UV channel and sets has_uvs.
void MeshOps_clear_uvs(Geometry* g);
// A UV channel of n entries (earlier contents kept when it already had
// them) with has_uvs set; 1, or 0 on allocation failure or null.
[[nodiscard]] int MeshOps_ensure_uvs(Geometry* g, uint64_t n);

// ------------------------------------------------------------ checked gather

// dst[i] = src[index[i]] for i < n: the u32 arrays when dst_u32 is given,
// else the three float components.
struct MeshOpsGather {
  const uint32_t* index;
  uint64_t source_count;
  const float* src_x;
  const float* src_y;
  const float* src_z;
  float* dst_x;
  float* dst_y;
  float* dst_z;
  const uint32_t* src_u32;
  uint32_t* dst_u32;
  uint32_t error;  // raised when an index is not below source_count
};

// Runs the gather (the error flag is cleared first). An index at or beyond
// the source count raises the flag and stops its chunk, so the destination
// is then incomplete. 1 when every index was in range, else 0. Inline when
// n < 4,096 or 12 n < 65,536, else adaptive grain [256, 8,192].
[[nodiscard]] int MeshOps_parallel_checked(MeshOpsGather* job, uint64_t n);

// ------------------------------------------------------------ selections

// Byte per face, 1 for the faces the selection names (indices read
// unsigned; those at or beyond face_count ignored). Engine heap, freed by
// the caller with Heap_free; null for a null selection or when memory runs
// out.
uint8_t* MeshOps_face_mask(uint64_t face_count, const IntArray* selection);

// -1, 0 or 1 by ascending unsigned order; qsort comparators.
int MeshOps_compare_u32(const void* a, const void* b);
int MeshOps_compare_u64(const void* a, const void* b);

// ------------------------------------------------------------ frames

// A frame is a Mat3 whose columns X, Y, Z are unit vectors: Y follows the
// normal, X the tangent. Normalising v below divides by its length when the
// squared length is not zero.
//
// Y = normal normalised ((0, 1, 0) below 1e-20); X = the tangent made
// orthogonal to Y, else Y x r with r = (0, 0, 1) when |Y.z| < 0.92 and
// (1, 0, 0) otherwise, else (1, 0, 0); Z = X x Y and X = Y x Z normalised.
Mat3 MeshOps_frame_from_normal_tangent(Vec3 tangent, Vec3 normal);
// The same with the tangent taken from the reference axis alone.
Mat3 MeshOps_frame_from_normal(Vec3 normal);
// Euler angles in degrees (x, y, z) with frame = Ry(y) Rx(x) Rz(z), the
// rotation of Mat4_euler. At gimbal lock (|cos x| <= 1e-6) z is 0.
Vec3 Mat3_to_euler_degrees(const Mat3& frame);

}  // namespace brim
