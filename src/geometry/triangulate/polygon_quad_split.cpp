// The diagonal of a quad, chosen in 2D or from the 3D positions.
#include <cmath>

#include "geometry/triangulate/triangulate_polygon.h"

namespace brim {

namespace {

// Picks the diagonal that cuts a quad into two triangles. Both entry points test whether each
// diagonal's two triangles face the quad's way, take the only diagonal that passes, and settle a
// double pass by the Delaunay rule. The 2D version breaks an exact tie by point ids, while the 3D
// version returns 0 on anything too close to call and writes nothing then.
struct D3 {
  double x, y, z;
};

inline D3 Sub(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline D3 Cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The smaller id goes in the high half, so 7, 3 and 3, 7 both give 3 * 2^32 + 7, and keys compare
// by smaller id first.
inline uint64_t Pair_key(uint32_t a, uint32_t b) {
  return a < b ? (uint64_t{a} << 32) | b : (uint64_t{b} << 32) | a;
}

void Write(bool diagonal02, uint32_t* out) {
  static constexpr uint32_t k02[6] = {0, 1, 2, 0, 2, 3};
  static constexpr uint32_t k13[6] = {0, 1, 3, 1, 2, 3};
  for (int i = 0; i < 6; ++i) out[i] = diagonal02 ? k02[i] : k13[i];
}

constexpr double kEps46 = 1.0 / 70368744177664.0;  // 2^-46

}  // namespace

int MeshOps_quad_split_2d(const uint32_t* ids, const double* x, const double* y, int sign, uint32_t* out) {
  const double s = sign;
  auto orient = [&](int a, int b, int c) { return s * MeshOps_orient2d(x[a], y[a], x[b], y[b], x[c], y[c]); };
  const bool d02 = orient(0, 1, 2) > 0.0 && orient(0, 2, 3) > 0.0;
  const bool d13 = orient(0, 1, 3) > 0.0 && orient(1, 2, 3) > 0.0;
  if (!d02 && !d13) return 0;
  if (d02 != d13) {
    Write(d02, out);
    return 1;
  }
  // Negative means corner 3 lies outside the circle through 0, 1 and 2, so 0-2 is already
  // Delaunay. The factor s makes up for a clockwise 0, 1, 2, which flips the sign.
  const double h = s * MeshOps_incircle(x[0], y[0], x[1], y[1], x[2], y[2], x[3], y[3]);
  if (h < 0.0) {
    Write(true, out);
  } else if (h > 0.0) {
    Write(false, out);
  } else {
    // With ids 9, 4, 2, 7 the pairs are (2, 9) and (4, 7), so the edge 2-9 wins whichever corner
    // the face starts from.
    Write(Pair_key(ids[0], ids[2]) < Pair_key(ids[1], ids[3]), out);
  }
  return 1;
}

int MeshOps_quad_split_3d(const VectorArray* positions, const uint32_t* ids, uint32_t* out) {
  if (!positions || !ids) return 0;
  const uint64_t points = VectorArray_length(positions);
  D3 p[4];
  for (int k = 0; k < 4; ++k) {
    if (ids[k] >= points) return 0;
    const Vec3 v = VectorArray_get(positions, ids[k]);
    p[k] = {v.x, v.y, v.z};
    if (!std::isfinite(p[k].x) || !std::isfinite(p[k].y) || !std::isfinite(p[k].z)) return 0;
  }
  D3 n{0.0, 0.0, 0.0};
  for (int i = 0; i < 4; ++i) {
    const D3 a = p[i], b = p[(i + 1) & 3];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  const double nn = Dot(n, n);
  if (!(nn > 0.0) || !std::isfinite(nn)) return 0;
  auto triple = [&](int a, int b, int c) { return Dot(Cross(Sub(p[b], p[a]), Sub(p[c], p[a])), n); };
  const double t012 = triple(0, 1, 2), t023 = triple(0, 2, 3), t013 = triple(0, 1, 3), t123 = triple(1, 2, 3);
  const double k = std::fabs(t012) + std::fabs(t023) + std::fabs(t013) + std::fabs(t123);
  if (!(k > 0.0) || !std::isfinite(k)) return 0;
  // The tolerance scales with the quad's own size, and one near-flat triangle is enough to refuse
  // the quad.
  const double tol = k * kEps46;
  if (std::fabs(t012) <= tol || std::fabs(t023) <= tol || std::fabs(t013) <= tol || std::fabs(t123) <= tol) return 0;
  const bool d02 = t012 > 0.0 && t023 > 0.0;
  const bool d13 = t013 > 0.0 && t123 > 0.0;
  if (!d02 && !d13) return 0;
  if (d02 != d13) {
    Write(d02, out);
    return 1;
  }
  // Both diagonals are valid: take 0-2 when the opposite angles at 1 and 3
  // add up to under pi, i.e. sin(a1 + a3) > 0, which is the Delaunay pick.
  const D3 e10 = Sub(p[0], p[1]), e12 = Sub(p[2], p[1]);
  const D3 e32 = Sub(p[2], p[3]), e30 = Sub(p[0], p[3]);
  const D3 x1 = Cross(e10, e12), x3 = Cross(e32, e30);
  const double c1 = std::sqrt(Dot(x1, x1)), c3 = std::sqrt(Dot(x3, x3));
  const double d1 = Dot(e10, e12), d3 = Dot(e32, e30);
  // This is sin(a1 + a3) times the four edge lengths. In a unit square c1 = c3 = 1 and d1 = d3 =
  // 0, so s is 0 and the tie is refused.
  const double s = c1 * d3 + c3 * d1;
  if (std::fabs(s) <= kEps46 * (std::fabs(c1 * d3) + std::fabs(c3 * d1))) return 0;
  Write(s > 0.0, out);
  return 1;
}

}  // namespace brim
