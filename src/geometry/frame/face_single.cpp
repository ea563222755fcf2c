// Measures of one face: Newell normal and area, centre and first-edge
// tangent.
#include <cmath>

#include "geometry/frame/meshops_frame.h"

namespace brim {

namespace {

// Corners of a face whose points are all in range; 0 otherwise.
uint32_t Checked_face(const Geometry* g, uint32_t face, uint32_t* start) {
  // The index test comes first because MeshOps_face_corners reads the offsets at face and face + 1
  // unchecked. This return leaves *start unwritten, so callers set theirs to 0 beforehand.
  if (!g || face >= Geometry_face_count(g)) return 0;
  const uint32_t n = MeshOps_face_corners(g, face, start);
  const uint64_t points = VectorArray_length(&g->positions);
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  for (uint32_t i = 0; i < n; ++i) {
    // One bad point rejects the whole face, so callers can index the positions without further
    // tests. Indices are read as unsigned: a stored -1 becomes 4294967295 and fails here too.
    if (cp[*start + i] >= points) return 0;
  }
  return n;
}

// Twice the face's vector area (Newell's sum over its edges); zero for a
// face with fewer than three corners or a point out of range.
Vec3 Newell_sum(const Geometry* g, uint32_t face) {
  uint32_t s = 0;
  const uint32_t n = Checked_face(g, face, &s);
  if (n < 3) return {0.0f, 0.0f, 0.0f};
  const VectorArray& p = g->positions;
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  float nx = 0.0f, ny = 0.0f, nz = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    // The last corner pairs with the first to close the loop: four corners give the edges 0-1,
    // 1-2, 2-3 and 3-0.
    const uint32_t a = cp[s + i], b = cp[s + (i + 1 == n ? 0 : i + 1)];
    const float xi = p.x.data[a], yi = p.y.data[a], zi = p.z.data[a];
    const float xj = p.x.data[b], yj = p.y.data[b], zj = p.z.data[b];
    // For the unit square (0,0,0), (1,0,0), (1,1,0), (0,1,0) only the third edge adds anything, (1
    // - 0) * (1 + 1) = 2 to nz. The sum is (0, 0, 2), twice the area of 1, and points to +Z for
    // this counter-clockwise order.
    nx += (yi - yj) * (zi + zj);
    ny += (zi - zj) * (xi + xj);
    nz += (xi - xj) * (yi + yj);
  }
  return {nx, ny, nz};
}

}  // namespace

Vec3 MeshOps_face_normal(const Geometry* g, uint32_t face) {
  const Vec3 v = Newell_sum(g, face);
  const float sq = v.x * v.x + v.y * v.y + v.z * v.z;
  // The negated test also sends a NaN sum to the zero vector. The limit is on the squared length,
  // so it cuts at a length of 1e-6, an area of 5e-7.
  if (!(sq >= 1e-12f)) return {0.0f, 0.0f, 0.0f};
  const float len = std::sqrt(sq);
  return {v.x / len, v.y / len, v.z / len};
}

namespace {

// The corner mean and normalised Newell normal of the n corners from s, all
// of whose points are in range.
[[gnu::always_inline]] inline void Normal_center(const float* X, const float* Y, const float* Z, const uint32_t* cp,
                                                 uint32_t s, uint32_t n, Vec3* normal, Vec3* center) {
  *normal = {0.0f, 0.0f, 0.0f};
  *center = {0.0f, 0.0f, 0.0f};
  // Both outputs are already zero, and going on would divide by a zero count.
  if (n == 0) return;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  float nx = 0.0f, ny = 0.0f, nz = 0.0f;
  // Both sums add their terms in the same order as MeshOps_face_center and Newell_sum. Reordering
  // them here alone could change the low bits and break the match with the single-measure
  // functions.
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t a = cp[s + i], b = cp[s + (i + 1 == n ? 0 : i + 1)];
    const float xi = X[a], yi = Y[a], zi = Z[a];
    const float xj = X[b], yj = Y[b], zj = Z[b];
    x += xi;
    y += yi;
    z += zi;
    nx += (yi - yj) * (zi + zj);
    ny += (zi - zj) * (xi + xj);
    nz += (xi - xj) * (yi + yj);
  }
  const float count = static_cast<float>(n);
  *center = {x / count, y / count, z / count};
  // One or two corners still have a mean, so the centre is kept and only the normal stays zero.
  if (n < 3) return;
  const float sq = nx * nx + ny * ny + nz * nz;
  if (!(sq >= 1e-12f)) return;
  const float len = std::sqrt(sq);
  *normal = {nx / len, ny / len, nz / len};
}

}  // namespace

void MeshOps_face_normal_center(const Geometry* g, uint32_t face, Vec3* normal, Vec3* center) {
  uint32_t s = 0;
  const uint32_t n = Checked_face(g, face, &s);
  const VectorArray& p = g->positions;
  Normal_center(p.x.data, p.y.data, p.z.data, reinterpret_cast<const uint32_t*>(g->corner_points.data), s, n, normal,
                center);
}

void MeshOps_face_normals_centers(const Geometry* g, uint64_t lo, uint64_t hi, Vec3* normals, Vec3* centers) {
  const uint64_t faces = g ? Geometry_face_count(g) : 0;
  // With 10 faces, lo = 8 and hi = 12, end is 10: faces 8 and 9 are measured into slots 0 and 1,
  // and the last loop zeroes slots 2 and 3.
  const uint64_t end = hi < faces ? hi : faces;
  uint64_t f = lo;
  if (f < end) {
    // The mesh-wide lookups of Checked_face, once for the range.
    const uint64_t points = VectorArray_length(&g->positions);
    const uint64_t corners = g->corner_points.count;
    const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
    const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
    const float *X = g->positions.x.data, *Y = g->positions.y.data, *Z = g->positions.z.data;
    for (; f < end; ++f) {
      const uint32_t a = off[f], b = off[f + 1];
      // The same test as in MeshOps_face_corners: decreasing offsets, or offsets past the corner
      // list, make the face empty.
      const uint32_t size = b > a && b <= corners ? b - a : 0;
      bool inside = true;
      // Checks every corner without leaving early; one bad point drops n to 0, which zeroes both
      // outputs for this face.
      for (uint32_t i = 0; i < size; ++i) inside &= cp[a + i] < points;
      const uint32_t n = inside ? size : 0;
      // Triangles and quads with their corner count known, so the loop
      // unrolls; the same operations in the same order.
      if (n == 4) Normal_center(X, Y, Z, cp, a, 4, &normals[f - lo], &centers[f - lo]);
      else if (n == 3) Normal_center(X, Y, Z, cp, a, 3, &normals[f - lo], &centers[f - lo]);
      else Normal_center(X, Y, Z, cp, a, n, &normals[f - lo], &centers[f - lo]);
    }
  }
  // Carries on from wherever f stopped. With a null mesh, or lo at or past the face count, that is
  // lo itself, so the whole range is zeroed.
  for (; f < hi; ++f) normals[f - lo] = centers[f - lo] = Vec3{0.0f, 0.0f, 0.0f};
}

float MeshOps_face_area(const Geometry* g, uint32_t face) {
  const Vec3 v = Newell_sum(g, face);
  // There is no small-length cutoff here, so a tiny face can report a non-zero area while its
  // normal is the zero vector.
  return 0.5f * std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

Vec3 MeshOps_face_center(const Geometry* g, uint32_t face) {
  uint32_t s = 0;
  const uint32_t n = Checked_face(g, face, &s);
  if (n == 0) return {0.0f, 0.0f, 0.0f};
  const VectorArray& p = g->positions;
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  float x = 0.0f, y = 0.0f, z = 0.0f;
  // This is the mean of the corners, not the area centroid; a point named by two corners counts
  // twice.
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t a = cp[s + i];
    x += p.x.data[a];
    y += p.y.data[a];
    z += p.z.data[a];
  }
  const float count = static_cast<float>(n);
  return {x / count, y / count, z / count};
}

Vec3 MeshOps_face_tangent(const Geometry* g, uint32_t face) {
  uint32_t s = 0;
  const uint32_t n = Checked_face(g, face, &s);
  if (n < 2) return {1.0f, 0.0f, 0.0f};
  const VectorArray& p = g->positions;
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  const Vec3 p0 = VectorArray_get(&p, cp[s]);
  // Corners that coincide with the first are passed over. If p1 equals p0 in a triangle, the
  // result is p2 - p0, which runs against the direction of the closing edge.
  for (uint32_t i = 1; i < n; ++i) {
    const Vec3 d = Vec3_sub(VectorArray_get(&p, cp[s + i]), p0);
    if (d.x * d.x + d.y * d.y + d.z * d.z > 1e-20f) return d;
  }
  return {1.0f, 0.0f, 0.0f};
}

}  // namespace brim
