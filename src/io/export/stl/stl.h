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

// 1, or 0 with "ObjectsIO_write: empty geometry", "ObjectsIO_write: corner
// index out of range", "ObjectsIO_write_stl: no triangles", "... too many
// triangles", "... allocation failed" or the output's messages. options
// may be null.
[[nodiscard]] int ObjectsIO_write_stl(const Geometry* geometry, const char* path,
                                      const ObjectsIOWriteOptions* options);

// (Q - P) x (R - P), made unit when its squared length is above 1e-30.
void ObjectsIO_stl_facet_normal(const float p[3], const float q[3], const float r[3], float out[3]);

}  // namespace brim
