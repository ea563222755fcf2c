// Moving meshes to and from the scripting layer, which keeps them in flat
// buffers of its own (a float array per component of positions, normals,
// uvs and colours; int arrays for face sizes and corner points) described
// by a ZwMesh.
//
// Reading makes a Geometry out of a ZwMesh; writing fills in the counts and
// flags, and whichever buffers the caller provides. Two things do not
// survive the trip through a Geometry: alpha, and the caller's indexed uv
// layout (a Geometry stores uvs per point or per corner). A handle read
// from a ZwMesh therefore keeps both on the side, with a signature of the
// mesh, and gives them back on writing while the signature still matches.
//
// The caller owns the ZwMesh and its buffers; nothing is retained. Buffers
// are trusted to be as long as their governing count says (there is no
// capacity field). No threads, just copies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/handle/geometry_handle.h"
#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// Bit-identical to the exported ZwMesh; the asserts below pin the offsets.
// When reading, a channel counts as present if every one of its buffers is
// non-null, whatever its has_ flag says. When writing, counts and has_
// flags are always filled, buffers only if non-null.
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

// Builds *out (initialised here) from m. A ZwMesh with no points or no faces
// reads as an empty mesh, points included. Fails (0, *out initialised and
// empty but still to be freed) for null arguments; missing positions, face
// sizes or corner indices; a negative face size; face sizes not adding up
// to corner_count, or to more than 32 bits hold; a corner index that is
// not a point; a uv index past uv_count; or no memory.
[[nodiscard]] int ZwMesh_to_geometry(Geometry* out, const ZwMesh* m);
// The uv part of ZwMesh_to_geometry. Uvs become per point when they can
// be (no indices and uv_count == point_count, or indices identical to the
// corner indices), otherwise per corner. Uvs whose shape does not match
// the mesh (unindexed with another count, or different uv face sizes) are
// skipped, which still counts as success. 0 for a uv index past the
// values, or no memory.
[[nodiscard]] int ZwMesh_read_uvs(Geometry* out, const ZwMesh* m);
// Fills an empty array with n values from src (src may be null only when
// n is 0). 0 for a null target or no memory.
[[nodiscard]] int ZwMesh_read_floats(FloatArray* out, const float* src, uint64_t n);
[[nodiscard]] int ZwMesh_read_ints(IntArray* out, const int32_t* src, uint64_t n);

// ------------------------------------------------------------ writing

// Fills counts and flags. If positions_x is set, also positions, face
// sizes, corner indices, and any normal, uv, colour or corner-flag buffers
// provided. Fails for null input; positions_x given but another position
// buffer, face_sizes or corner_indices missing; a normal channel longer
// than its target layout; colours sized for neither points nor corners; or
// per-corner colours naming a missing point. Alpha is the handle's job.
[[nodiscard]] int ZwMesh_from_geometry(const Geometry* g, ZwMesh* m);

// Copy the mesh's corner points, or its face offsets (one more than the
// faces), into out, which holds `capacity` ints. 0 for null input or too
// small a buffer; an empty source is a successful no-op.
[[nodiscard]] int Geometry_write_corner_indices(const Geometry* g, int32_t* out, uint64_t capacity);
[[nodiscard]] int Geometry_write_face_offsets(const Geometry* g, int32_t* out, uint64_t capacity);

// ------------------------------------------------------------ handles

// Fingerprint that says whether the side data still fits the mesh: the
// face offset hash, corner point hash, point count and uv hash (0 without
// uvs), folded left to right with Hash_fold(a ^ kHashK2, b ^ kHashK1).
// Point positions, normals, colours, flags and attributes do not affect
// it. 0 for null.
uint64_t GeometryHandle_zw_signature(const GeometryHandle* h);

// Reads m into a new handle and keeps the caller's uv layout (if indices,
// uv face sizes and values are all there) and alpha (if there) with the
// mesh signature. Null when ZwMesh_to_geometry fails or memory runs out,
// with nothing leaked.
GeometryHandle* GeometryHandle_from_zw(const ZwMesh* m);

// Writes a handle out; callers call twice, first without buffers to learn
// the counts, then with buffers of those sizes. If the signature still
// matches, the kept uv layout and alpha are written instead of the mesh's
// expanded uvs and an alpha of 1. 0 for null or a ZwMesh_from_geometry
// failure.
[[nodiscard]] int GeometryHandle_to_zw(const GeometryHandle* h, ZwMesh* m);

}  // namespace brim
