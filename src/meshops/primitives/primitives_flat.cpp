// Flat shapes: a subdivided plane, a disc and a single polygon.
#include <algorithm>

#include "meshops/primitives/primitives_build.h"

namespace brim {

void Primitives_create_plane(Geometry* out, int32_t level, float scale, float width, float depth, int32_t snx,
                             int32_t snz) {
  Geometry_init(out);
  const int64_t nx = std::max<int64_t>(1, int64_t{level} * snx), nz = std::max<int64_t>(1, int64_t{level} * snz);
  const float w = width * scale, d = depth * scale;
  const PrimCount px = nx, pz = nz;
  if (!Prim_size(out, (px + 1) * (pz + 1), px * pz, 4 * px * pz)) return;
  const uint64_t points = Geometry_point_count(out);
  if (!Prim_channel(out, &out->normals, points) || !Prim_channel(out, &out->uvs, points)) return;
  out->has_normals = out->has_uvs = 1;
  for (int64_t i = 0; i <= nx; ++i)
    for (int64_t j = 0; j <= nz; ++j) {
      const uint64_t p = static_cast<uint64_t>(i * (nz + 1) + j);
      const float u = static_cast<float>(i) / static_cast<float>(nx), v = static_cast<float>(j) / static_cast<float>(nz);
      VectorArray_set(&out->positions, p, Vec3{w * u - w / 2, 0, d * v - d / 2});
      VectorArray_set(&out->normals, p, Vec3{0, 1, 0});
      Prim_uv(out, p, u, v);
    }
  PrimFaces f{out};
  for (int64_t i = 0; i < nx; ++i)
    for (int64_t j = 0; j < nz; ++j) {
      const int64_t a = i * (nz + 1) + j;
      f.add({a, a + 1, a + nz + 2, a + nz + 1});
    }
}

void Primitives_create_disk(Geometry* out, int32_t level, float scale, float radius, int32_t segments) {
  Geometry_init(out);
  const int64_t n = std::max<int64_t>(3, int64_t{level} * segments);
  const float r = radius * scale;
  const PrimCount pn = n;
  if (!Prim_size(out, pn + 1, pn, 3 * pn) || !Prim_channel(out, &out->normals, Geometry_point_count(out)) ||
      !Prim_channel(out, &out->uvs, Geometry_corner_count(out)))
    return;
  out->has_normals = out->has_uvs = 1;
  VectorArray_set(&out->positions, 0, Vec3{0, 0, 0});
  VectorArray_set(&out->normals, 0, Vec3{0, 1, 0});
  for (int64_t i = 0; i < n; ++i) {
    const float a = kPrimTwoPi * static_cast<float>(i) / static_cast<float>(n);
    VectorArray_set(&out->positions, static_cast<uint64_t>(i + 1), Vec3{r * std::cos(a), 0, r * std::sin(a)});
    VectorArray_set(&out->normals, static_cast<uint64_t>(i + 1), Vec3{0, 1, 0});
  }
  PrimFaces f{out};
  for (int64_t i = 0; i < n; ++i) {
    const int64_t next = (i + 1) % n;
    const uint32_t c = f.add({0, next + 1, i + 1});
    const float a1 = kPrimTwoPi * static_cast<float>(next) / static_cast<float>(n);
    const float a2 = kPrimTwoPi * static_cast<float>(i) / static_cast<float>(n);
    Prim_uv(out, c, 0.5f, 0.5f);
    Prim_uv(out, c + 1, 0.5f + 0.5f * std::cos(a1), 0.5f + 0.5f * std::sin(a1));
    Prim_uv(out, c + 2, 0.5f + 0.5f * std::cos(a2), 0.5f + 0.5f * std::sin(a2));
  }
}

void Primitives_create_polygon(Geometry* out, float scale, const VectorArray* points) {
  Geometry_init(out);
  const uint64_t n = VectorArray_length(points);
  if (n < 3) return;
  if (!Prim_size(out, n, 1, n) || !Prim_channel(out, &out->normals, n) || !Prim_channel(out, &out->uvs, n)) return;
  out->has_normals = out->has_uvs = 1;
  PrimFaces f{out};
  f.open();
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 p = VectorArray_get(points, i);
    VectorArray_set(&out->positions, i, Vec3{p.x * scale, p.y * scale, p.z * scale});
    f.put(static_cast<int64_t>(i));
  }
  f.close();
  const Vec3 p0 = VectorArray_get(&out->positions, 0), p1 = VectorArray_get(&out->positions, 1),
             p2 = VectorArray_get(&out->positions, 2);
  const Vec3 e1{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z}, e2{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
  Vec3 nrm = Prim_unit(Vec3{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x});
  if (nrm.x == 0 && nrm.y == 0 && nrm.z == 0) nrm = Vec3{0, 1, 0};
  Vec3 lo, hi;
  VectorArray_bounds(&out->positions, &lo, &hi);
  auto frac = [](float v, float a, float b) { return b - a == 0 ? 0.5f : (v - a) / (b - a); };
  const float ax = std::fabs(nrm.x), ay = std::fabs(nrm.y), az = std::fabs(nrm.z);
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 p = VectorArray_get(&out->positions, i);
    VectorArray_set(&out->normals, i, nrm);
    if (az >= ax && az >= ay)
      Prim_uv(out, i, frac(p.x, lo.x, hi.x), frac(p.y, lo.y, hi.y));
    else
      Prim_uv(out, i, ay >= ax ? frac(p.x, lo.x, hi.x) : frac(p.y, lo.y, hi.y), frac(p.z, lo.z, hi.z));
  }
}

}  // namespace brim
