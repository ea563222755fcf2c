// The flat mesh exchange with the scripting layer: its meshes live in
// buffers of its own (one float buffer per coordinate, normal, uv and colour
// component, integer buffers of face sizes and corner point indices), which
// a ZwMesh descriptor points to.
//
// Reading builds a Geometry from a descriptor; writing fills a descriptor's
// counts and flags and the buffers the caller supplied. A Geometry holds no
// alpha and holds uvs expanded per point or per corner, so a handle made
// from a descriptor keeps the caller's indexed uv layout and alpha beside
// its mesh, with a signature of the mesh; writing hands them back while the
// signature still matches.
//
// The caller owns the descriptor and every buffer; nothing here keeps a
// pointer into them. A buffer is assumed to hold the count that governs it
// (the descriptor carries no capacity). Everything runs on the caller's
// thread as plain copies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/handle/geometry_handle.h"
#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// Same layout as the exported ZwMesh (the export checks every offset).
// Reading: a channel is present when all its buffers are non-null; the has_
// fields are ignored. Writing: the counts and has_ fields are always
// written, buffers only where given.
struct ZwMesh {
  uint64_t point_count;
  uint64_t face_count;
  uint64_t corner_count;  // sum of the face sizes
  uint64_t uv_count;      // entries of each uv value buffer
  uint32_t has_point_normals;
  uint32_t has_uvs;
  uint32_t has_colors;
  uint32_t has_corner_flags;
  uint32_t has_corner_normals;
  float* positions_x;  // point_count each
  float* positions_y;
  float* positions_z;
  int32_t* face_sizes;      // face_count
  int32_t* corner_indices;  // corner_count
  float* normals_x;         // point_count each
  float* normals_y;
  float* normals_z;
  float* uv_u;  // uv_count each
  float* uv_v;
  float* uv_w;
  int32_t* uv_indices;     // corner_count
  int32_t* uv_face_sizes;  // face_count
  float* colors_r;         // point_count each
  float* colors_g;
  float* colors_b;
  float* alpha;                // point_count
  int32_t* corner_flags;       // corner_count
  float* corner_normals_x;     // corner_count each
  float* corner_normals_y;
  float* corner_normals_z;
};
static_assert(offsetof(ZwMesh, has_point_normals) == 32 && offsetof(ZwMesh, has_corner_normals) == 48);
static_assert(offsetof(ZwMesh, positions_x) == 56 && offsetof(ZwMesh, corner_normals_z) == 216);
static_assert(sizeof(ZwMesh) == 224);

// ------------------------------------------------------------ reading

// Initialises out empty and reads the descriptor into it. 1 on success (an
// empty mesh when the point or face count is 0: points without faces are
// dropped). 0 for a null out or descriptor, a missing position, face size or
// corner index buffer, a negative face size, face sizes whose sum differs
// from corner_count or exceeds 2^32 - 1, a corner index outside
// [0, point_count), a uv index outside [0, uv_count), or a failed
// allocation; out is then empty-initialised (and must still be freed).
[[nodiscard]] int ZwMesh_to_geometry(Geometry* out, const ZwMesh* m);
// The uv step of ZwMesh_to_geometry for a descriptor with uv values: per
// point when the uvs are unindexed with uv_count = point_count or indexed
// exactly like the corners, per corner otherwise; uvs that do not fit (no
// index and another count, or uv face sizes other than the face sizes) are
// ignored and the result is 1. 0 for a uv index out of range or a failed
// allocation.
[[nodiscard]] int ZwMesh_read_uvs(Geometry* out, const ZwMesh* m);
// The target, which must hold no storage, becomes a copy of n values. A null
// source is accepted only with n = 0; 0 for a null target or on failure.
[[nodiscard]] int ZwMesh_read_floats(FloatArray* out, const float* src, uint64_t n);
[[nodiscard]] int ZwMesh_read_ints(IntArray* out, const int32_t* src, uint64_t n);

// ------------------------------------------------------------ writing

// Writes counts and flags, then (when positions_x is given) positions, face
// sizes, corner indices and the normal, uv, colour and corner-flag buffers
// that are given. 0 for null arguments, positions_x without positions_y,
// positions_z, face_sizes or corner_indices, more normals than the count
// they are delivered by, colours that are neither per point nor per corner,
// or a corner beyond the points while colours are scattered. Alpha is not
// written here.
[[nodiscard]] int ZwMesh_from_geometry(const Geometry* g, ZwMesh* m);

// Copy the corner point indices / the face offsets (face count + 1 entries)
// into out (capacity in ints). 0 for a null mesh or buffer, or a capacity
// below the count; 1 with nothing written when there is nothing to write.
[[nodiscard]] int Geometry_write_corner_indices(const Geometry* g, int32_t* out, uint64_t capacity);
[[nodiscard]] int Geometry_write_face_offsets(const Geometry* g, int32_t* out, uint64_t capacity);

// ------------------------------------------------------------ handles

// mix(mix(mix(H(face offsets), H(corner points)), point count), U) with
// mix(a, b) = Hash_fold(a ^ kHashK2, b ^ kHashK1) and U the uv hash when has_uvs is
// set, else 0. Positions beyond their count, normals, colours, flags and
// attributes do not enter it. 0 for null.
uint64_t GeometryHandle_zw_signature(const GeometryHandle* h);

// A new handle read from the descriptor, holding the caller's uv layout
// (when uv indices, uv face sizes and uv values are all given) and alpha
// (when given) beside the signature of its mesh. Null for the failures of
// ZwMesh_to_geometry or any allocation failure; nothing leaks.
GeometryHandle* GeometryHandle_from_zw(const ZwMesh* m);

// Writes the handle into the descriptor (two calls: positions_x null for the
// counts and flags, then with buffers sized from them). While the signature
// matches, the cached uv layout and alpha replace the expanded uvs and the
// default alpha of 1.0. 0 for null or when ZwMesh_from_geometry fails.
[[nodiscard]] int GeometryHandle_to_zw(const GeometryHandle* h, ZwMesh* m);

}  // namespace brim
