/*
 * Gives cutting code its mesh size, clamping, seeded random numbers and point normals, with
 * defined answers for degenerate input. The functions do not call one another and share no state.
 * The normal builder makes one pass that adds unit triangle normals to their points and a second
 * that normalises the sums, and hands meshes with other faces to the general routine.
 */
#include "cut/helpers/cut_helpers.h"

#include <cmath>
#include <cstring>

#include "geometry/frame/meshops_frame.h"
#include "geometry/measure/geometry_measure.h"
#include "geometry/normals/normals.h"
#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"

namespace brim {

double Cut_clock_ms() { return Clock_wall_ms(); }

float Cut_extent(const Geometry* g) {
  if (!g || Geometry_point_count(g) == 0) return 1.0f;
  const Bounds b = Geometry_bounds(g);
  const float e = std::fmax(b.max.x - b.min.x, std::fmax(b.max.y - b.min.y, b.max.z - b.min.z));
  // A NaN side fails the comparison too and yields 1, so tolerances scaled by this never become
  // zero.
  return e > 1e-20f ? e : 1.0f;
}

float Cut_clamp01(float v) {
  // Positive infinity gives 0 here, not 1.
  if (!std::isfinite(v) || v <= 0.0f) return 0.0f;
  return v < 1.0f ? v : 1.0f;
}

float Cut_hash01(uint64_t v) {
  // The mix's final xor-shift by 31 leaves the top 33 bits alone, so the
  // shared mix gives the same 23 bits as the truncated one.
  const uint64_t z = SplitMix64_mix(v + kHashK2);
  // The 23 bits become the mantissa of a float in [1, 2), and subtracting 1 leaves a multiple of
  // 2^-23 below 1.
  const uint32_t bits = 0x3f800000u | static_cast<uint32_t>(z >> 41);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f - 1.0f;
}

Vec3 Cut_face_unit_normal(const Geometry* g, uint32_t face) { return MeshOps_face_normal(g, face); }

VectorArray Cut_triangle_vertex_normals(const Geometry* g) {
  VectorArray out;
  VectorArray_init(&out);
  if (!g) return out;
  const uint64_t faces = Geometry_face_count(g);
  const uint64_t corners = Geometry_corner_count(g);
  bool triangles = corners == 3 * faces;
  for (uint64_t f = 0; triangles && f < faces; ++f) {
    // The corner total alone is not enough: a face of four corners and one of two also add up to 3
    // * 2.
    triangles = g->face_offsets.data[f + 1] - g->face_offsets.data[f] == 3;
  }
  if (!triangles) return MeshOps_vertex_normals(g);
  const uint64_t n = Geometry_point_count(g);
  if (!VectorArray_zeros(&out, n)) {
    VectorArray_free(&out);
    return out;
  }
  const float* px = g->positions.x.data;
  const float* py = g->positions.y.data;
  const float* pz = g->positions.z.data;
  for (uint64_t t = 0; t < faces; ++t) {
    const int32_t* c = g->corner_points.data + 3 * t;
    const uint32_t a = static_cast<uint32_t>(c[0]), b = static_cast<uint32_t>(c[1]), d = static_cast<uint32_t>(c[2]);
    // A negative index turns into a huge unsigned value, so this one test rejects both kinds of
    // bad index.
    if (a >= n || b >= n || d >= n) continue;
    const float ux = px[b] - px[a], uy = py[b] - py[a], uz = pz[b] - pz[a];
    const float vx = px[d] - px[a], vy = py[d] - py[a], vz = pz[d] - pz[a];
    const float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const float l2 = nx * nx + ny * ny + nz * nz;
    // Written as a negation so that a NaN length is skipped as well.
    if (!(l2 > 1e-20f)) continue;
    const float inv = 1.0f / std::sqrt(l2);
    for (uint32_t p : {a, b, d}) {
      out.x.data[p] += nx * inv;
      out.y.data[p] += ny * inv;
      out.z.data[p] += nz * inv;
    }
  }
  for (uint64_t p = 0; p < n; ++p) {
    const float x = out.x.data[p], y = out.y.data[p], z = out.z.data[p];
    const float l2 = x * x + y * y + z * z;
    // Normals that cancel out, and points without a usable triangle, get the zero vector.
    if (l2 > 1e-20f) {
      const float inv = 1.0f / std::sqrt(l2);
      VectorArray_set(&out, p, Vec3{x * inv, y * inv, z * inv});
    } else {
      VectorArray_set(&out, p, Vec3{0, 0, 0});
    }
  }
  return out;
}

}  // namespace brim
