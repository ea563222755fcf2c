// Tube meshes against closed forms: point, face and corner counts of flat
// and rounded caps, the enclosed volume of a straight flat-capped n-sided
// tube ((n / 2) r^2 sin(2 pi / n) L, positive when the faces point
// outward), and the same bytes at any worker count.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "cables/support/cable_mesh_bytes.h"
#include "cables/tubes/cable_tubes.h"
#include "runtime/attributes/attributes.h"
#include "runtime/parallel/parallel.h"
#if BRIM_TEST_CGAL
#include "support/mesh_measure.h"
#endif

namespace brim {
namespace {

struct Set {
  Curves c;
  Set() { Curves_init(&c); }
  ~Set() { Curves_free(&c); }
  void add(const std::vector<Vec3>& points, float radius) {
    for (Vec3 p : points) {
      EXPECT_TRUE(VectorArray_push(&c.positions, p));
      EXPECT_TRUE(FloatArray_push(&c.radius, radius));
    }
    EXPECT_TRUE(IntArray_push(&c.offsets, int32_t(c.positions.count)));
    EXPECT_TRUE(IntArray_push(&c.closed, 0));
  }
};

struct Mesh {
  Geometry g;
  Mesh() { Geometry_init(&g); }
  ~Mesh() { Geometry_free(&g); }
};

CableTubeOptions sides(int n, int caps) {
  CableTubeOptions o;
  CableWrap_tube_options_init(&o);
  o.sides_min = o.sides_max = n;
  o.caps = caps;
  return o;
}

// Signed volume by the divergence theorem over fan-triangulated faces.
double volume(const Geometry& g) {
  double v = 0;
  auto p = [&](int32_t i) {
    return std::array<double, 3>{g.positions.x.data[i], g.positions.y.data[i], g.positions.z.data[i]};
  };
  for (uint64_t f = 0; f + 1 < g.face_offsets.count; ++f) {
    const int32_t a = g.face_offsets.data[f], b = g.face_offsets.data[f + 1];
    auto p0 = p(g.corner_points.data[a]);
    for (int32_t k = a + 1; k + 1 < b; ++k) {
      auto p1 = p(g.corner_points.data[k]), p2 = p(g.corner_points.data[k + 1]);
      v += (p0[0] * (p1[1] * p2[2] - p1[2] * p2[1]) - p0[1] * (p1[0] * p2[2] - p1[2] * p2[0]) +
            p0[2] * (p1[0] * p2[1] - p1[1] * p2[0])) /
           6.0;
    }
  }
  return v;
}

TEST(CableTubeMesh, CountsOfFlatAndRoundedCaps) {
  Set s;
  s.add({{0, 0, 0}, {2, 0, 0}}, 0.1f);
  struct Case {
    int caps;
    uint64_t points, faces, corners;
  };
  for (Case c : {Case{1, 26, 15, 50}, Case{2, 38, 35, 130}, Case{0, 12, 5, 20}}) {
    CableTubeOptions o = sides(5, c.caps);
    Mesh m;
    CableTubeStats st{};
    ASSERT_EQ(CableWrap_mesh_tubes(&s.c, &o, &m.g, &st), 1);
    EXPECT_EQ(m.g.positions.count, c.points) << c.caps;
    EXPECT_EQ(m.g.face_offsets.count - 1, c.faces) << c.caps;
    EXPECT_EQ(m.g.corner_points.count, c.corners) << c.caps;
    EXPECT_EQ(st.tubes, 1u);
    EXPECT_EQ(st.rings, 2u);
    EXPECT_EQ(st.faces, c.faces);
    const AttributeEntry* slot = Geometry_find_attribute(&m.g, "material_slot", kGeometryDomainFace);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->count, c.faces);
  }
}

TEST(CableTubeMesh, FlatCappedTubeEnclosesThePolygonPrism) {
  for (int n : {3, 5, 8, 24}) {
    Set s;
    s.add({{0, 0, 0}, {3, 0, 0}}, 0.25f);
    CableTubeOptions o = sides(n, 1);
    Mesh m;
    ASSERT_EQ(CableWrap_mesh_tubes(&s.c, &o, &m.g, nullptr), 1);
    const double expect = 0.5 * n * 0.25 * 0.25 * std::sin(2 * M_PI / n) * 3.0;
    EXPECT_NEAR(volume(m.g), expect, 1e-5 * expect) << n;
  }
  // Rounded caps close the tube too (outward: positive volume, more than the prism).
  Set s;
  s.add({{0, 0, 0}, {1, 1, 0}, {2, 1, 1}}, 0.1f);
  CableTubeOptions o = sides(8, 2);
  Mesh m;
  ASSERT_EQ(CableWrap_mesh_tubes(&s.c, &o, &m.g, nullptr), 1);
  EXPECT_GT(volume(m.g), 0.0);
}

#if BRIM_TEST_CGAL
// Points within 1e-6 of an earlier one are merged: the seam column and the
// cap rims repeat ring positions.
test::MeasureMesh welded(const Geometry& g) {
  test::MeasureMesh m = test::MeasureMesh_of(&g);
  std::vector<double> kept;
  std::vector<int> remap(m.points.size() / 3);
  for (size_t i = 0; i < remap.size(); ++i) {
    int found = -1;
    for (size_t k = 0; k < kept.size() / 3 && found < 0; ++k) {
      double d = 0;
      for (int c = 0; c < 3; ++c) d = std::max(d, std::fabs(kept[3 * k + c] - m.points[3 * i + c]));
      if (d < 1e-6) found = int(k);
    }
    if (found < 0) {
      found = int(kept.size() / 3);
      for (int c = 0; c < 3; ++c) kept.push_back(m.points[3 * i + c]);
    }
    remap[i] = found;
  }
  test::MeasureMesh out;
  out.points = kept;
  for (size_t t = 0; t + 2 < m.triangles.size(); t += 3) {
    int a = remap[m.triangles[t]], b = remap[m.triangles[t + 1]], c = remap[m.triangles[t + 2]];
    if (a == b || b == c || a == c) continue;  // collapsed at an apex or centre
    out.triangles.insert(out.triangles.end(), {uint32_t(a), uint32_t(b), uint32_t(c)});
  }
  return out;
}

TEST(CableTubeMesh, WeldedCappedTubesAreClosedAndOutward) {
  for (int caps : {1, 2}) {
    Set s;
    s.add({{0, 0, 0}, {1, 0.5f, 0}, {2, 0.5f, 1}, {2.5f, 0, 1.5f}}, 0.1f);
    CableTubeOptions o = sides(6, caps);
    Mesh m;
    ASSERT_EQ(CableWrap_mesh_tubes(&s.c, &o, &m.g, nullptr), 1);
    test::MeasureMesh w = welded(m.g);
    EXPECT_TRUE(test::Measure_is_closed(w)) << caps;
    EXPECT_TRUE(test::Measure_is_outward(w)) << caps;
  }
}
#endif

TEST(CableTubeMesh, EveryBuildStartsFromAnEmptyMesh) {
  Set s;
  s.add({{0, 0, 0}, {1, 0, 0}}, 0.1f);
  Mesh m;
  CableTubeOptions o = sides(5, 1);
  ASSERT_EQ(CableWrap_mesh_tubes(&s.c, &o, &m.g, nullptr), 1);
  ASSERT_GT(m.g.positions.count, 0u);
  // A second build into the same mesh starts from empty; no curves, no mesh.
  Set none;
  ASSERT_EQ(CableWrap_mesh_tubes(&none.c, &o, &m.g, nullptr), 1);
  EXPECT_EQ(m.g.positions.count, 0u);
  EXPECT_EQ(CableWrap_mesh_tubes(&s.c, &o, nullptr, nullptr), 0);
}

TEST(CableTubeMesh, WorkerCountLeavesTheMeshBytesAlone) {
  Set s;
  for (int i = 0; i < 120; ++i) {
    std::vector<Vec3> wave;
    for (int k = 0; k < 20; ++k) wave.push_back(Vec3{k * 0.1f, std::sin(k * 0.4f + i), float(i) * 0.3f});
    s.add(wave, 0.02f + 0.0002f * i);
  }
  CableTubeOptions o;
  CableWrap_tube_options_init(&o);
  Mesh serial, pooled;
  int32_t before = Parallel_set_serial(1);
  ASSERT_EQ(CableWrap_mesh_tubes(&s.c, &o, &serial.g, nullptr), 1);
  Parallel_set_serial(0);
  ASSERT_EQ(CableWrap_mesh_tubes(&s.c, &o, &pooled.g, nullptr), 1);
  Parallel_set_serial(before);
  ASSERT_EQ(serial.g.positions.count, pooled.g.positions.count);
  const uint64_t n = serial.g.positions.count;
  EXPECT_EQ(0, memcmp(serial.g.positions.x.data, pooled.g.positions.x.data, n * 4));
  EXPECT_EQ(0, memcmp(serial.g.normals.z.data, pooled.g.normals.z.data, n * 4));
  EXPECT_EQ(0, memcmp(serial.g.uvs.y.data, pooled.g.uvs.y.data, n * 4));
  ASSERT_EQ(serial.g.corner_points.count, pooled.g.corner_points.count);
  EXPECT_EQ(0, memcmp(serial.g.corner_points.data, pooled.g.corner_points.data, serial.g.corner_points.count * 4));
}

}  // namespace
}  // namespace brim

#include "cables/attributes/cable_attributes.h"

namespace brim {
namespace {

// The eight-wide ring writer against the per-vertex rule: side counts with
// and without a tail lane, flat and ribbed cables (styles 1 and 3), a
// closed loop, a taper (radius slope) and colours; the mesh bytes agree.
TEST(CableTubeMesh, WideRingWriterEqualsThePerVertexRule) {
  Set s;
  s.add({{0, 0, 0}, {1, 0.2f, 0}, {2, 0, 0.5f}, {3, 1, 1}}, 0.1f);
  s.add({{0, 2, 0}, {1, 2.5f, 0}, {2, 2, 1}}, 0.05f);
  s.add({{0, 4, 0}, {1, 4, 0}, {1, 5, 0}, {0, 5, 0}}, 0.08f);
  s.add({{3, 0, 0}, {4, 0, 0}, {5, 0.5f, 0}}, 0.2f);
  s.c.closed.data[2] = 1;
  s.c.radius.data[s.c.offsets.data[3] + 2] = 0.05f;  // a taper
  ASSERT_TRUE(VectorArray_resize_fill(&s.c.colors, s.c.positions.count, Vec3{0.2f, 0.4f, 0.6f}));
  ASSERT_EQ(CableBuilder_cable_attrs_ensure(&s.c), 1);
  CableAttrView v;
  ASSERT_EQ(CableBuilder_cable_attrs_get(&s.c, &v), 1);
  v.flat[1] = 0.5f;
  v.style[0] = 1;
  v.style[3] = 3;
  for (int n : {5, 7, 8, 13, 24}) {
    CableTubeOptions o = sides(n, 2);
    o.rib_depth = 0.3f;
    std::vector<float> bytes[2];
    for (int wide = 0; wide < 2; ++wide) {
      const int32_t was = CableWrap_set_wide_rings(wide);
      Mesh m;
      ASSERT_EQ(CableWrap_mesh_tubes(&s.c, &o, &m.g, nullptr), 1) << n;
      CableWrap_set_wide_rings(was);
      for (const VectorArray* a : {&m.g.positions, &m.g.normals, &m.g.uvs, &m.g.colors})
        for (const FloatArray* f : {&a->x, &a->y, &a->z}) bytes[wide].insert(bytes[wide].end(), f->data, f->data + f->count);
    }
    ASSERT_EQ(bytes[0].size(), bytes[1].size()) << n;
    EXPECT_EQ(0, memcmp(bytes[0].data(), bytes[1].data(), bytes[0].size() * sizeof(float))) << n;
  }
}


// A few long cables beside many short ones: every pass of the build and
// the output, which a long cable writes in many pieces, give the same bytes
// at 1 and 15 workers. Helices bend enough for rings at every point; the
// cases mix rib styles, a flat cable, a closed loop, both cap kinds and
// colours along the cables.
TEST(CableTubeMesh, WorkerCountLeavesLongCablesAlone) {
  Set s;
  for (int i = 0; i < 4; ++i) {
    std::vector<Vec3> helix;
    for (int k = 0; k < 6000; ++k) {
      const float a = 0.11f * float(k);
      helix.push_back(Vec3{std::cos(a) * (1.0f + 0.1f * i), 0.002f * float(k), std::sin(a) * (1.0f + 0.1f * i) + 3 * i});
    }
    s.add(helix, 0.03f + 0.01f * i);
  }
  for (int i = 0; i < 300; ++i) s.add({{0, 0, -float(i)}, {0.5f, 0.1f, -float(i)}, {1, 0, -float(i) - 0.2f}}, 0.01f);
  s.c.closed.data[3] = 1;
  for (uint64_t k = 0; k < s.c.radius.count; ++k) s.c.radius.data[k] *= 1.0f + 0.3f * std::sin(0.01f * float(k));
  ASSERT_TRUE(VectorArray_resize(&s.c.colors, s.c.positions.count));
  for (uint64_t k = 0; k < s.c.colors.count; ++k)
    s.c.colors.x.data[k] = 0.5f + 0.5f * std::sin(0.003f * float(k)), s.c.colors.y.data[k] = 0.25f,
    s.c.colors.z.data[k] = float(k % 7) / 7.0f;
  ASSERT_EQ(CableBuilder_cable_attrs_ensure(&s.c), 1);
  CableAttrView v;
  ASSERT_EQ(CableBuilder_cable_attrs_get(&s.c, &v), 1);
  v.style[0] = 1, v.style[1] = 2, v.style[2] = 3;
  v.flat[2] = 0.5f;
  for (uint64_t i = 0; i < Curves_curve_count(&s.c); ++i) v.slot[i] = int64_t(i % 5);
  for (int caps : {1, 2}) {
    CableTubeOptions o = sides(12, caps);
    o.sides_min = 5;
    o.rib_depth = 0.2f;
    o.face_budget = 0;
    std::vector<unsigned char> bytes[2];
    for (int pooled = 0; pooled < 2; ++pooled) {
      const int32_t was = Parallel_set_serial(pooled ? 0 : 1);
      Mesh m;
      ASSERT_EQ(CableWrap_mesh_tubes(&s.c, &o, &m.g, nullptr), 1) << caps;
      Parallel_set_serial(was);
      ASSERT_TRUE(m.g.has_colors);
      EXPECT_GT(m.g.positions.count, 200000u) << "long enough to be written in many pieces";
      ASSERT_NE(Geometry_find_attribute(&m.g, "material_slot", kGeometryDomainFace), nullptr);
      bytes[pooled] = test::CableMesh_bytes(m.g);
    }
    ASSERT_EQ(bytes[0].size(), bytes[1].size()) << caps;
    EXPECT_TRUE(bytes[0] == bytes[1]) << caps;
  }
}

}  // namespace
}  // namespace brim
