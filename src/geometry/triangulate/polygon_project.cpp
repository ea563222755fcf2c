// Flattening a face into 2D along its Newell normal.
#include <cmath>

#include "geometry/triangulate/triangulate_polygon.h"

namespace brim {

namespace {

// Turns a 3D face into 2D coordinates that flat predicates can work on. One pass vets each id and
// position, the next sums a normal over the edges, and a last one projects the corners onto two
// perpendicular unit axes in the plane of that normal. The signed area of the outcome then gives
// the winding reported through sign.
struct D3 {
  double x, y, z;
};

inline D3 Cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

int MeshOps_project_polygon_2d(const VectorArray* positions, const uint32_t* ids, uint32_t n, double* x, double* y,
                               int* sign) {
  if (!positions || !ids || !x || !y || !sign || n < 3) return 0;
  const uint64_t points = VectorArray_length(positions);
  for (uint32_t k = 0; k < n; ++k) {
    if (ids[k] >= points) return 0;
    const Vec3 p = VectorArray_get(positions, ids[k]);
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return 0;
  }
  auto at = [&](uint32_t k) {
    const Vec3 p = VectorArray_get(positions, ids[k]);
    return D3{p.x, p.y, p.z};
  };
  D3 normal{0.0, 0.0, 0.0};
  for (uint32_t i = 0; i < n; ++i) {
    const D3 a = at(i), b = at(i + 1 == n ? 0 : i + 1);
    normal.x += (a.y - b.y) * (a.z + b.z);
    normal.y += (a.z - b.z) * (a.x + b.x);
    normal.z += (a.x - b.x) * (a.y + b.y);
  }
  const double len = std::sqrt(Dot(normal, normal));
  // Written as !(len > 0.0) so that a NaN fails too; a face whose edge terms cancel has no plane
  // to project on.
  if (!(len > 0.0) || !std::isfinite(len)) return 0;
  normal = {normal.x / len, normal.y / len, normal.z / len};

  const double ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
  D3 axis{0.0, 0.0, 1.0};
  // Crossing with the axis of the smallest component keeps u well away from zero length: that
  // component is at most 1/sqrt(3), so ulen is at least about 0.816.
  if (ax <= ay && ax <= az) {
    axis = {1.0, 0.0, 0.0};
  } else if (ay <= az) {
    axis = {0.0, 1.0, 0.0};
  }
  D3 u = Cross(normal, axis);
  const double ulen = std::sqrt(Dot(u, u));
  if (!(ulen > 0.0) || !std::isfinite(ulen)) return 0;
  u = {u.x / ulen, u.y / ulen, u.z / ulen};
  const D3 v = Cross(normal, u);

  const D3 origin = at(0);
  for (uint32_t k = 0; k < n; ++k) {
    const D3 p = at(k);
    const D3 d{p.x - origin.x, p.y - origin.y, p.z - origin.z};
    x[k] = Dot(d, u);
    y[k] = Dot(d, v);
    if (!std::isfinite(x[k]) || !std::isfinite(y[k])) return 0;
  }

  double area = 0.0;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t j = k + 1 == n ? 0 : k + 1;
    area += x[k] * y[j] - x[j] * y[k];
  }
  // A rounded sum can cancel to zero, so the fan triangles from corner 0 are summed before the
  // face is given up.
  if (area == 0.0) {
    for (uint32_t k = 2; k < n; ++k) area += MeshOps_orient2d(x[0], y[0], x[k - 1], y[k - 1], x[k], y[k]);
  }
  if (area == 0.0 || !std::isfinite(area)) return 0;
  *sign = area > 0.0 ? 1 : -1;
  return 1;
}

}  // namespace brim
