// The diagonal choice and folded-quad count shared by the field-aligned
// path's relaxation and repair.
#include <cmath>
#include <cstring>

#include "geometry/record/geometry.h"
#include "quad/quad_post/quad_post.h"

namespace brim {

namespace {

struct P3 {
  float x, y, z;
};
P3 Sub(const P3& a, const P3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 Cross(const P3& a, const P3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(const P3& a, const P3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// (b - a) x (c - a), unnormalised.
P3 TriangleNormal(const P3& a, const P3& b, const P3& c) { return Cross(Sub(b, a), Sub(c, a)); }

}  // namespace

uint32_t QuadRemesh_count_folded_quads(Geometry* mesh, uint8_t* marks) {
  const uint64_t points = Geometry_point_count(mesh);
  if (marks && points) std::memset(marks, 0, points);
  const uint64_t faces = Geometry_face_count(mesh);
  const int32_t* offsets = mesh->face_offsets.data;
  int32_t* corners = mesh->corner_points.data;
  uint32_t folded = 0;
  for (uint64_t f = 0; f < faces; ++f) {
    if (offsets[f + 1] - offsets[f] != 4) continue;
    int32_t* c = corners + offsets[f];
    bool valid = true;
    for (int k = 0; k < 4; ++k) valid = valid && c[k] >= 0 && static_cast<uint64_t>(c[k]) < points;
    if (!valid) continue;
    P3 p[4];
    for (int k = 0; k < 4; ++k) {
      const Vec3 v = VectorArray_get(&mesh->positions, static_cast<uint64_t>(c[k]));
      p[k] = {v.x, v.y, v.z};
    }
    const float u = Dot(TriangleNormal(p[1], p[2], p[3]), TriangleNormal(p[3], p[0], p[1]));
    float v = Dot(TriangleNormal(p[0], p[1], p[2]), TriangleNormal(p[0], p[2], p[3]));
    if (u > v) {
      const int32_t first = c[0];
      c[0] = c[1];
      c[1] = c[2];
      c[2] = c[3];
      c[3] = first;
      v = u;
    }
    if (v <= 0.0f) {
      ++folded;
      if (marks) {
        for (int k = 0; k < 4; ++k) marks[c[k]] = 1;
      }
    }
  }
  return folded;
}

uint32_t QuadRemesh_count_folded_quads(Geometry* mesh) { return QuadRemesh_count_folded_quads(mesh, nullptr); }

uint32_t QuadRemesh_drop_flat_quads(Geometry* mesh) {
  const uint64_t points = Geometry_point_count(mesh);
  const uint64_t faces = Geometry_face_count(mesh);
  int32_t* offsets = mesh->face_offsets.data;
  int32_t* corners = mesh->corner_points.data;
  uint64_t kept_faces = 0;
  int32_t kept_corners = 0;
  uint32_t dropped = 0;
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t begin = offsets[f], end = offsets[f + 1];
    bool flat = false;
    if (end - begin == 4) {
      bool valid = true;
      for (int32_t k = begin; k < end; ++k) valid = valid && corners[k] >= 0 && static_cast<uint64_t>(corners[k]) < points;
      if (valid) {
        P3 p[4];
        for (int k = 0; k < 4; ++k) {
          const Vec3 v = VectorArray_get(&mesh->positions, static_cast<uint64_t>(corners[begin + k]));
          p[k] = {v.x, v.y, v.z};
        }
        const P3 a = TriangleNormal(p[0], p[1], p[2]), b = TriangleNormal(p[0], p[2], p[3]);
        flat = std::sqrt(Dot(a, a)) + std::sqrt(Dot(b, b)) <= 1e-20f;
      }
    }
    if (flat) {
      ++dropped;
      continue;
    }
    offsets[kept_faces] = kept_corners;
    for (int32_t k = begin; k < end; ++k) corners[kept_corners++] = corners[k];
    ++kept_faces;
  }
  if (dropped == 0) return 0;
  offsets[kept_faces] = kept_corners;
  mesh->face_offsets.count = kept_faces + 1;
  mesh->corner_points.count = static_cast<uint64_t>(kept_corners);
  Geometry_release_caches(mesh);
  return dropped;
}

}  // namespace brim
