// Torus around the Y axis; u spans the ring in proportion to R / rho so
// texels stay square on the tube.
#include <algorithm>

#include "meshops/primitives/primitives_build.h"

namespace brim {

// Lays the tube out as a grid of N rings with M points each, ring l holding the points from l * M
// onward, then joins neighbouring rings with quads whose indices wrap in both directions. Points
// and normals are shared across the seams, while UVs belong to corners, so the last quads can end
// at 0 instead of jumping back. If sizing or a channel fails, it returns before the attribute
// flags are set.
void Primitives_create_torus(Geometry* out, int32_t level, float scale, float major_radius, float minor_radius,
                             int32_t ring_segments, int32_t tube_segments) {
  Geometry_init(out);
  // A level of 1 with 2 segments is raised to 3, the fewest that still enclose an area. The 64-bit
  // product cannot overflow for 32-bit inputs.
  const int64_t N = std::max<int64_t>(3, int64_t{level} * ring_segments),
                M = std::max<int64_t>(3, int64_t{level} * tube_segments);
  const float R = major_radius * scale, rho = minor_radius * scale, fN = static_cast<float>(N),
              fM = static_cast<float>(M);
  const PrimCount quads = PrimCount(N) * M;
  if (!Prim_size(out, quads, quads, 4 * quads) || !Prim_channel(out, &out->normals, Geometry_point_count(out)) ||
      !Prim_channel(out, &out->uvs, Geometry_corner_count(out)))
    return;
  out->has_normals = out->has_uvs = 1;
  for (int64_t l = 0; l < N; ++l) {
    const float t = kPrimTwoPi * static_cast<float>(l) / fN;
    for (int64_t k = 0; k < M; ++k) {
      const float p = kPrimTwoPi * static_cast<float>(k) / fM;
      const uint64_t id = static_cast<uint64_t>(l * M + k);
      VectorArray_set(&out->positions, id,
                      Vec3{(R + rho * std::cos(p)) * std::cos(t), rho * std::sin(p), (R + rho * std::cos(p)) * std::sin(t)});
      VectorArray_set(&out->normals, id, Vec3{std::cos(p) * std::cos(t), std::sin(p), std::cos(p) * std::sin(t)});
    }
  }
  // A vanishing tube radius would divide by zero, so u then spans 1. Otherwise radii 2 and 0.5
  // give a span of 4.
  const float a = kPrimTwoPi * rho <= 1e-20f ? 1.0f : R / rho;
  PrimFaces f{out};
  for (int64_t l = 0; l < N; ++l) {
    const int64_t l1 = (l + 1) % N;
    const float u0 = a * (1 - static_cast<float>(l) / fN), u1 = a * (1 - std::min(1.0f, static_cast<float>(l + 1) / fN));
    for (int64_t k = 0; k < M; ++k) {
      const int64_t k1 = (k + 1) % M;
      // Stepping along the tube before stepping along the ring makes the winding agree with the
      // outward normals.
      const uint32_t c = f.add({l * M + k, l * M + k1, l1 * M + k1, l1 * M + k});
      const float v0 = 1 - static_cast<float>(k) / fM, v1 = 1 - std::min(1.0f, static_cast<float>(k + 1) / fM);
      Prim_uv(out, c, u0, v0);
      Prim_uv(out, c + 1, u0, v1);
      Prim_uv(out, c + 2, u1, v1);
      Prim_uv(out, c + 3, u1, v0);
    }
  }
}

}  // namespace brim
