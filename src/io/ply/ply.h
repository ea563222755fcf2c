// PLY: the reader of polygon files (ASCII, binary little- and big-endian,
// version 1.0) and the record encoders of the binary writer.
//
// The reader checks the header strictly, checks that the data is long
// enough before touching it, scans every element once in file order to find
// the records, then converts the vertex and face records in parallel. Files
// without faces are refused (point clouds are not meshes here); faces keep
// their size. Normals, colours and texture coordinates come from the vertex
// element or, where it lacks them, from the face element (per corner).
// Its entry point, ObjectsIO_read_ply_ex, is declared with the other
// readers in io/import/import.h and keeps their contract; it polls the
// options' `cancel` and the thread's cancel flag.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "io/import/import.h"
#include "runtime/fileio/fileio.h"
#include "runtime/math/math.h"

namespace brim {

inline constexpr uint32_t kPlyMaxElements = 4096;
inline constexpr uint32_t kPlyMaxProperties = 4096;

// Value types: 1 int8, 2 uint8, 3 int16, 4 uint16, 5 int32, 6 uint32,
// 7 float32, 8 float64; 0 unknown.
uint32_t ObjectsIO_ply_type_code(const char* name, uint64_t length);
inline uint32_t ObjectsIO_ply_type_size(uint32_t type) {
  constexpr uint32_t kSizes[9] = {0, 1, 1, 2, 2, 4, 4, 4, 8};
  return type < 9 ? kSizes[type] : 0;
}
// Geometry codes of property names: 1-3 x y z, 4-6 normals, 7-9 colours,
// 10-11 texture u v (vertex only), 12 vertex indices, 13 texcoord (face
// only); 0 for anything else and for every property of other elements.
uint32_t ObjectsIO_ply_geometry_code(bool vertex_element, bool face_element, const char* name, uint64_t length);

struct PlyProperty {
  uint32_t type;
  uint32_t count_type;  // 0 for a scalar property
  uint32_t code;
};

struct PlyElement {
  const char* name;  // into the mapped header
  uint64_t name_length;
  uint64_t count;
  uint64_t stride;  // binary elements without lists, else 0
  const char* first;
  PlyProperty* properties;  // engine heap
  uint32_t property_count;
  uint32_t mask;               // bit c for each geometry code c present
  const char** starts;         // record starts of the vertex and face elements when not fixed-stride
  uint32_t* corner_offsets;    // face element: count + 1 running corner totals
};

// One read; released by PlyReadState_free.
struct PlyReadState {
  BrimFileMap map;
  PlyElement* elements;  // engine heap
  uint32_t element_count;
  const char* data_end;
  uint32_t encoding;  // 0 ASCII, 1 binary little-endian, 2 binary big-endian
  const ObjectsIOReadOptions* options;
  Geometry mesh;
};

void PlyReadState_free(PlyReadState* state);

// The reader proper over a state made by ObjectsIO_read_ply_ex.
[[nodiscard]] int ObjectsIO_read_ply(PlyReadState* state, const char* path, Geometry* out);

// One value at the cursor (advanced past it) as a double; false when its
// bytes are missing, its text is not a number of the type, or it is not
// finite.
bool ObjectsIO_ply_read_value(const char** cursor, const char* end, uint32_t type, uint32_t encoding, double* out);

// ------------------------------------------------------------ encoders

// One mesh as the record encoders read it: position planes, optional
// normal, texture and colour planes (null: absent, every plane holding
// `points` entries), face offsets (faces + 1, first 0) and corner indices.
// A Geometry and an export scene mesh both fill it.
struct PlyMeshView {
  uint64_t points;
  const float *x, *y, *z;
  const float *nx, *ny, *nz;
  const float *u, *v;
  const float *r, *g, *b;
  uint64_t faces;
  const uint32_t* offsets;
  const uint32_t* indices;
};

// The view of a Geometry's per-point data: a channel shorter than the point
// count, or one whose has-flag is off (normals, colours), is absent.
PlyMeshView PlyMeshView_of_geometry(const Geometry* geometry);

// A vertex job: points [first, end) of one mesh. The flags say which
// properties the file declares.
struct PlyVertexJob {
  uint64_t first;
  uint64_t end;
  const PlyMeshView* mesh;
  uint8_t transform;
  float matrix[16];  // column-major; applied without division by w
  uint8_t normals;
  Mat3 normal_matrix;
  uint8_t uvs;
  uint8_t colors;
};

// A face job: faces [first, end) of one mesh, indices raised by
// index_offset (the points written for the meshes before it).
struct PlyFaceJob {
  uint64_t first;
  uint64_t end;
  const PlyMeshView* mesh;
  uint32_t index_offset;
};

// Bytes one vertex record takes under the job's flags: 12, plus 12 for
// normals, 8 for texture coordinates, 3 for colours.
uint64_t PlyWriter_vertex_record_bytes(const PlyVertexJob& job);

// Little-endian vertex records: x y z, then nx ny nz, s t, red green blue
// as the flags say. An absent channel gives (0, 1, 0) normals (turned like
// real ones), 0 texture components, white. Returns the bytes written.
uint64_t PlyWriter_vertex_rows(const PlyVertexJob& job, uint8_t* out);

// Little-endian face records: the corner count (u32), then each corner's
// point index plus the offset (u32). Returns the bytes written.
uint64_t PlyWriter_face_rows(const PlyFaceJob& job, uint8_t* out);

}  // namespace brim
