// Cone: rings shrinking towards the apex, per-corner slant normals so the
// side shades smoothly while the base stays flat.
#include <algorithm>

#include "meshops/primitives/primitives_build.h"

namespace brim {

void Primitives_create_cone(Geometry* out, int32_t level, float scale, float radius, float height, int32_t segments,
                            int32_t rings) {
  Geometry_init(out);
  const int64_t n = std::max<int64_t>(3, int64_t{level} * segments);
  // Unlike the side count, which has a minimum of 3, a ring count of zero or less becomes 1: a
  // bare fan from the base rim to the apex.
  int64_t m = int64_t{level} * rings;
  if (m <= 0) m = 1;
  const float r = radius * scale, h = height * scale, fn = static_cast<float>(n), fm = static_cast<float>(m);
  const PrimCount pn = n, pm = m;
  // There are m rings of n points plus the apex and base centre. With n = 3 and m = 1 that is 5
  // points and 6 triangles, three for the side and three for the base.
  if (!Prim_size(out, pn * pm + 2, pn * (pm - 1) + 2 * pn, 4 * pn * (pm - 1) + 6 * pn)) return;
  const uint64_t corners = Geometry_corner_count(out);
  if (!Prim_channel(out, &out->normals, corners) || !Prim_channel(out, &out->uvs, corners) || !Prim_flags(out))
    return;
  out->has_normals = out->has_uvs = 1;
  for (int64_t i = 0; i < m; ++i) {
    // t stays below 1, so no ring collapses onto the apex; m = 4 places rings at 0, 0.25, 0.5 and
    // 0.75 of the height.
    const float t = static_cast<float>(i) / fm, rr = (1 - t) * r;
    for (int64_t j = 0; j < n; ++j) {
      const float a = kPrimTwoPi * static_cast<float>(j) / fn;
      VectorArray_set(&out->positions, static_cast<uint64_t>(i * n + j),
                      Vec3{rr * std::cos(a), -h / 2 + h * t, rr * std::sin(a)});
    }
  }
  const int64_t apex = n * m, base = n * m + 1;
  VectorArray_set(&out->positions, static_cast<uint64_t>(apex), Vec3{0, h / 2, 0});
  VectorArray_set(&out->positions, static_cast<uint64_t>(base), Vec3{0, -h / 2, 0});
  // The side falls away by r over a height of h, so (h, r) in the radial plane is perpendicular to
  // it. Equal radius and height tilt the normal up by 45 degrees.
  auto slant = [&](float a) { return Prim_unit(Vec3{h * std::cos(a), r, h * std::sin(a)}); };
  auto angle = [&](float k) { return kPrimTwoPi * k / fn; };
  // Wraps only the point index. Angles and u use the unwrapped k + 1, so the last column ends at u
  // = 1 while sharing the points of column 0.
  auto ring = [&](int64_t i, int64_t k) { return i * n + (k % n); };
  PrimFaces f{out};
  auto corner = [&](uint32_t c, Vec3 nrm, float u, float v) {
    VectorArray_set(&out->normals, c, nrm);
    Prim_uv(out, c, u, v);
  };
  for (int64_t i = 0; i + 1 < m; ++i)
    for (int64_t k = 0; k < n; ++k) {
      const uint32_t c = f.add({ring(i, k), ring(i + 1, k), ring(i + 1, k + 1), ring(i, k + 1)});
      const Vec3 s0 = slant(angle(static_cast<float>(k))), s1 = slant(angle(static_cast<float>(k + 1)));
      const float u0 = static_cast<float>(k) / fn, u1 = static_cast<float>(k + 1) / fn;
      const float v0 = 1 - static_cast<float>(i) / fm, v1 = 1 - static_cast<float>(i + 1) / fm;
      corner(c, s0, u0, v0);
      corner(c + 1, s0, u0, v1);
      corner(c + 2, s1, u1, v1);
      corner(c + 3, s1, u1, v0);
      // The edge from the fourth corner back to the first lies on the base rim when i is 0.
      if (i == 0) out->corner_flags.data[c + 3] = 1;
    }
  for (int64_t k = 0; k < n; ++k) {
    const uint32_t c = f.add({ring(m - 1, k), apex, ring(m - 1, k + 1)});
    corner(c, slant(angle(static_cast<float>(k))), static_cast<float>(k) / fn, 1 / fm);
    // All side triangles share the apex point, but each gives it the normal and u of its own
    // middle, since no single normal suits the whole tip.
    corner(c + 1, slant(angle(static_cast<float>(k) + 0.5f)), (static_cast<float>(k) + 0.5f) / fn, 0);
    corner(c + 2, slant(angle(static_cast<float>(k + 1))), static_cast<float>(k + 1) / fn, 1 / fm);
    // With a single ring there are no quads, so these triangles touch the base and carry the rim's
    // hard flag instead.
    if (m == 1) out->corner_flags.data[c + 2] = 1;
  }
  // A UV radius of 1 / (2 * pi), about 0.159, gives the base circle a circumference of 1, equal to
  // the width of the unrolled side. A radius near zero uses 0.5 instead.
  const float w = kPrimTwoPi * r <= 1e-12f ? 0.5f : 1 / kPrimTwoPi;
  for (int64_t k = 0; k < n; ++k) {
    // The fan starts at the base centre and follows rising angles, which makes its faces point
    // down.
    const uint32_t c = f.add({base, ring(0, k), ring(0, k + 1)});
    const float a0 = angle(static_cast<float>(k)), a1 = angle(static_cast<float>(k + 1));
    corner(c, Vec3{0, -1, 0}, 0.5f, 0.5f);
    corner(c + 1, Vec3{0, -1, 0}, 0.5f + w * std::cos(a0), 0.5f + w * std::sin(a0));
    corner(c + 2, Vec3{0, -1, 0}, 0.5f + w * std::cos(a1), 0.5f + w * std::sin(a1));
    // The edge leaving the second corner is the rim, so it is flagged hard from the base as well
    // as from the side.
    out->corner_flags.data[c + 1] = 1;
  }
}

}  // namespace brim
