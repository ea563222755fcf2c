// Binary STL straight from a Geometry: an 80-byte header, the triangle
// count and 50-byte records with a computed facet normal, built in one
// buffer filled in parallel and written in one pass.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "io/export/options/options.h"

namespace brim {

// The header's text; the other 45 header bytes are zero.
inline constexpr char kObjectsIOStlHeader[] = "BrimFoundation ObjectsIO binary STL";
inline constexpr uint64_t kObjectsIOStlHeaderBytes = 80;
inline constexpr uint64_t kObjectsIOStlRecordBytes = 50;
// The count field is 32 bits wide.
inline constexpr uint64_t kObjectsIOStlMaxTriangles = 4294967295ull;

// 1, or 0 with "ObjectsIO_write: empty geometry", "ObjectsIO_write: corner
// index out of range", "ObjectsIO_write_stl: no triangles", "... too many
// triangles", "... allocation failed" or the output's messages. options
// may be null.
[[nodiscard]] int ObjectsIO_write_stl(const Geometry* geometry, const char* path,
                                      const ObjectsIOWriteOptions* options);

// An engine-heap buffer for `triangles` records (at most
// kObjectsIOStlMaxTriangles) with the header and the count already written;
// `*bytes` is its whole size. Null with "ObjectsIO_write_stl: allocation
// failed" when it cannot be had.
char* ObjectsIO_stl_buffer_open(uint64_t triangles, uint64_t* bytes);
// Writes a filled buffer from ObjectsIO_stl_buffer_open to `path` in one
// pass and frees it: 1, or 0 with the output's message.
int ObjectsIO_stl_buffer_save(char* buffer, uint64_t bytes, const char* path);

// (Q - P) x (R - P), made unit when its squared length is above 1e-30.
void ObjectsIO_stl_facet_normal(const float p[3], const float q[3], const float r[3], float out[3]);

}  // namespace brim
