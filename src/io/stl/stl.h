// STL reader, ASCII and binary, into a soup of independent triangles: every
// triangle gets three points of its own, in file order; facet normals,
// solid names and attribute words are dropped. Its entry point,
// ObjectsIO_read_stl_ex, is declared with the other readers in
// io/import/import.h and keeps their contract; it reads only the options'
// scale and never polls `cancel`.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"

namespace brim {

// Binary layout: 80 header bytes, a little-endian u32 count N, then N
// records of 50 bytes (normal, three vertices of three f32, u16 attribute).
inline constexpr uint64_t kStlHeaderBytes = 84;
inline constexpr uint64_t kStlRecordBytes = 50;

// The ASCII form: every line whose first word is "vertex" gives a point,
// three in a row make a triangle, an unfinished last triangle is dropped.
// Fills `out` (re-initialising nothing: it must be empty) and returns 1 when
// at least one triangle was read; 0 leaves arrays the caller frees.
[[nodiscard]] int ObjectsIO_read_stl_ascii(const char* text, uint64_t length, float scale, Geometry* out);

// Whether the bytes start like ASCII STL: "solid", then "facet" or
// "vertex" whole inside the first 256 bytes. A file that fails this probe
// and cannot be binary STL either, but begins "solid" with only text in
// those bytes, is read as text too, so its refusal (an empty solid, say)
// names the text reading.
bool ObjectsIO_stl_looks_ascii(const char* data, uint64_t size);

}  // namespace brim
