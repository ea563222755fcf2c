// Writing a Geometry into a ZwMesh descriptor, and the single-channel copies.
#include <cstring>

#include "geometry/exchange/zw_exchange.h"

namespace brim {

namespace {

// Writes a Geometry out to caller-owned arrays in two calls to ZwMesh_from_geometry. With
// positions_x null, the first call reports only counts and flags, from which the caller sizes its
// buffers; the second fills whichever optional arrays are present. Counts are recomputed on both
// calls, and the copies that follow take their lengths and their choice of point or corner channel
// from them. The two Geometry_write functions copy a single index array with a capacity check
// instead.
bool All3(const float* a, const float* b, const float* c) { return a && b && c; }

// Only x is consulted, and a null array counts as empty whatever its count says.
uint64_t Len(const VectorArray* v) { return v->x.data ? v->x.count : 0; }
uint64_t Len(const IntArray* a) { return a->data ? a->count : 0; }

// A channel is per corner when it holds one value per corner, unless the
// corners are the points themselves in order (then both readings agree).
bool Channel_per_corner(const Geometry* g, uint32_t flag, const VectorArray* v, uint64_t points, uint64_t corners) {
  if (!flag || Len(v) != corners) return false;
  // Equal counts make the length ambiguous. A lone quad with corners 0, 1, 2, 3 is read as per
  // point; with corners 0, 2, 1, 3 it is per corner.
  if (corners != points) return true;
  const int32_t* cp = g->corner_points.data;
  for (uint64_t i = 0; i < corners; ++i)
    if (cp[i] != static_cast<int32_t>(i)) return true;
  return false;
}

bool Normals_per_corner(const Geometry* g, uint64_t points, uint64_t corners) {
  return Channel_per_corner(g, g->has_normals, &g->normals, points, corners);
}

void Write_counts(const Geometry* g, ZwMesh* m) {
  const uint64_t points = Geometry_point_count(g);
  const uint64_t corners = Len(&g->corner_points);
  const uint64_t offsets = Len(&g->face_offsets);
  m->point_count = points;
  // There is one more offset than there are faces: offsets 0, 3, 7 describe 2 faces.
  m->face_count = offsets ? offsets - 1 : 0;
  m->corner_count = corners;
  m->uv_count = g->has_uvs ? Len(&g->uvs) : 0;
  m->has_point_normals = g->has_normals ? 1 : 0;
  m->has_uvs = g->has_uvs ? 1 : 0;
  m->has_colors = g->has_colors ? 1 : 0;
  m->has_corner_flags = corners > 0 && Len(&g->corner_flags) == corners ? 1 : 0;
  m->has_corner_normals = 0;
  // Geometry has a single normals array, so at most one of the two normal flags may be set; the
  // later copies use them to pick the destination.
  if (Normals_per_corner(g, points, corners)) {
    m->has_point_normals = 0;
    m->has_corner_normals = 1;
  }
}

int Write_uvs(const Geometry* g, const ZwMesh* m) {
  // Absent uv arrays are not an error. GeometryHandle_to_zw depends on this when it nulls them to
  // write its kept layout instead.
  if (!All3(m->uv_u, m->uv_v, m->uv_w) || !g->has_uvs) return 1;
  if (!VectorArray_write_zw_soa(&g->uvs, m->uv_u, m->uv_v, m->uv_w, m->uv_count)) return 0;
  if (m->uv_indices && m->corner_count > 0) {
    // When the uv count differs from the corner count, the uvs are taken as per point, and each
    // corner's point index doubles as its uv index.
    if (m->uv_count != m->corner_count)
      std::memcpy(m->uv_indices, g->corner_points.data, m->corner_count * sizeof(int32_t));
    else
      IntArray_write_indices(m->uv_indices, m->corner_count, 0);
  }
  // This copies from the output's own face_sizes, so the faces must be written before the uvs.
  if (m->uv_face_sizes && m->face_count > 0)
    std::memcpy(m->uv_face_sizes, m->face_sizes, m->face_count * sizeof(int32_t));
  return 1;
}

int Write_colors(const Geometry* g, const ZwMesh* m) {
  if (!All3(m->colors_r, m->colors_g, m->colors_b) || !g->has_colors) return 1;
  const uint64_t n = Len(&g->colors);
  if (!Channel_per_corner(g, g->has_colors, &g->colors, m->point_count, m->corner_count)) {
    // Colours that are not per corner must match the points exactly, or the whole write fails.
    if (n != m->point_count) return 0;
    return VectorArray_write_zw_soa(&g->colors, m->colors_r, m->colors_g, m->colors_b, m->point_count);
  }
  // Per-corner colours go out per point; where a point's corners disagree,
// the last corner wins.
  const int32_t* cp = g->corner_points.data;
  // With corner points 0, 1, 2, 2, 1, 3, point 2 ends with the colour of corner 3. A point no
  // corner uses keeps what the buffer already held.
  for (uint64_t c = 0; c < n; ++c) {
    const int32_t p = cp[c];
    if (p < 0 || static_cast<uint64_t>(p) >= m->point_count) return 0;
    m->colors_r[p] = g->colors.x.data[c];
    m->colors_g[p] = g->colors.y.data[c];
    m->colors_b[p] = g->colors.z.data[c];
  }
  return 1;
}

// Capacity is in elements, not bytes. A short buffer is refused before anything is written, and a
// null one fails even for an empty array.
int Write_ints(const IntArray* a, int32_t* out, uint64_t capacity) {
  if (!out) return 0;
  const uint64_t n = Len(a);
  if (capacity < n) return 0;
  if (n) std::memcpy(out, a->data, n * sizeof(int32_t));
  return 1;
}

}  // namespace

int ZwMesh_from_geometry(const Geometry* g, ZwMesh* m) {
  if (!g || !m) return 0;
  Write_counts(g, m);
  if (!m->positions_x) return 1;
  // Once positions_x is given, these arrays are mandatory, even for a mesh without faces.
  if (!m->positions_y || !m->positions_z || !m->face_sizes || !m->corner_indices) return 0;

  if (!VectorArray_write_zw_soa(&g->positions, m->positions_x, m->positions_y, m->positions_z, m->point_count))
    return 0;
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  for (uint64_t f = 0; f < m->face_count; ++f) m->face_sizes[f] = static_cast<int32_t>(off[f + 1] - off[f]);
  if (m->corner_count) std::memcpy(m->corner_indices, g->corner_points.data, m->corner_count * sizeof(int32_t));

  if (All3(m->normals_x, m->normals_y, m->normals_z) && m->has_point_normals &&
      !VectorArray_write_zw_soa(&g->normals, m->normals_x, m->normals_y, m->normals_z, m->point_count))
    return 0;
  if (All3(m->corner_normals_x, m->corner_normals_y, m->corner_normals_z) && m->has_corner_normals &&
      !VectorArray_write_zw_soa(&g->normals, m->corner_normals_x, m->corner_normals_y, m->corner_normals_z,
                                m->corner_count))
    return 0;
  if (!Write_uvs(g, m) || !Write_colors(g, m)) return 0;
  if (m->corner_flags && m->has_corner_flags)
    std::memcpy(m->corner_flags, g->corner_flags.data, m->corner_count * sizeof(int32_t));
  return 1;
}

int Geometry_write_corner_indices(const Geometry* g, int32_t* out, uint64_t capacity) {
  return g ? Write_ints(&g->corner_points, out, capacity) : 0;
}

int Geometry_write_face_offsets(const Geometry* g, int32_t* out, uint64_t capacity) {
  return g ? Write_ints(&g->face_offsets, out, capacity) : 0;
}

}  // namespace brim
