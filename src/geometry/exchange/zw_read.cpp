// Reading a ZwMesh descriptor into a Geometry.
#include <cstring>

#include "geometry/exchange/zw_exchange.h"

namespace brim {

namespace {

// Turns a flat descriptor, with one array per component, into a Geometry whose faces are running
// offsets into a corner list. ZwMesh_to_geometry validates the faces first, then copies positions,
// faces and the optional channels, stopping at the first failure. The later copies rely on that
// validation for their index ranges and 32-bit offsets. A channel's length, not a tag, tells
// whether it holds values per point or per corner.
bool All3(const float* a, const float* b, const float* c) { return a && b && c; }

// The face offsets are 32-bit, so no mesh holds more corners than this.
constexpr uint64_t kMaxCorners = UINT32_MAX;

// Checked once, here, because nothing downstream checks again: sizes are
// non-negative and add up, without overflow, to corner_count, and every
// corner names a real point.
bool Faces_valid(const ZwMesh* m) {
  uint64_t sum = 0;
  for (uint64_t f = 0; f < m->face_count; ++f) {
    const int32_t n = m->face_sizes[f];
    if (n < 0) return false;
    // The 64-bit sum cannot wrap: it is at most kMaxCorners before each step, and a step adds less
    // than 2^31. Sizes 3 and 4 pass only with a corner_count of 7.
    sum += static_cast<uint64_t>(n);
    if (sum > kMaxCorners) return false;
  }
  if (sum != m->corner_count) return false;
  for (uint64_t c = 0; c < m->corner_count; ++c) {
    const int32_t p = m->corner_indices[c];
    if (p < 0 || static_cast<uint64_t>(p) >= m->point_count) return false;
  }
  return true;
}

// Serves both typed readers, whose elements are 4 bytes wide. A null source passes only when n is
// zero, which succeeds with an empty array.
int Read_pod(PodArray* out, const void* src, uint64_t n) {
  if (!out || (!src && n)) return 0;
  PodArray_init(out);
  if (n == 0) return 1;
  if (!PodArray_resize(out, n)) {
    PodArray_free(out);
    return 0;
  }
  std::memcpy(out->data, src, n * 4);
  return 1;
}

bool Same_ints(const int32_t* a, const int32_t* b, uint64_t n) {
  return n == 0 || std::memcmp(a, b, n * sizeof(int32_t)) == 0;
}

int Read_faces(Geometry* out, const ZwMesh* m) {
  if (!PodArray_resize(AsPod(&out->face_offsets), m->face_count + 1)) return 0;
  uint32_t* off = reinterpret_cast<uint32_t*>(out->face_offsets.data);
  off[0] = 0;
  // Sizes 3 and 4 become offsets 0, 3, 7, so face f covers corners off[f] up to but not including
  // off[f + 1].
  for (uint64_t f = 0; f < m->face_count; ++f) off[f + 1] = off[f] + static_cast<uint32_t>(m->face_sizes[f]);
  return ZwMesh_read_ints(&out->corner_points, m->corner_indices, m->corner_count);
}

int Read_channels(Geometry* out, const ZwMesh* m) {
  // Point normals win when both kinds are supplied; either kind lands in out->normals.
  if (All3(m->normals_x, m->normals_y, m->normals_z)) {
    if (!VectorArray_read_zw_soa(&out->normals, m->normals_x, m->normals_y, m->normals_z, m->point_count)) return 0;
    out->has_normals = 1;
  } else if (All3(m->corner_normals_x, m->corner_normals_y, m->corner_normals_z) && m->corner_count > 0) {
    if (!VectorArray_read_zw_soa(&out->normals, m->corner_normals_x, m->corner_normals_y, m->corner_normals_z,
                                 m->corner_count))
      return 0;
    out->has_normals = 1;
  }
  if (All3(m->uv_u, m->uv_v, m->uv_w) && m->uv_count > 0 && !ZwMesh_read_uvs(out, m)) return 0;
  if (All3(m->colors_r, m->colors_g, m->colors_b)) {
    if (!VectorArray_read_zw_soa(&out->colors, m->colors_r, m->colors_g, m->colors_b, m->point_count)) return 0;
    out->has_colors = 1;
  }
  if (m->corner_flags && m->corner_count > 0) {
    // Read_pod initialises its target without freeing it, so any old storage has to go first.
    PodArray_free(AsPod(&out->corner_flags));
    if (!ZwMesh_read_ints(&out->corner_flags, m->corner_flags, m->corner_count)) return 0;
  }
  return 1;
}

}  // namespace

int ZwMesh_read_floats(FloatArray* out, const float* src, uint64_t n) { return Read_pod(AsPod(out), src, n); }

int ZwMesh_read_ints(IntArray* out, const int32_t* src, uint64_t n) { return Read_pod(AsPod(out), src, n); }

// A return of 1 does not promise uvs: a layout the Geometry cannot hold is skipped with has_uvs
// untouched, while 0 means bad input or a failed allocation.
int ZwMesh_read_uvs(Geometry* out, const ZwMesh* m) {
  if (!out || !m || !All3(m->uv_u, m->uv_v, m->uv_w)) return 0;
  const uint64_t nuv = m->uv_count;
  // Indices are checked before anything decides to skip the layout: a bad
  // index is bad input whatever the uv face sizes say.
  if (m->uv_indices) {
    for (uint64_t c = 0; c < m->corner_count; ++c) {
      const int32_t k = m->uv_indices[c];
      if (k < 0 || static_cast<uint64_t>(k) >= nuv) return 0;
    }
  }
  bool per_point;
  if (!m->uv_indices) {
    if (nuv != m->point_count) return 1;
    per_point = true;
  } else {
    if (m->uv_face_sizes && !Same_ints(m->uv_face_sizes, m->face_sizes, m->face_count)) return 1;
    // Uvs stay per point only if every corner uses one index for both its uv and its point.
    // Otherwise they are expanded, so 4 uvs shared by 6 corners become 6 entries.
    per_point = nuv == m->point_count && Same_ints(m->uv_indices, m->corner_indices, m->corner_count);
  }
  VectorArray_free(&out->uvs);
  if (per_point) {
    if (!VectorArray_read_zw_soa(&out->uvs, m->uv_u, m->uv_v, m->uv_w, nuv)) return 0;
  } else {
    if (!VectorArray_resize(&out->uvs, m->corner_count)) return 0;
    for (uint64_t c = 0; c < m->corner_count; ++c) {
      const int32_t k = m->uv_indices[c];
      out->uvs.x.data[c] = m->uv_u[k];
      out->uvs.y.data[c] = m->uv_v[k];
      out->uvs.z.data[c] = m->uv_w[k];
    }
  }
  out->has_uvs = 1;
  return 1;
}

int ZwMesh_to_geometry(Geometry* out, const ZwMesh* m) {
  if (!out) return 0;
  Geometry_init(out);
  if (!m) return 0;
  // An empty mesh succeeds before the pointers are looked at, so its arrays may be null.
  if (m->face_count == 0 || m->point_count == 0) return 1;
  if (!m->positions_x || !m->positions_y || !m->positions_z || !m->face_sizes || !m->corner_indices) return 0;
  const bool ok = Faces_valid(m) &&
                  VectorArray_read_zw_soa(&out->positions, m->positions_x, m->positions_y, m->positions_z,
                                          m->point_count) &&
                  Read_faces(out, m) && Read_channels(out, m);
  if (ok) return 1;
  Geometry_free(out);
  // GeometryHandle_from_zw frees the output again after a failure, so it must be left initialised.
  Geometry_init(out);
  return 0;
}

}  // namespace brim
