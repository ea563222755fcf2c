// Whether a mesh is exactly its axis-aligned bounding box: every face lies
// on one side of the bounds and the faces of each side add up to its area.
#include <cmath>

#include "instancing/partition_domain/partition_domain.h"

namespace brim {

// Finds the one side that all corners of a face lie on, and the face's area. Sides are numbered 2
// * axis for the minimum and 2 * axis + 1 for the maximum, so 3 is maximum y. side and area are
// written only on success.
int Geometry_face_bounds_side(const Geometry* g, uint64_t first, uint64_t end, Bounds b, float tolerance,
                              int32_t* side, double* area) {
  if (end < first + 3 || end > g->corner_points.count) return 0;
  const uint64_t points = VectorArray_length(&g->positions);
  const float planes[6] = {b.min.x, b.max.x, b.min.y, b.max.y, b.min.z, b.max.z};
  bool on[6] = {true, true, true, true, true, true};
  double nx = 0, ny = 0, nz = 0;
  for (uint64_t c = first; c < end; ++c) {
    const int32_t v = g->corner_points.data[c];
    // The last corner pairs with the first to close the loop.
    const int32_t vn = g->corner_points.data[c + 1 < end ? c + 1 : first];
    if (v < 0 || static_cast<uint64_t>(v) >= points || vn < 0 || static_cast<uint64_t>(vn) >= points) return 0;
    const Vec3 p = VectorArray_get(&g->positions, static_cast<uint64_t>(v));
    const Vec3 q = VectorArray_get(&g->positions, static_cast<uint64_t>(vn));
    const float coord[3] = {p.x, p.y, p.z};
    for (int s = 0; s < 6; ++s) on[s] = on[s] && std::fabs(coord[s / 2] - planes[s]) <= tolerance;
    // Sums the edges into a vector of twice the polygon's area, which also holds for concave
    // faces. For the unit square (0,0), (1,0), (1,1), (0,1) in the xy plane only the third edge
    // adds to nz, giving 2, and half of that is the area 1.
    nx += (static_cast<double>(p.y) - q.y) * (static_cast<double>(p.z) + q.z);
    ny += (static_cast<double>(p.z) - q.z) * (static_cast<double>(p.x) + q.x);
    nz += (static_cast<double>(p.x) - q.x) * (static_cast<double>(p.y) + q.y);
  }
  int32_t found = -1;
  for (int s = 0; s < 6; ++s) {
    if (!on[s]) continue;
    // A face lying on two sides at once, such as one collapsed onto a box edge, is rejected.
    if (found >= 0) return 0;
    found = s;
  }
  if (found < 0) return 0;
  *side = found;
  *area = 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
  return 1;
}

int Geometry_is_bounds_box(const Geometry* g, Bounds b) {
  if (!g || g->face_offsets.count < 2 || !g->face_offsets.data) return 0;
  const double dx = static_cast<double>(b.max.x) - b.min.x, dy = static_cast<double>(b.max.y) - b.min.y,
               dz = static_cast<double>(b.max.z) - b.min.z;
  // Written as negated tests so that NaN extents fail too.
  if (!(dx > 1e-8) || !(dy > 1e-8) || !(dz > 1e-8)) return 0;
  // For a longest edge of 2 the tolerance is 2e-4; below 0.1 the floor of 1e-5 takes over.
  const float tolerance = std::fmax(1e-5f, 1e-4f * static_cast<float>(std::fmax(dx, std::fmax(dy, dz))));
  double total[6] = {};
  const int32_t* off = g->face_offsets.data;
  for (uint64_t f = 0; f + 1 < g->face_offsets.count; ++f) {
    if (off[f + 1] < off[f]) return 0;
    // Faces with fewer than three corners have no area and are ignored instead of failing the
    // mesh.
    if (off[f + 1] - off[f] < 3) continue;
    int32_t side;
    double area;
    if (!Geometry_face_bounds_side(g, static_cast<uint64_t>(off[f]), static_cast<uint64_t>(off[f + 1]), b, tolerance,
                                   &side, &area))
      return 0;
    total[side] += area;
  }
  // Indexed by axis: the two x sides each measure dy * dz, and so on.
  const double expected[3] = {dy * dz, dx * dz, dx * dy};
  for (int s = 0; s < 6; ++s) {
    // For a 1 x 2 x 3 box the x sides expect 6 with a slack of 0.0061. Both directions are
    // compared, so missing faces and doubled ones are rejected.
    const double a = expected[s / 2], t = total[s], slack = 0.001 * a + 1e-4;
    if (!(a <= t + slack && t <= a + slack)) return 0;
  }
  return 1;
}

}  // namespace brim
