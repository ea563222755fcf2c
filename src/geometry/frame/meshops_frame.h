// The common ground of the mesh operations: reading a face's corners,
// grain choices, per-thread scratch, per-face and per-point measures, the
// point-to-face and point-to-corner lists, domains, a checked gather and
// face masks.
//
// Results are fresh records for the caller. The mesh is treated as const,
// except that first use may fill its face-kind and corner-flag summaries
// (idempotent, so racing readers agree) and install its edge topology (under
// the topology lock). Bad point or corner indices are never followed; each
// routine says whether it skips them or reports them.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "runtime/math/math.h"

namespace brim {

// ------------------------------------------------------------ faces and grains

// Loops shorter than this stay on the calling thread.
inline constexpr uint64_t kMeshOpsSerialBelow = 4096;

// A grain that gives each participant about eight chunks of n, in
// multiples of 64, kept within [lo, hi].
uint64_t MeshOps_adaptive_grain(uint64_t n, uint64_t lo, uint64_t hi);

// Face f's corner count, its first corner in *start (f must be a valid
// face). Broken offsets (decreasing, or past the corner list) read as an
// empty face, so walking the returned range is always safe.
inline uint32_t MeshOps_face_corners(const Geometry* g, uint64_t f, uint32_t* start) {
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  const uint32_t a = off[f], b = off[f + 1];
  *start = a;
  return b > a && b <= g->corner_points.count ? b - a : 0;
}

// k (3 or 4) when the mesh is all k-gons packed back to back, so corner c
// belongs to face c / k and offsets need not be read; 0 for any other
// layout.
uint32_t MeshOps_implicit_face_size(const Geometry* g);

// The cached topology if it is flagged valid and sized for this mesh;
// null otherwise (nothing is built).
const EdgeTopology* MeshOps_current_topology(const Geometry* g);

// ------------------------------------------------------------ thread scratch

// Buffers owned by one thread, grown on demand and released at thread
// exit. Pointers handed out from here last until that thread next reuses
// the buffer. Pool workers never write another thread's scratch; they may
// read the issuer's while it waits for them.
struct MeshOpsScratch {
  uint32_t* point_offsets;  // vertex-face offsets (point count + 1)
  uint64_t point_offsets_capacity;
  uint32_t* face_list;  // vertex-face lists
  uint64_t face_list_capacity;
  uint64_t* pairs;  // (point, face) pairs of the parallel vertex-face build
  uint64_t pairs_capacity;
  // Six float arrays of face_floats_capacity entries carved from one block
  // (face_floats[0] owns it); [0..2] hold face normals. All null while the
  // capacity is 0.
  float* face_floats[6];
  uint64_t face_floats_capacity;
};

MeshOpsScratch* MeshOps_thread_scratch();
// Room for n floats in each of the six face arrays. The block only grows,
// to exactly n, and its contents do not survive growing. 0 when it cannot
// grow (n > 0); the old block is then kept.
[[nodiscard]] int MeshOps_face_normal_scratch(uint64_t n);

// ------------------------------------------------------------ face measures

// Per-face centre, unit normal and area into whichever outputs are non-null
// (one float per face each). Packed triangle meshes take the cross product
// of the two edges from the first corner and centre = sum x 0.33333334;
// everything else the corner mean and the Newell normal. Area = |N| / 2,
// and normal and area are zero once |N|^2 <= 1e-20. Faces that are empty or
// name a missing point come out all zero. Does nothing for null, no faces
// or a position array without storage.
void MeshOps_face_centers_normals_areas(const Geometry* g, float* cx, float* cy, float* cz, float* nx, float* ny,
                                        float* nz, float* area);
// One face's Newell normal, normalised. Zero vector when the face or one
// of its points does not exist, it has under 3 corners, or |N|^2 < 1e-12.
Vec3 MeshOps_face_normal(const Geometry* g, uint32_t face);
// MeshOps_face_normal and MeshOps_face_center of one face from one check
// of its corners, the same values bit for bit.
void MeshOps_face_normal_center(const Geometry* g, uint32_t face, Vec3* normal, Vec3* center);
// MeshOps_face_normal_center of the faces [lo, hi) into normals[f - lo] and
// centers[f - lo], the mesh checked once for the range; faces past the
// face count come out zero.
void MeshOps_face_normals_centers(const Geometry* g, uint64_t lo, uint64_t hi, Vec3* normals, Vec3* centers);
// Half the length of one face's Newell vector; 0 when the face or one of
// its points does not exist or it has under 3 corners.
float MeshOps_face_area(const Geometry* g, uint32_t face);
// Mean of one face's points; zero vector when the face, its corners or
// one of its points is missing.
Vec3 MeshOps_face_center(const Geometry* g, uint32_t face);
// The first non-degenerate p_i - p_0 (|v|^2 > 1e-20) going round the face,
// left unnormalised; +X when there is none or the face is invalid.
Vec3 MeshOps_face_tangent(const Geometry* g, uint32_t face);
// One unit normal / one area per face as new arrays; empty for a mesh
// without faces or when allocation fails.
VectorArray MeshOps_face_normals(const Geometry* g);
FloatArray MeshOps_face_areas(const Geometry* g);

// ------------------------------------------------------------ per point

// Point-to-face lists for points 0 .. n - 1, in the calling thread's
// scratch: offsets (n + 1) and, per point, the face of each of its corners
// in face order, so a face touching a point twice appears twice. Corners
// on points >= n are ignored. The parallel build for big meshes produces
// exactly the serial lists. 0 (both outputs null) if scratch cannot grow.
[[nodiscard]] int MeshOps_vertex_faces(const Geometry* g, uint64_t n, const uint32_t** offsets, const uint32_t** faces);

// What the point accumulation reads and writes: per-face vectors, the
// point-face lists and three outputs of point_count floats.
struct VertexNormalsContext {
  uint64_t point_count;
  const float* fx;
  const float* fy;
  const float* fz;
  uint64_t face_count;
  const uint32_t* offsets;  // point_count + 1
  const uint32_t* faces;
  float* ox;
  float* oy;
  float* oz;
};
// Loop body for points [lo, hi) (clipped to point_count): the face vectors
// of each point's list added in list order, faces >= face_count skipped,
// then scaled by 1 / |s|, or zero when |s|^2 <= 1e-20. Runs of eight valid
// faces are added as ((f0 + f4) + (f2 + f6)) + ((f1 + f5) + (f3 + f7)),
// which fixes the result's bits.
void MeshOps_vertex_normals_body(const VertexNormalsContext& c, uint32_t worker, uint64_t lo, uint64_t hi);
// The body over every point: inline below kMeshOpsSerialBelow points, else
// on the pool in chunks of 8,192.
void MeshOps_vertex_normals_run(const VertexNormalsContext& c);

// A tangent per point: average direction of the first edge of every face
// using it, normalised, +X where those cancel. Zeros for every point when
// there are no faces; empty without points or on failure.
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

// Builds the lists into vc (its old contents are not freed). Corners on
// missing points are left out and set `error`, but the build still
// returns 1. Returns 0 with vc zeroed for a mesh without points or
// corners, more than 2^31 - 1 corners, or no memory.
[[nodiscard]] int MeshOps_vertex_corners_build(const Geometry* g, VertexCorners* vc);
// Releases the lists and zeroes vc; null is fine.
void MeshOps_vertex_corners_clear(VertexCorners* vc);
// MeshOps_vertex_corners_clear, then Heap_free of vc itself; null is fine.
void MeshOps_vertex_corners_free(VertexCorners* vc);

// ------------------------------------------------------------ domains

// Domains by code: 0 faces, 1 edges, anything else points.
// Element count of a domain; edges come from the cached topology when it
// is current, else from a throwaway build (0 if that fails). 0 for null.
uint64_t MeshOps_domain_size(const Geometry* g, uint32_t domain);
// A representative position per element: face centre, edge midpoint or
// the point itself. Empty for null or on failure.
VectorArray MeshOps_domain_centers(const Geometry* g, uint32_t domain);
// Midpoint of each point pair in edge_points. A missing first point reads
// as the origin; a missing second point as the first one.
VectorArray MeshOps_edge_midpoints(const Geometry* g, const uint32_t* edge_points, uint64_t edge_count);
// Vector from the edge's lower point to its higher one; +X whenever the
// edge, one of its points or the inputs are missing.
Vec3 MeshOps_edge_vector(const VectorArray* points, const EdgeTopology* t, uint32_t edge);

// ------------------------------------------------------------ checked gather

// A gather through an index list: one u32 array when dst_u32 is set,
// otherwise three float arrays.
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
  uint32_t error;  // set by the gather when some index is too large
};

// Gathers n entries, clearing `error` first. A bad index sets `error` and
// abandons the rest of its chunk, so on 0 the destination is partly
// written; 1 means every index was good.
[[nodiscard]] int MeshOps_parallel_checked(MeshOpsGather* job, uint64_t n);

// ------------------------------------------------------------ selections

// A byte per face, 1 where the selection lists the face (entries taken as
// unsigned; too large ones are dropped). The caller Heap_free()s it. Null
// for a null selection or no memory.
uint8_t* MeshOps_face_mask(uint64_t face_count, const IntArray* selection);

// qsort comparators for unsigned ascending order.
int MeshOps_compare_u32(const void* a, const void* b);
int MeshOps_compare_u64(const void* a, const void* b);

}  // namespace brim
