// Ring bands: point and quad counts of two-layer and single-layer bands,
// which curves are bands, and a mesh that cannot take bands.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cables/support/cable_mesh_bytes.h"
#include "cables/tubes/cable_tubes.h"
#include "curves/attributes/curve_attributes.h"
#include "runtime/attributes/attributes.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

struct Set {
  Curves c;
  std::vector<int64_t> flags, rings;
  Set() { Curves_init(&c); }
  ~Set() { Curves_free(&c); }
  // A band of `count` rings of g points around x, or fewer stray points.
  void band(uint32_t g, uint32_t count, int64_t flag, uint32_t extra = 0) {
    for (uint32_t i = 0; i < count; ++i)
      for (uint32_t j = 0; j < g; ++j) {
        float a = 2 * float(M_PI) * float(j) / float(g);
        EXPECT_TRUE(VectorArray_push(&c.positions, Vec3{float(i) * 0.1f, std::cos(a), std::sin(a)}));
        EXPECT_TRUE(FloatArray_push(&c.radius, 0.01f));
      }
    for (uint32_t e = 0; e < extra; ++e) {
      EXPECT_TRUE(VectorArray_push(&c.positions, Vec3{5, 0, float(e)}));
      EXPECT_TRUE(FloatArray_push(&c.radius, 0.01f));
    }
    EXPECT_TRUE(IntArray_push(&c.offsets, int32_t(c.positions.count)));
    EXPECT_TRUE(IntArray_push(&c.closed, 0));
    flags.push_back(flag);
    rings.push_back(g);
  }
  void commit() {
    auto* f = static_cast<int64_t*>(
        Curves_get_or_add_attribute(&c, "cable_flags", kAttributeInt64, kCurvesDomainCurve)->data);
    auto* r = static_cast<int64_t*>(
        Curves_get_or_add_attribute(&c, "cable_ring", kAttributeInt64, kCurvesDomainCurve)->data);
    for (size_t i = 0; i < flags.size(); ++i) f[i] = flags[i], r[i] = rings[i];
  }
};

struct Mesh {
  Geometry g;
  Mesh() { Geometry_init(&g); }
  ~Mesh() { Geometry_free(&g); }
};

TEST(CableRingBands, CountsOfTwoLayerAndSingleLayerBands) {
  struct Case {
    int64_t flags;
    uint64_t points, faces;
  };
  for (Case k : {Case{44, 50, 24}, Case{108, 15, 8}}) {
    Set s;
    s.band(4, 3, k.flags);
    s.commit();
    Mesh m;
    CableTubeStats st{};
    ASSERT_EQ(CableWrap_build_tube_mesh(&s.c, nullptr, &m.g, &st), 1);
    EXPECT_EQ(m.g.positions.count, k.points) << k.flags;
    EXPECT_EQ(m.g.face_offsets.count - 1, k.faces) << k.flags;
    EXPECT_EQ(m.g.corner_points.count, 4 * k.faces);
    EXPECT_EQ(st.tubes, 0u);  // a band is never a tube
    EXPECT_EQ(st.faces, k.faces);
    const AttributeEntry* slot = Geometry_find_attribute(&m.g, "material_slot", kGeometryDomainFace);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->count, k.faces);
  }
}

TEST(CableRingBands, OnlyFlaggedCurvesOfTwoOrMoreRingsAreBands) {
  Set s;
  s.band(4, 1, 44, 3);  // 7 points: one ring
  s.band(4, 3, 34);     // hidden
  s.band(4, 3, 40);     // flag 8 and 32 without 2: a band
  s.commit();
  Mesh m;
  ASSERT_EQ(CableWrap_mesh_ring_bands(&s.c, nullptr, &m.g, nullptr), 1);
  EXPECT_EQ(m.g.positions.count, 50u);
}

TEST(CableRingBands, MeshWithFacesButNoNormalsRefusesBands) {
  Set s;
  s.band(4, 3, 44);
  s.commit();
  Mesh m;
  for (int p = 0; p < 3; ++p) ASSERT_TRUE(VectorArray_push(&m.g.positions, Vec3{float(p), 0, 0}));
  for (int p = 0; p < 3; ++p) ASSERT_TRUE(IntArray_push(&m.g.corner_points, p));
  ASSERT_TRUE(IntArray_push(&m.g.face_offsets, 3));
  EXPECT_EQ(CableWrap_mesh_ring_bands(&s.c, nullptr, &m.g, nullptr), 0);
  EXPECT_EQ(m.g.positions.count, 3u);  // left as it was; the entry empties it
}

TEST(CableRingBands, BandsFollowTheTubesInOneMesh) {
  Set s;
  s.band(4, 3, 44);
  // A plain two-point cable after the band.
  ASSERT_TRUE(VectorArray_push(&s.c.positions, Vec3{0, 5, 0}));
  ASSERT_TRUE(VectorArray_push(&s.c.positions, Vec3{1, 5, 0}));
  ASSERT_TRUE(FloatArray_push(&s.c.radius, 0.1f));
  ASSERT_TRUE(FloatArray_push(&s.c.radius, 0.1f));
  ASSERT_TRUE(IntArray_push(&s.c.offsets, int32_t(s.c.positions.count)));
  ASSERT_TRUE(IntArray_push(&s.c.closed, 0));
  s.flags.push_back(0);
  s.rings.push_back(0);
  s.commit();
  CableTubeOptions o;
  CableWrap_tube_options_init(&o);
  o.sides_min = o.sides_max = 5;
  Mesh m;
  CableTubeStats st{};
  ASSERT_EQ(CableWrap_build_tube_mesh(&s.c, &o, &m.g, &st), 1);
  EXPECT_EQ(st.tubes, 1u);
  EXPECT_EQ(m.g.positions.count, 26u + 50u);
  EXPECT_EQ(m.g.face_offsets.count - 1, 15u + 24u);
  EXPECT_EQ(m.g.face_offsets.data[15], 50);  // the band's first face follows the tube's corners
}


// Long bands, two-layer and single-layer, appended to a tube, with
// colours and slots: written in many pieces, the mesh comes out byte for
// byte the same at 1 and 15 workers.
TEST(CableRingBands, WorkerCountLeavesLongBandsAlone) {
  Set s;
  for (int k = 0; k < 40; ++k) {  // a plain cable first: the bands append to its tube
    EXPECT_TRUE(VectorArray_push(&s.c.positions, Vec3{0.05f * float(k), 3, std::sin(0.3f * float(k))}));
    EXPECT_TRUE(FloatArray_push(&s.c.radius, 0.05f));
  }
  EXPECT_TRUE(IntArray_push(&s.c.offsets, int32_t(s.c.positions.count)));
  EXPECT_TRUE(IntArray_push(&s.c.closed, 0));
  s.flags.push_back(0);
  s.rings.push_back(0);
  s.band(8, 1500, 44);
  s.band(6, 2000, 108);
  s.band(5, 700, 44, 3);
  s.commit();
  for (uint64_t k = 0; k < s.c.positions.count; ++k) {  // a twist and a wobble along the bands
    const float x = s.c.positions.x.data[k], y = s.c.positions.y.data[k], z = s.c.positions.z.data[k];
    const float a = 0.7f * x;
    s.c.positions.y.data[k] = std::cos(a) * y - std::sin(a) * z + 0.2f * std::sin(3 * x);
    s.c.positions.z.data[k] = std::sin(a) * y + std::cos(a) * z;
    s.c.radius.data[k] = 0.01f + 0.005f * std::sin(0.01f * float(k));
  }
  ASSERT_TRUE(VectorArray_resize(&s.c.colors, s.c.positions.count));
  for (uint64_t k = 0; k < s.c.colors.count; ++k)
    s.c.colors.x.data[k] = float(k % 11) / 11.0f, s.c.colors.y.data[k] = 0.5f, s.c.colors.z.data[k] = 0.25f;
  auto* slot = static_cast<int64_t*>(
      Curves_get_or_add_attribute(&s.c, "cable_slot", kAttributeInt64, kCurvesDomainCurve)->data);
  for (int i = 0; i < 4; ++i) slot[i] = i + 1;
  std::vector<unsigned char> bytes[2];
  for (int pooled = 0; pooled < 2; ++pooled) {
    const int32_t was = Parallel_set_serial(pooled ? 0 : 1);
    Mesh m;
    ASSERT_EQ(CableWrap_build_tube_mesh(&s.c, nullptr, &m.g, nullptr), 1);
    Parallel_set_serial(was);
    ASSERT_TRUE(m.g.has_colors);
    EXPECT_GT(m.g.positions.count, uint64_t(2 * 1500 * 9 + 4 * 9 + 2000 * 7 + 2 * 700 * 6 + 4 * 6)) << "tube and bands";
    ASSERT_NE(Geometry_find_attribute(&m.g, "material_slot", kGeometryDomainFace), nullptr);
    bytes[pooled] = test::CableMesh_bytes(m.g);
  }
  ASSERT_EQ(bytes[0].size(), bytes[1].size());
  EXPECT_TRUE(bytes[0] == bytes[1]);
}

}  // namespace
}  // namespace brim
