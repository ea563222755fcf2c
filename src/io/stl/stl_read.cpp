// The STL reader: the ASCII or binary choice, the two conversions, and the
// reader contract around them.
#include <fast_float/fast_float.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "geometry/io_error/io_error.h"
#include "io/import/import.h"
#include "io/stl/stl.h"
#include "runtime/fileio/fileio.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

constexpr uint64_t kAsciiProbeBytes = 256;
constexpr uint64_t kBinaryParallelFrom = 16384;
constexpr uint64_t kBinaryGrain = 4096;

bool Is_blank(char c) { return c == ' ' || c == '\t'; }
bool Is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "vertex" followed by a blank or the end of the text.
bool Starts_vertex(const char* p, const char* end) {
  return end - p >= 6 && std::memcmp(p, "vertex", 6) == 0 && (end - p == 6 || Is_blank(p[6]));
}

// To the byte after the next LF, then past further CR and LF bytes.
const char* Next_line(const char* p, const char* end) {
  const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
  p = lf ? static_cast<const char*>(lf) + 1 : end;
  while (p < end && (*p == '\r' || *p == '\n')) ++p;
  return p;
}

bool Parse_float(const char*& p, const char* end, float* out) {
  while (p < end && Is_blank(*p)) ++p;
  const auto r = fast_float::from_chars(p, end, *out, fast_float::chars_format::general);
  if (r.ec != std::errc()) return false;
  p = r.ptr;
  return true;
}

bool Contains(const char* data, uint64_t begin, uint64_t end, const char* word) {
  const uint64_t n = std::strlen(word);
  for (uint64_t i = begin; i + n <= end; ++i) {
    if (std::memcmp(data + i, word, n) == 0) return true;
  }
  return false;
}

uint32_t Read_u32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// 0 when the bytes cannot hold a binary STL of at most kGeometryIndexMax
// corners, else its triangle count.
uint64_t Binary_triangles(const char* data, uint64_t size) {
  if (size < kStlHeaderBytes) return 0;
  const uint64_t n = Read_u32(data + 80);
  if (n == 0 || (size - kStlHeaderBytes) / kStlRecordBytes < n) return 0;
  if (3 * n > kGeometryIndexMax) return 0;
  return n;
}

int Read_binary(const char* data, uint64_t n, float scale, Geometry* out) {
  if (!VectorArray_resize(&out->positions, 3 * n) || !PodArray_resize(AsPod(&out->corner_points), 3 * n) ||
      !PodArray_resize(AsPod(&out->face_offsets), n + 1)) {
    return 0;
  }
  const char* records = data + kStlHeaderBytes;
  float* xs = out->positions.x.data;
  float* ys = out->positions.y.data;
  float* zs = out->positions.z.data;
  int32_t* corners = out->corner_points.data;
  int32_t* offsets = out->face_offsets.data;
  const bool unit = scale == 1.0f;
  Parallel_for_from(kBinaryParallelFrom, 0, n, kBinaryGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t t = lo; t < hi; ++t) {
      float v[9];
      std::memcpy(v, records + t * kStlRecordBytes + 12, sizeof(v));
      for (uint64_t k = 0; k < 3; ++k) {
        const uint64_t i = 3 * t + k;
        if (unit) {
          xs[i] = v[3 * k];
          ys[i] = v[3 * k + 1];
          zs[i] = v[3 * k + 2];
        } else {
          xs[i] = v[3 * k] * scale;
          ys[i] = v[3 * k + 1] * scale;
          zs[i] = v[3 * k + 2] * scale;
        }
        corners[i] = static_cast<int32_t>(i);
      }
      offsets[t] = static_cast<int32_t>(3 * t);
    }
  });
  offsets[n] = static_cast<int32_t>(3 * n);
  return 1;
}

// A file that cannot be binary STL yet begins "solid" and holds only text
// in its first bytes is a text STL the facet probe missed (no facets at
// all, or a long solid name); its refusal names the text reading.
bool Text_solid(const char* data, uint64_t size) {
  if (size < 5 || std::memcmp(data, "solid", 5) != 0) return false;
  const uint64_t window = size < kAsciiProbeBytes ? size : kAsciiProbeBytes;
  for (uint64_t i = 0; i < window; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

}  // namespace

bool ObjectsIO_stl_looks_ascii(const char* data, uint64_t size) {
  if (size <= 4 || std::memcmp(data, "solid", 5) != 0) return false;
  const uint64_t window = size < kAsciiProbeBytes ? size : kAsciiProbeBytes;
  return Contains(data, 5, window, "facet") || Contains(data, 5, window, "vertex");
}

int ObjectsIO_read_stl_ascii(const char* text, uint64_t length, float scale, Geometry* out) {
  const char* const end = text + length;
  uint64_t lines = 0;
  for (const char* p = text; p < end;) {
    while (p < end && Is_space(*p)) ++p;
    if (p >= end) break;
    if (Starts_vertex(p, end)) ++lines;
    p = Next_line(p, end);
  }
  const uint64_t t = lines / 3;
  if (t == 0 || 3 * t > kGeometryIndexMax) return 0;
  if (!VectorArray_resize(&out->positions, 3 * t) || !PodArray_resize(AsPod(&out->corner_points), 3 * t) ||
      !PodArray_resize(AsPod(&out->face_offsets), t + 1)) {
    return 0;
  }
  float* xs = out->positions.x.data;
  float* ys = out->positions.y.data;
  float* zs = out->positions.z.data;
  uint64_t stored = 0;
  for (const char* p = text; p < end && stored < 3 * t;) {
    while (p < end && Is_space(*p)) ++p;
    if (p >= end) break;
    if (!Starts_vertex(p, end)) {
      p = Next_line(p, end);
      continue;
    }
    p += 6;
    float x, y, z;
    if (!Parse_float(p, end, &x) || !Parse_float(p, end, &y)) {
      p = Next_line(p, end);
      continue;
    }
    if (!Parse_float(p, end, &z)) z = 0.0f;
    xs[stored] = scale * x;
    ys[stored] = scale * y;
    zs[stored] = scale * z;
    out->corner_points.data[stored] = static_cast<int32_t>(stored);
    ++stored;
  }
  const uint64_t kept = stored / 3;
  for (uint64_t j = 0; j <= kept; ++j) out->face_offsets.data[j] = static_cast<int32_t>(3 * j);
  if (kept < t) {
    VectorArray_resize(&out->positions, 3 * kept);
    PodArray_truncate(AsPod(&out->corner_points), 3 * kept);
    PodArray_truncate(AsPod(&out->face_offsets), kept + 1);
  }
  return kept >= 1 ? 1 : 0;
}

int ObjectsIO_read_stl_ex(const char* path, const ObjectsIOReadOptions* options, Geometry* out) {
  const bool profile = ObjectsIO_profile_enabled() != 0;
  const double start = profile ? ObjectsIO_now_ms() : 0.0;
  if (!path || !out) {
    ObjectsIO_set_error("ObjectsIO_read_stl_ex: null pointer");
    return 0;
  }
  const float scale = options ? options->scale : 1.0f;
  // `out` comes in initialised, so its empty face list is freed first.
  Geometry_free(out);
  Geometry_init(out);
  BrimFileMap map;
  const bool opened = BrimFileIO_map_readonly(path, &map) != 0;
  if (!opened || !map.data || map.size == 0) {
    // An empty file maps without a reason from the file layer; either way
    // the path follows, since the file layer's text names no file.
    ObjectsIO_set_error("ObjectsIO_read_stl_ex: read failed: %s (%s)",
                        opened ? "the file is empty" : BrimFileIO_last_error(), path);
    BrimFileIO_unmap(&map);
    return 0;
  }
  const double mapped = profile ? ObjectsIO_now_ms() : 0.0;
  const char* message = nullptr;
  if (ObjectsIO_stl_looks_ascii(map.data, map.size) && ObjectsIO_read_stl_ascii(map.data, map.size, scale, out)) {
    // read as text
  } else if (ObjectsIO_stl_looks_ascii(map.data, map.size) &&
             !(map.size >= kStlHeaderBytes && Read_u32(map.data + 80) != 0 &&
               map.size == kStlHeaderBytes + kStlRecordBytes * uint64_t{Read_u32(map.data + 80)})) {
    // A binary header may begin with "solid" and name a facet: only a size
    // that fits the record count exactly sends a failed text read to the
    // binary reading.
    message = "ObjectsIO_read_stl_ex: invalid ASCII STL";
  } else {
    Geometry_free(out);
    Geometry_init(out);
    const uint64_t n = Binary_triangles(map.data, map.size);
    if (n == 0 && Text_solid(map.data, map.size)) {
      if (!ObjectsIO_read_stl_ascii(map.data, map.size, scale, out)) message = "ObjectsIO_read_stl_ex: invalid ASCII STL";
    } else if (n == 0 || !Read_binary(map.data, n, scale, out)) {
      message = "ObjectsIO_read_stl_ex: invalid binary STL";
    }
  }
  if (!message && (Geometry_corner_count(out) == 0 || out->face_offsets.count < 2)) {
    message = "ObjectsIO_read_stl_ex: no valid triangles in STL";
  }
  if (!message && profile) {
    const double now = ObjectsIO_now_ms();
    std::fprintf(stderr, "[stl_profile] path=%s convert=%.2fms total=%.2fms verts=%zu faces=%zu\n", path, now - mapped,
                 now - start, static_cast<size_t>(Geometry_point_count(out)),
                 static_cast<size_t>(Geometry_face_count(out)));
  }
  BrimFileIO_unmap(&map);
  if (message) {
    ObjectsIO_set_error("%s", message);
    Geometry_free(out);
    Geometry_init(out);
    return 0;
  }
  return 1;
}

}  // namespace brim
