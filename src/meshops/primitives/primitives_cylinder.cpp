// Cylinder, solid or hollow, with simple caps (one polygon per cap, or two
// per annulus since a face holds no hole), ringed caps, or open ends.
#include <algorithm>

#include "meshops/primitives/primitives_build.h"

namespace brim {

namespace {

struct CylinderShape {
  int64_t n, B, Q;
  bool caps, ringed;
  float r, h, ri, w;
  float fn() const { return static_cast<float>(n); }
  float fB() const { return static_cast<float>(B); }
  float angle(int64_t k) const { return kPrimTwoPi * static_cast<float>(k) / fn(); }
};

// Side ring points: n per ring, rings bottom to top, at radius rr.
void Side_rings(Geometry* g, const CylinderShape& s, float rr, int64_t first) {
  for (int64_t i = 0; i <= s.B; ++i)
    for (int64_t j = 0; j < s.n; ++j) {
      const float a = s.angle(j);
      VectorArray_set(&g->positions, static_cast<uint64_t>(first + i * s.n + j),
                      Vec3{rr * std::cos(a), -s.h / 2 + s.h * static_cast<float>(i) / s.fB(), rr * std::sin(a)});
    }
}

// A flat ring of points at height y.
void Flat_ring(Geometry* g, const CylinderShape& s, float rr, float y, int64_t first) {
  for (int64_t j = 0; j < s.n; ++j) {
    const float a = s.angle(j);
    VectorArray_set(&g->positions, static_cast<uint64_t>(first + j), Vec3{rr * std::cos(a), y, rr * std::sin(a)});
  }
}

// Outer side quad of row i, segment k, with its UVs; rim flags when asked.
void Outer_quad(Geometry* g, PrimFaces& f, const CylinderShape& s, int64_t i, int64_t k, bool flags) {
  auto P = [&](int64_t ii, int64_t kk) { return ii * s.n + kk % s.n; };
  const uint32_t c = f.add({P(i, k), P(i + 1, k), P(i + 1, k + 1), P(i, k + 1)});
  const float u0 = static_cast<float>(k) / s.fn(), u1 = static_cast<float>(k + 1) / s.fn();
  const float v0 = 1 - static_cast<float>(i) / s.fB(), v1 = 1 - static_cast<float>(i + 1) / s.fB();
  Prim_uv(g, c, u0, v0);
  Prim_uv(g, c + 1, u0, v1);
  Prim_uv(g, c + 2, u1, v1);
  Prim_uv(g, c + 3, u1, v0);
  if (flags) {
    if (i == s.B - 1) g->corner_flags.data[c + 1] = 1;
    if (i == 0) g->corner_flags.data[c + 3] = 1;
  }
}

void Cap_uv(Geometry* g, const CylinderShape& s, uint32_t c, float f, float a) {
  Prim_uv(g, c, 0.5f + s.w * f * std::cos(a), 0.5f + s.w * f * std::sin(a));
}

void Solid_cylinder(Geometry* out, const CylinderShape& s) {
  const int64_t n = s.n, B = s.B, Q = s.Q;
  const PrimCount pn = n, pB = B, pQ = Q;
  PrimCount points = pn * (pB + 1), faces = pn * pB, corners = 4 * pn * pB;
  if (s.caps && !s.ringed) {
    faces = faces + 2;
    corners = corners + 2 * pn;
  } else if (s.caps) {
    points = points + 2 + 2 * (pQ - 1) * pn;
    faces = faces + 2 * pn * pQ;
    corners = corners + 2 * pn * (4 * pQ - 1);
  }
  if (!Prim_size(out, points, faces, corners) || !Prim_channel(out, &out->uvs, Geometry_corner_count(out)) ||
      (s.caps && !Prim_flags(out)))
    return;
  const int64_t side = n * (B + 1);  // fits: the mesh was sized from it
  out->has_uvs = 1;
  Side_rings(out, s, s.r, 0);
  const int64_t bc = side, tc = side + 1, bfirst = side + 2, tfirst = side + 2 + (Q - 1) * n;
  if (s.caps && s.ringed) {
    VectorArray_set(&out->positions, static_cast<uint64_t>(bc), Vec3{0, -s.h / 2, 0});
    VectorArray_set(&out->positions, static_cast<uint64_t>(tc), Vec3{0, s.h / 2, 0});
    for (int64_t l = 0; l + 1 < Q; ++l) {
      const float rr = s.r * static_cast<float>(l + 1) / static_cast<float>(Q);
      Flat_ring(out, s, rr, -s.h / 2, bfirst + l * n);
      Flat_ring(out, s, rr, s.h / 2, tfirst + l * n);
    }
  }
  PrimFaces f{out};
  for (int64_t i = 0; i < B; ++i)
    for (int64_t k = 0; k < n; ++k) Outer_quad(out, f, s, i, k, s.caps);
  if (!s.caps) return;
  if (!s.ringed) {
    for (int top = 0; top < 2; ++top) {
      const uint32_t c0 = f.open();
      for (int64_t q = 0; q < n; ++q) {
        const int64_t j = top ? (n - q) % n : q;
        f.put((top ? B * n : 0) + j);
        Cap_uv(out, s, c0 + static_cast<uint32_t>(q), 1, s.angle(j));
        out->corner_flags.data[c0 + q] = 1;
      }
      f.close();
    }
    return;
  }
  // Cap ring l (0..Q-1) outward from the centre; the last is the side rim.
  auto b = [&](int64_t l, int64_t k) { return l == Q - 1 ? k % n : bfirst + l * n + k % n; };
  auto t = [&](int64_t l, int64_t k) { return l == Q - 1 ? B * n + k % n : tfirst + l * n + k % n; };
  auto fr = [&](int64_t l) { return static_cast<float>(l + 1) / static_cast<float>(Q); };
  for (int64_t k = 0; k < n; ++k) {
    const float a0 = s.angle(k), a1 = s.angle(k + 1);
    uint32_t c = f.add({bc, b(0, k), b(0, k + 1)});
    Prim_uv(out, c, 0.5f, 0.5f);
    Cap_uv(out, s, c + 1, fr(0), a0);
    Cap_uv(out, s, c + 2, fr(0), a1);
    if (Q == 1) out->corner_flags.data[c + 1] = 1;
    for (int64_t l = 0; l + 1 < Q; ++l) {
      c = f.add({b(l, k), b(l + 1, k), b(l + 1, k + 1), b(l, k + 1)});
      Cap_uv(out, s, c, fr(l), a0);
      Cap_uv(out, s, c + 1, fr(l + 1), a0);
      Cap_uv(out, s, c + 2, fr(l + 1), a1);
      Cap_uv(out, s, c + 3, fr(l), a1);
      if (l == Q - 2) out->corner_flags.data[c + 1] = 1;
    }
    c = f.add({tc, t(0, k + 1), t(0, k)});
    Prim_uv(out, c, 0.5f, 0.5f);
    Cap_uv(out, s, c + 1, fr(0), a1);
    Cap_uv(out, s, c + 2, fr(0), a0);
    if (Q == 1) out->corner_flags.data[c + 1] = 1;
    for (int64_t l = 0; l + 1 < Q; ++l) {
      c = f.add({t(l, k), t(l, k + 1), t(l + 1, k + 1), t(l + 1, k)});
      Cap_uv(out, s, c, fr(l), a0);
      Cap_uv(out, s, c + 1, fr(l), a1);
      Cap_uv(out, s, c + 2, fr(l + 1), a1);
      Cap_uv(out, s, c + 3, fr(l + 1), a0);
      if (l == Q - 2) out->corner_flags.data[c + 2] = 1;
    }
  }
}

void Hollow_cylinder(Geometry* out, CylinderShape s) {
  s.ri = std::min(s.ri, 0.999f * s.r);
  const float wall = s.r - s.ri;
  const int64_t n = s.n, B = s.B, Q = s.Q;
  const PrimCount pn = n, pB = B, pQ = Q;
  PrimCount points = 2 * pn * (pB + 1), faces = 2 * pn * pB, corners = 8 * pn * pB;
  if (s.caps && !s.ringed) {
    faces = faces + 4;
    corners = corners + 4 * pn + 8;
  } else if (s.caps) {
    if (Q >= 2) points = points + 2 * pn * (pQ - 1);
    faces = faces + 2 * pn * pQ;
    corners = corners + 8 * pn * pQ;
  }
  if (!Prim_size(out, points, faces, corners) || !Prim_channel(out, &out->uvs, Geometry_corner_count(out)) ||
      !Prim_flags(out))
    return;
  const int64_t side = n * (B + 1);  // fits: the mesh was sized from it
  out->has_uvs = 1;
  Side_rings(out, s, s.r, 0);
  Side_rings(out, s, s.ri, side);
  const int64_t bfirst = 2 * side, tfirst = 2 * side + (Q - 1) * n;
  if (s.caps && s.ringed)
    for (int64_t l = 1; l < Q; ++l) {
      const float rr = s.ri + wall * static_cast<float>(l) / static_cast<float>(Q);
      Flat_ring(out, s, rr, -s.h / 2, bfirst + (l - 1) * n);
      Flat_ring(out, s, rr, s.h / 2, tfirst + (l - 1) * n);
    }
  auto in = [&](int64_t i, int64_t k) { return side + i * n + k % n; };
  PrimFaces f{out};
  for (int64_t i = 0; i < B; ++i)
    for (int64_t k = 0; k < n; ++k) {
      Outer_quad(out, f, s, i, k, true);
      const uint32_t c = f.add({in(i, k), in(i, k + 1), in(i + 1, k + 1), in(i + 1, k)});
      const float u0 = static_cast<float>(k) / s.fn(), u1 = static_cast<float>(k + 1) / s.fn();
      const float v0 = 1 - static_cast<float>(i) / s.fB(), v1 = 1 - static_cast<float>(i + 1) / s.fB();
      Prim_uv(out, c, u0, v0);
      Prim_uv(out, c + 1, u1, v0);
      Prim_uv(out, c + 2, u1, v1);
      Prim_uv(out, c + 3, u0, v1);
      if (i == 0) out->corner_flags.data[c] = 1;
      if (i == B - 1) out->corner_flags.data[c + 2] = 1;
    }
  if (!s.caps) return;
  if (!s.ringed) {
    const float span = kPrimTwoPi * s.r;
    const int64_t mid = n / 2;
    for (int top = 0; top < 2; ++top)
      for (int half = 0; half < 2; ++half) {
        const int64_t z = half ? mid : 0, e = half ? n : mid, run = e - z + 1;
        const int64_t first_ring = top ? side + B * n : 0, second_ring = top ? B * n : side;
        const uint32_t c0 = f.open();
        for (int64_t q = 0; q < run; ++q) f.put(first_ring + (z + q) % n);
        for (int64_t q = 0; q < run; ++q) f.put(second_ring + (e - q) % n);
        f.close();
        for (int64_t q = 0; q < 2 * run; ++q) {
          const uint32_t c = c0 + static_cast<uint32_t>(q);
          const Vec3 p = VectorArray_get(&out->positions, static_cast<uint32_t>(out->corner_points.data[c]));
          Prim_uv(out, c, 0.5f + p.x / span, 0.5f + p.z / span);
          out->corner_flags.data[c] = (q == run - 1 || q == 2 * run - 1) ? 0 : 1;
        }
      }
    return;
  }
  // Step ring l (0..Q) from the inner rim to the outer rim.
  auto b = [&](int64_t l, int64_t k) {
    return l == 0 ? in(0, k) : l == Q ? k % n : bfirst + (l - 1) * n + k % n;
  };
  auto t = [&](int64_t l, int64_t k) {
    return l == 0 ? in(B, k) : l == Q ? B * n + k % n : tfirst + (l - 1) * n + k % n;
  };
  auto fr = [&](int64_t l) { return (static_cast<float>(l) / static_cast<float>(Q)) * wall / std::max(wall, 1e-6f); };
  for (int64_t k = 0; k < n; ++k) {
    const float a0 = s.angle(k), a1 = s.angle(k + 1);
    for (int64_t l = 0; l < Q; ++l) {
      uint32_t c = f.add({b(l, k), b(l + 1, k), b(l + 1, k + 1), b(l, k + 1)});
      Cap_uv(out, s, c, fr(l), a0);
      Cap_uv(out, s, c + 1, fr(l + 1), a0);
      Cap_uv(out, s, c + 2, fr(l + 1), a1);
      Cap_uv(out, s, c + 3, fr(l), a1);
      if (l == 0) out->corner_flags.data[c + 3] = 1;
      if (l == Q - 1) out->corner_flags.data[c + 1] = 1;
      c = f.add({t(l, k), t(l, k + 1), t(l + 1, k + 1), t(l + 1, k)});
      Cap_uv(out, s, c, fr(l), a0);
      Cap_uv(out, s, c + 1, fr(l), a1);
      Cap_uv(out, s, c + 2, fr(l + 1), a1);
      Cap_uv(out, s, c + 3, fr(l + 1), a0);
      if (l == 0) out->corner_flags.data[c] = 1;
      if (l == Q - 1) out->corner_flags.data[c + 2] = 1;
    }
  }
}

}  // namespace

void Primitives_create_cylinder(Geometry* out, int32_t level, float scale, float radius, float height,
                                int32_t segments, int32_t height_segments, int32_t caps, int32_t cap_rings,
                                float inner_radius) {
  Geometry_init(out);
  CylinderShape s{};
  s.n = std::max<int64_t>(3, int64_t{level} * segments);
  s.B = std::max<int64_t>(1, int64_t{level} * height_segments);
  s.caps = caps != 0;
  s.ringed = s.caps && cap_rings >= 1;
  s.Q = 1;
  if (s.ringed) {
    s.Q = int64_t{level} * cap_rings;
    if (s.Q <= 0) s.Q = 1;
  }
  s.r = radius * scale;
  s.h = height * scale;
  s.ri = inner_radius * scale;
  s.w = kPrimTwoPi * s.r <= 1e-12f ? 0.5f : 1 / kPrimTwoPi;
  if (s.ri <= 1e-6f || s.r <= 1e-6f)
    Solid_cylinder(out, s);
  else
    Hollow_cylinder(out, s);
}

}  // namespace brim
