// Capsule: one stack of rings from the bottom pole to the top pole, with
// v spread along the meridian in proportion to arc length.
#include <algorithm>

#include "meshops/primitives/primitives_build.h"

namespace brim {

void Primitives_create_capsule(Geometry* out, int32_t level, float scale, float radius, float height,
                               int32_t segments, int32_t rings, int32_t cap_rings) {
  Geometry_init(out);
  // K counts the rings of one cap strictly between pole and equator; the equators belong to the
  // body. Q is at least 2, so each cap has at least one such ring.
  const int64_t n = std::max<int64_t>(3, int64_t{level} * segments), B = std::max<int64_t>(1, int64_t{level} * rings),
                Q = std::max<int64_t>(2, int64_t{level} * cap_rings), K = Q - 1;
  // L is the straight part left after both caps. A height below the diameter clamps it to 0,
  // giving a sphere of the full radius rather than squashed caps.
  const float r = radius * scale, L = std::max(0.0f, height * scale - 2 * r), half = L / 2;
  // Length of the path from pole to pole: two quarter circles and the straight part. A degenerate
  // capsule uses 1 so the divisions below stay defined.
  float M = kPrimPi * r + L;
  if (M <= 1e-12f) M = 1.0f;
  // The share of v taken by one cap. Radius 0.5 and height 2 give L = 1, M = 2.571 and c = 0.305,
  // leaving 0.389 for the body.
  const float c = (kPrimPi / 2) * r / M, fn = static_cast<float>(n), fQ = static_cast<float>(Q),
              fB = static_cast<float>(B);
  // Both caps plus the B + 1 body rings. With n = 3, Q = 2 and B = 1 the stack has 4 rings, giving
  // 14 points, 6 triangles and 9 quads.
  const PrimCount pn = n, pstack = 2 * PrimCount(K) + B + 1;
  if (!Prim_size(out, pn * pstack + 2, 2 * pn + pn * (pstack - 1), 6 * pn + 4 * pn * (pstack - 1))) return;
  const uint64_t points = Geometry_point_count(out);
  if (!Prim_channel(out, &out->normals, points) || !Prim_channel(out, &out->uvs, points)) return;
  out->has_normals = out->has_uvs = 1;
  const int64_t stack = 2 * K + B + 1;  // fits: the mesh was sized from it
  const uint64_t top = points - 1;
  // Point 0 is the bottom pole and the last point the top pole, with the rings between them in
  // upward order.
  VectorArray_set(&out->positions, 0, Vec3{0, -half - r, 0});
  VectorArray_set(&out->normals, 0, Vec3{0, -1, 0});
  Prim_uv(out, 0, 0.5f, 1);
  VectorArray_set(&out->positions, top, Vec3{0, half + r, 0});
  VectorArray_set(&out->normals, top, Vec3{0, 1, 0});
  Prim_uv(out, top, 0.5f, 0);
  for (int64_t s = 0; s < stack; ++s) {
    for (int64_t j = 0; j < n; ++j) {
      const float a = kPrimTwoPi * static_cast<float>(j) / fn, ca = std::cos(a), sa = std::sin(a);
      Vec3 p, nrm;
      float v;
      if (s < K) {
        // The angle is measured from the bottom pole. Using s + 1 skips the pole itself, and the
        // last cap ring stops one step short of the equator.
        const float al = (kPrimPi / 2) * static_cast<float>(s + 1) / fQ;
        p = Vec3{r * std::sin(al) * ca, -half - r * std::cos(al), r * std::sin(al) * sa};
        nrm = Vec3{std::sin(al) * ca, -std::cos(al), std::sin(al) * sa};
        v = 1 - (static_cast<float>(s + 1) / fQ) * c;
      } else if (s <= K + B) {
        const int64_t i = s - K;
        p = Vec3{r * ca, static_cast<float>(i) * L / fB - half, r * sa};
        nrm = Vec3{ca, 0, sa};
        v = 1 - c - (static_cast<float>(i) / fB) * (L / M);
      } else {
        const int64_t i = s - K - B;
        // Here the angle is measured up from the equator, with i running from 1 to K; i = Q would
        // be the pole, which is already placed.
        const float al = (kPrimPi / 2) * static_cast<float>(i) / fQ;
        p = Vec3{r * std::cos(al) * ca, half + r * std::sin(al), r * std::cos(al) * sa};
        nrm = Vec3{std::cos(al) * ca, std::sin(al), std::cos(al) * sa};
        v = 1 - c - L / M - (static_cast<float>(i) / fQ) * c;
      }
      const uint64_t id = static_cast<uint64_t>(1 + s * n + j);
      VectorArray_set(&out->positions, id, p);
      VectorArray_set(&out->normals, id, nrm);
      Prim_uv(out, id, static_cast<float>(j) / fn, v);
    }
  }
  // Maps ring and column to a point index past the bottom pole; the modulo makes the last column
  // close onto the first.
  auto S = [&](int64_t s, int64_t k) { return 1 + s * n + (k % n); };
  PrimFaces f{out};
  for (int64_t k = 0; k < n; ++k) f.add({0, S(0, k), S(0, k + 1)});
  for (int64_t s = 0; s + 1 < stack; ++s)
    for (int64_t k = 0; k < n; ++k) f.add({S(s, k), S(s + 1, k), S(s + 1, k + 1), S(s, k + 1)});
  // The two ring points come in reverse order compared with the bottom fan, so the top faces also
  // wind outwards.
  for (int64_t k = 0; k < n; ++k) f.add({S(stack - 1, k + 1), S(stack - 1, k), static_cast<int64_t>(top)});
}

}  // namespace brim
