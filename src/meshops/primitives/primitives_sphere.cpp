// Spheres: rings of latitude between two poles, and a cube lattice pushed
// onto the sphere.
#include <algorithm>

#include "meshops/primitives/primitives_build.h"

namespace brim {

void Primitives_create_sphere(Geometry* out, int32_t level, float scale, float radius, int32_t rings,
                              int32_t segments) {
  Geometry_init(out);
  const float r = radius * scale;
  int64_t R = int64_t{level} * rings;
  if (R <= 0) R = 1;
  const int64_t n = std::max<int64_t>(3, int64_t{level} * segments);
  if (R < 2) {
    if (!Prim_size(out, 2, 0, 0) || !Prim_channel(out, &out->normals, 2)) return;
    out->has_normals = 1;
    VectorArray_set(&out->positions, 0, Vec3{0, r, 0});
    VectorArray_set(&out->normals, 0, Vec3{0, 1, 0});
    VectorArray_set(&out->positions, 1, Vec3{0, -r, 0});
    VectorArray_set(&out->normals, 1, Vec3{0, -1, 0});
    return;
  }
  const PrimCount pn = n, pR = R;
  if (!Prim_size(out, (pR - 1) * pn + 2, pn * pR, 4 * pn * (pR - 2) + 6 * pn)) return;
  const uint64_t points = Geometry_point_count(out), corners = Geometry_corner_count(out);
  if (!Prim_channel(out, &out->normals, points) || !Prim_channel(out, &out->uvs, corners)) return;
  out->has_normals = out->has_uvs = 1;
  const int64_t bottom = (R - 1) * n + 1;
  VectorArray_set(&out->positions, 0, Vec3{0, r, 0});
  VectorArray_set(&out->normals, 0, Vec3{0, 1, 0});
  VectorArray_set(&out->positions, static_cast<uint64_t>(bottom), Vec3{0, -r, 0});
  VectorArray_set(&out->normals, static_cast<uint64_t>(bottom), Vec3{0, -1, 0});
  for (int64_t i = 1; i < R; ++i) {
    const float t = kPrimPi * static_cast<float>(i) / static_cast<float>(R);
    for (int64_t j = 0; j < n; ++j) {
      const float a = kPrimTwoPi * static_cast<float>(j) / static_cast<float>(n);
      const Vec3 p{r * std::sin(t) * std::cos(a), r * std::cos(t), r * std::sin(t) * std::sin(a)};
      const uint64_t id = static_cast<uint64_t>(1 + (i - 1) * n + j);
      VectorArray_set(&out->positions, id, p);
      VectorArray_set(&out->normals, id, Prim_unit(p));
    }
  }
  auto ring = [&](int64_t i, int64_t k) { return 1 + (i - 1) * n + (k % n); };
  const float fn = static_cast<float>(n), fR = static_cast<float>(R);
  PrimFaces f{out};
  for (int64_t k = 0; k < n; ++k) {
    const uint32_t c = f.add({0, ring(1, k + 1), ring(1, k)});
    Prim_uv(out, c, 1 - (static_cast<float>(k) + 0.5f) / fn, 0);
    Prim_uv(out, c + 1, 1 - static_cast<float>(k + 1) / fn, 1 / fR);
    Prim_uv(out, c + 2, 1 - static_cast<float>(k) / fn, 1 / fR);
  }
  for (int64_t i = 1; i + 1 < R; ++i)
    for (int64_t k = 0; k < n; ++k) {
      const uint32_t c = f.add({ring(i, k), ring(i, k + 1), ring(i + 1, k + 1), ring(i + 1, k)});
      const float u0 = 1 - static_cast<float>(k) / fn, u1 = 1 - static_cast<float>(k + 1) / fn;
      const float v0 = static_cast<float>(i) / fR, v1 = static_cast<float>(i + 1) / fR;
      Prim_uv(out, c, u0, v0);
      Prim_uv(out, c + 1, u1, v0);
      Prim_uv(out, c + 2, u1, v1);
      Prim_uv(out, c + 3, u0, v1);
    }
  for (int64_t k = 0; k < n; ++k) {
    const uint32_t c = f.add({bottom, ring(R - 1, k), ring(R - 1, k + 1)});
    Prim_uv(out, c, 1 - (static_cast<float>(k) + 0.5f) / fn, 1);
    Prim_uv(out, c + 1, 1 - static_cast<float>(k) / fn, static_cast<float>(R - 1) / fR);
    Prim_uv(out, c + 2, 1 - static_cast<float>(k + 1) / fn, static_cast<float>(R - 1) / fR);
  }
}

void Primitives_create_sphere_quad(Geometry* out, int32_t level, float scale, float radius, int32_t subdivisions) {
  Geometry_init(out);
  const float r = radius * scale;
  int64_t s = int64_t{level} * subdivisions;
  if (s <= 0) s = 1;
  const PrimCount quads = 6 * PrimCount(s) * s;
  if (!Prim_size(out, quads + 2, quads, 4 * quads)) return;
  if (!Prim_channel(out, &out->normals, Geometry_point_count(out)) ||
      !Prim_channel(out, &out->uvs, Geometry_corner_count(out)))
    return;
  out->has_normals = out->has_uvs = 1;
  const int64_t layer = (s + 1) * (s + 1);
  // Numbering: the two end layers as full grids, the middle layers as rings.
  auto id = [&](int64_t a, int64_t b, int64_t c) -> int64_t {
    if (b == 0) return a + c * (s + 1);
    if (b == s) return layer + a + c * (s + 1);
    const int64_t base = 2 * layer + 4 * s * (b - 1);
    if (c == 0) return base + a;
    if (a == s) return base + s + c;
    if (c == s) return base + 3 * s - a;
    return base + 4 * s - c;
  };
  const float fs = static_cast<float>(s);
  for (int64_t b = 0; b <= s; ++b)
    for (int64_t c = 0; c <= s; ++c)
      for (int64_t a = 0; a <= s; ++a) {
        if (b != 0 && b != s && c != 0 && c != s && a != 0 && a != s) continue;
        const float x = 2 * static_cast<float>(a) / fs - 1, y = 2 * static_cast<float>(b) / fs - 1,
                    z = 2 * static_cast<float>(c) / fs - 1;
        const float x2 = x * x, y2 = y * y, z2 = z * z;
        const Vec3 d = Prim_unit(Vec3{x * std::sqrt(1 - y2 / 2 - z2 / 2 + y2 * z2 / 3),
                                      y * std::sqrt(1 - z2 / 2 - x2 / 2 + z2 * x2 / 3),
                                      z * std::sqrt(1 - x2 / 2 - y2 / 2 + x2 * y2 / 3)});
        const uint64_t p = static_cast<uint64_t>(id(a, b, c));
        VectorArray_set(&out->positions, p, Vec3{r * d.x, r * d.y, r * d.z});
        VectorArray_set(&out->normals, p, d);
      }
  PrimFaces f{out};
  // Corners as (row, column) steps from the cell's corner; `at` maps a
  // lattice (row, column) of the side to its point.
  struct Step {
    int dr, dc;
  };
  static const Step kRowFirst[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  static const Step kColFirst[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  auto side = [&](int64_t j, int64_t m, const Step* order, float tu, float tv, auto at) {
    const uint32_t c0 = f.open();
    for (int q = 0; q < 4; ++q) {
      const int64_t row = j + order[q].dr, col = m + order[q].dc;
      f.put(at(row, col));
      Prim_uv(out, c0 + q, (tu + static_cast<float>(col) / fs) / 4, (tv + static_cast<float>(row) / fs) / 3);
    }
    f.close();
  };
  for (int64_t j = 0; j < s; ++j)
    for (int64_t m = 0; m < s; ++m) {
      side(j, m, kColFirst, 1, 1, [&](int64_t row, int64_t col) { return id(col, row, s); });
      side(j, m, kRowFirst, 3, 1, [&](int64_t row, int64_t col) { return id(col, row, 0); });
    }
  for (int64_t j = 0; j < s; ++j)
    for (int64_t m = 0; m < s; ++m) {
      side(j, m, kRowFirst, 2, 1, [&](int64_t row, int64_t col) { return id(s, row, col); });
      side(j, m, kColFirst, 0, 1, [&](int64_t row, int64_t col) { return id(0, row, col); });
    }
  for (int64_t j = 0; j < s; ++j)
    for (int64_t m = 0; m < s; ++m) {
      side(j, m, kRowFirst, 1, 2, [&](int64_t row, int64_t col) { return id(col, s, row); });
      side(j, m, kColFirst, 1, 0, [&](int64_t row, int64_t col) { return id(col, 0, row); });
    }
}

}  // namespace brim
