// The exported builder end to end: lifecycle, setters, the run, the mesh by
// slot, the strands and the log, through the flat interface only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"

namespace brim {
namespace {

const Geometry& Mesh(::Geometry* h) { return reinterpret_cast<GeometryHandle*>(h)->geometry; }
const Curves& Set(::Curves* h) { return *reinterpret_cast<Curves*>(h); }

// One open curve through the given points.
::Curves* Polyline(std::vector<float> xyz) {
  const int32_t n = int32_t(xyz.size() / 3);
  std::vector<float> x(n), y(n), z(n);
  for (int32_t i = 0; i < n; ++i) x[i] = xyz[3 * i], y[i] = xyz[3 * i + 1], z[i] = xyz[3 * i + 2];
  int32_t counts[1] = {n};
  ZwCurves d{1, uint64_t(n), 0, 0, x.data(), y.data(), z.data(), counts, nullptr};
  return Vevuvez_Curves_from_zw(&d);
}

// Gives every point of c the radius r.
void SetRadius(::Curves* c, float r) {
  Curves* s = reinterpret_cast<Curves*>(c);
  ASSERT_TRUE(FloatArray_resize_fill(&s->radius, s->positions.count, r));
}

struct Builder {
  ::CableBuilder* b = Vevuvez_CableBuilder_create();
  ~Builder() { Vevuvez_release_cable_builder(b); }
};

TEST(CableApi, LifecycleRunMeshStrandsAndStats) {
  Builder h;
  ASSERT_NE(h.b, nullptr);
  EXPECT_EQ(Vevuvez_CableBuilder_strands(h.b), nullptr);  // no run yet
  EXPECT_STREQ(Vevuvez_CableBuilder_log(h.b), "");
  ::Curves* base = Polyline({0, 0, 0, 1, 0, 0, 2, 0.5f, 0});
  ASSERT_EQ(Vevuvez_CableBuilder_set_base(h.b, base), 1);
  ASSERT_EQ(Vevuvez_CableBuilder_run(h.b, "stack: sides=6 6; caps=0", 0, 0, 0, 1), 1);
  EXPECT_STREQ(Vevuvez_CableBuilder_log(h.b), "");  // a run without messages

  double stats[20];
  std::fill(stats, stats + 20, -7.0);
  ASSERT_EQ(Vevuvez_CableBuilder_stats(h.b, stats, 20), 11);
  EXPECT_EQ(stats[11], -7.0);
  EXPECT_EQ(stats[4], 1.0);   // curves
  EXPECT_EQ(stats[5], 1.0);   // tubes
  EXPECT_EQ(stats[9], 1.0);   // slot mask: no material_slot means slot 0
  EXPECT_EQ(stats[10], 0.0);  // caller base curves

  ::Geometry* all = Vevuvez_CableBuilder_mesh(h.b, -1);
  ::Geometry* zero = Vevuvez_CableBuilder_mesh(h.b, 0);
  ASSERT_NE(all, nullptr);
  ASSERT_NE(zero, nullptr);
  const Geometry& m = Mesh(all);
  const uint64_t tris = m.face_offsets.count - 1;
  EXPECT_EQ(double(m.positions.count), stats[7]);
  // Every quad of the tube becomes two triangles.
  EXPECT_EQ(double(tris), 2 * stats[8]);
  EXPECT_EQ(Mesh(zero).face_offsets.count, m.face_offsets.count);
  for (uint64_t f = 0; f + 1 < m.face_offsets.count; ++f) ASSERT_EQ(m.face_offsets.data[f], int32_t(3 * f));
  Duvezaz_uravovu_didoradu(all);
  Duvezaz_uravovu_didoradu(zero);
  // Slot 5 is no slot of a mesh without material slots.
  EXPECT_EQ(Vevuvez_CableBuilder_mesh(h.b, 5), nullptr);

  // The strands are a copy: changing the builder's later does not reach it.
  ::Curves* s = Vevuvez_CableBuilder_strands(h.b);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(Set(s).positions.count, 3u);
  EXPECT_EQ(Set(s).positions.x.data[2], 2.0f);
  ASSERT_EQ(Vevuvez_CableBuilder_set_base(h.b, nullptr), 1);
  ASSERT_EQ(Vevuvez_CableBuilder_run(h.b, "stack: base_shape=0", 0, 0, 0, 1), 1);
  EXPECT_EQ(Set(s).positions.count, 3u);
  Vevuvez_release_curves(s);
  Vevuvez_release_curves(base);
}

TEST(CableApi, OnePointBaseClearsAndTheRunBuildsItsOwn) {
  Builder h;
  ::Curves* two = Polyline({0, 0, 0, 1, 0, 0});
  ::Curves* one = Polyline({0, 0, 0});
  ASSERT_EQ(Vevuvez_CableBuilder_set_base(h.b, two), 1);
  ASSERT_EQ(Vevuvez_CableBuilder_set_base(h.b, one), 1);
  ASSERT_EQ(Vevuvez_CableBuilder_run(h.b, "", -1, 0, 0, 0), 1);
  double st[11];
  ASSERT_EQ(Vevuvez_CableBuilder_stats(h.b, st, 11), 11);
  EXPECT_EQ(st[10], 1.0);  // base_generated: the caller's base is gone
  Vevuvez_release_curves(one);
  Vevuvez_release_curves(two);
}

TEST(CableApi, MeshListsMayBeNullButCountsNotNegative) {
  Builder h;
  EXPECT_EQ(Vevuvez_CableBuilder_set_meshes(h.b, nullptr, 2, nullptr, 1), 1);
  EXPECT_EQ(Vevuvez_CableBuilder_set_meshes(h.b, nullptr, 0, nullptr, -1), 0);
  EXPECT_EQ(Vevuvez_CableBuilder_set_meshes(h.b, nullptr, 0, nullptr, 0), 1);
}

// A straight tube of radius 0.1 along x, laid in a space that turns 90
// degrees about z, scales by 2 and moves: the mesh comes back with every
// ring point 0.1 from the x axis and unit normals pointing away from it.
TEST(CableApi, TubeMeshReturnsThroughTheSpace) {
  Builder h;
  const float m[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
  ASSERT_EQ(Vevuvez_CableBuilder_set_space(h.b, m, 0, 0, 1), 1);
  ::Curves* base = Polyline({0, 0, 0, 1, 0, 0, 2, 0, 0});
  SetRadius(base, 0.1f);
  ASSERT_EQ(Vevuvez_CableBuilder_set_base(h.b, base), 1);
  ASSERT_EQ(Vevuvez_CableBuilder_run(h.b, "stack: base_thickness=true; sides=8 8; caps=0", 0, 0, 0, 1), 1);
  ::Geometry* t = Vevuvez_CableBuilder_mesh(h.b, -1);
  ASSERT_NE(t, nullptr);
  const Geometry& g = Mesh(t);
  ASSERT_GT(g.positions.count, 0u);
  ASSERT_TRUE(g.has_normals);
  ASSERT_EQ(g.normals.count, g.positions.count);
  for (uint64_t i = 0; i < g.positions.count; ++i) {
    const float x = g.positions.x.data[i], y = g.positions.y.data[i], z = g.positions.z.data[i];
    EXPECT_NEAR(std::hypot(y, z), 0.1, 1e-5) << i;
    EXPECT_GE(x, -1e-5f);
    EXPECT_LE(x, 2 + 1e-5f);
    const float nx = g.normals.x.data[i], ny = g.normals.y.data[i], nz = g.normals.z.data[i];
    EXPECT_NEAR(std::sqrt(nx * nx + ny * ny + nz * nz), 1.0, 1e-5) << i;
    EXPECT_NEAR(nx, 0.0, 1e-5) << i;
    EXPECT_GT((ny * y + nz * z) / 0.1, 0.999) << i;
  }
  Duvezaz_uravovu_didoradu(t);
  Vevuvez_release_curves(base);
}

// Setters map with the space they find: a base set under the identity, a
// singular space set after it. The run maps back through the identity, so
// the strands come back as given.
TEST(CableApi, SingularSpaceMapsBackThroughTheIdentity) {
  Builder h;
  ::Curves* base = Polyline({0, 0, 0, 1, 2, 3, 4, 5, 6});
  ASSERT_EQ(Vevuvez_CableBuilder_set_base(h.b, base), 1);
  const float singular[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ASSERT_EQ(Vevuvez_CableBuilder_set_space(h.b, singular, 0, 1, 0), 1);
  ASSERT_EQ(Vevuvez_CableBuilder_run(h.b, "stack: caps=0", 2, 0.5f, 0, 1), 1);
  ::Curves* s = Vevuvez_CableBuilder_strands(h.b);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(Set(s).positions.count, 3u);
  for (uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Set(s).positions.x.data[i], Set(base).positions.x.data[i]);
    EXPECT_EQ(Set(s).positions.y.data[i], Set(base).positions.y.data[i]);
    EXPECT_EQ(Set(s).positions.z.data[i], Set(base).positions.z.data[i]);
  }
  Vevuvez_release_curves(s);
  Vevuvez_release_curves(base);
}

}  // namespace
}  // namespace brim
