// Point instancers: the matrix decomposition against numpy's random TRS
// matrices and scipy's quaternions, its refusals, and the instancer prim
// with its prototypes, per-instance arrays and leftovers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "prims_fixture.h"

namespace brim_usdw {
namespace {

// The row-vector matrix of translation t, unit quaternion q (x, y, z, w)
// and scales s: row i is s_i times row i of the rotation.
void Recompose(const float* t, const float* q, const float* s, double* m) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  // Column-vector rotation; the row-vector form is its transpose.
  const double rc[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                           {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                           {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  // Reading rc[j][i] instead of rc[i][j] does the transpose. A quarter turn about z has rc[1][0] =
  // 1, so row 0 of m becomes (0, s[0], 0): the x axis lands on y, scaled by the x scale.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i * 4 + j] = s[i] * rc[j][i];
    m[i * 4 + 3] = 0;
    m[12 + i] = t[i];
  }
  m[15] = 1;
}

// Reads the file as raw doubles in the machine's own byte order. The division rounds down, so a
// trailing partial value is dropped: 20 bytes give two doubles.
std::vector<double> ReadDoubles(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::vector<double> v(bytes.size() / 8);
  std::memcpy(v.data(), bytes.data(), v.size() * 8);
  return v;
}

#if defined(BRIM_TEST_PYTHON_ORACLES)
// Checks each matrix twice: by rebuilding it from the returned parts, which needs no agreement on
// conventions, and by comparing those parts with the oracle's, which does.
TEST(UsdwDecompose, RandomTrsMatricesMatchNumpyAndScipy) {
  const std::string dir = PrimsFolder("trs");
  constexpr int kCount = 100000;
  const std::string command = std::string(BRIM_PYTHON) + " " + BRIM_USDW_PRIMS_DIR + "/oracle/prims_oracle.py trs " +
                              std::to_string(kCount) + " 7 " + dir + " > " + dir + "/log.txt 2>&1";
  // Both output streams of the script go to log.txt, so a failed run shows its own error text here
  // instead of a bare exit code.
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir + "/log.txt");
  const std::vector<double> m = ReadDoubles(dir + "/m.f64");
  const std::vector<double> q = ReadDoubles(dir + "/q.f64");
  const std::vector<double> s = ReadDoubles(dir + "/s.f64");
  ASSERT_EQ(m.size(), 16u * kCount);
  ASSERT_EQ(q.size(), 4u * kCount);
  int mirrors = 0;
  for (int i = 0; i < kCount; ++i) {
    const double* mi = &m[16 * static_cast<size_t>(i)];
    float t[3], quat[4], sc[3];
    ASSERT_TRUE(BrimUsdWriter_decompose_matrix(mi, t, quat, sc)) << i;
    double back[16];
    // The tolerance is relative above 1 and absolute below it, because the parts come back as
    // floats: an entry of 250 may be off by 2.5e-4, an entry of 0.01 by 1e-6.
    Recompose(t, quat, sc, back);
    for (int k = 0; k < 16; ++k)
      ASSERT_NEAR(back[k], mi[k], 1e-6 * std::max(1.0, std::fabs(mi[k]))) << i << " " << k;
    // q and -q are one rotation.
    const double* want = &q[4 * static_cast<size_t>(i)];
    // A negative dot product means the two quaternions lie in opposite halves. With want (0, 0, 0,
    // 1) and quat (0, 0, 0, -1) it is -1, and the flip makes them equal.
    const double sign = want[0] * quat[0] + want[1] * quat[1] + want[2] * quat[2] + want[3] * quat[3] < 0 ? -1 : 1;
    for (int k = 0; k < 4; ++k) ASSERT_NEAR(sign * quat[k], want[k], 1e-6) << i << " " << k;
    // Scales are compared with their signs, so both sides must put a mirror on the same axis.
    // Moving it to another axis would change the rotation as well.
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(sc[k], s[3 * static_cast<size_t>(i) + k], 1e-6 * std::fabs(sc[k])) << i;
    mirrors += sc[0] < 0;
  }
  // Makes sure the sample really exercises mirrors: more than 10000 of the 100000 matrices must
  // come back with a negative x scale.
  EXPECT_GT(mirrors, kCount / 10);
}
#endif

TEST(UsdwDecompose, RefusesShearZeroScaleAndProjectiveMatrices) {
  struct Case {
    const char* name;
    double m[16];
    bool taken;
  };
  // The two shear rows bracket the tolerance: rows 0 and 1 have a dot product of 1e-3 in the
  // refused case and 1e-5 in the accepted one. The tiny scale shows that a nonzero length can
  // still be refused. NaN needs its own row because every ordered comparison with it is false, so
  // a test of the form "error > limit" would let it through.
  const Case cases[] = {
      {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, true},
      {"shear 1e-3", {1, 0, 0, 0, 1e-3, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false},
      {"shear 1e-5", {1, 0, 0, 0, 1e-5, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, true},
      {"zero scale", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false},
      {"tiny scale", {1, 0, 0, 0, 0, 1e-21, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false},
      {"projective column", {1, 0, 0, 0.5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false},
      {"w not 1", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2}, false},
      {"w within 1e-9", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 + 1e-10}, true},
      {"NaN", {NAN, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false},
  };
  for (const Case& c : cases) {
    float t[3], q[4], s[3];
    EXPECT_EQ(BrimUsdWriter_decompose_matrix(c.m, t, q, s), c.taken) << c.name;
  }
  // A mirror in x: scales (-1, 1, 1) and the identity rotation.
  const double mirror[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
  float t[3], q[4], s[3];
  // The outputs start uninitialised, so a refusal must stop the test before they are read. The w
  // of 1 pins the mirror to x: expressed as a y mirror, the same matrix would need a half turn
  // about z, with w = 0.
  ASSERT_TRUE(BrimUsdWriter_decompose_matrix(mirror, t, q, s));
  EXPECT_EQ(s[0], -1.0f);
  EXPECT_EQ(s[1], 1.0f);
  EXPECT_EQ(q[3], 1.0f);
  EXPECT_EQ(t[0], 3.0f);
  EXPECT_EQ(t[2], 5.0f);
}

// Plain handles with no destructor: each test frees w itself. The ids also index w->prims, which
// some tests use to edit a prim directly.
struct Scene {
  BrimUsdWriter* w;
  uint32_t a, b;
};

// Prototypes A and B with one mesh each, instances under the root.
Scene Begin(const BrimUsdWriterOptions& o) {
  // Static storage keeps the arrays alive after Begin returns, since the mesh descriptor only
  // holds pointers to them.
  static const float points[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  static const int32_t counts[1] = {3};
  static const int32_t indices[3] = {0, 1, 2};
  Scene s{BrimUsdWriter_begin("/out/p.usda", &o), 0, 0};
  s.a = BrimUsdWriter_add_prototype(s.w, "A");
  s.b = BrimUsdWriter_add_prototype(s.w, "B");
  for (const uint32_t p : {s.a, s.b}) {
    BrimUsdMeshDesc d;
    // Must come before the assignments, so that the fields not set below have defined values.
    BrimUsdWriter_mesh_desc_init(&d);
    d.points.data = points;
    d.points.count = 3;
    d.face_vertex_counts = counts;
    d.face_vertex_count_count = 1;
    d.face_vertex_indices = indices;
    d.face_vertex_index_count = 3;
    BrimUsdWriter_add_mesh(s.w, p, "Geom", &d, nullptr);
  }
  return s;
}

// Returns a fresh copy, so a test can change further options before passing it to Begin.
BrimUsdWriterOptions InstancerOptions() {
  BrimUsdWriterOptions o = PrimsOptions();
  o.instancing = 2;
  return o;
}

// B is used first and so gets index 0, although A was added first; the instances B, A, B therefore
// give 0, 1, 0.
TEST(UsdwPointInstancer, PrototypesInFirstUseOrderAndIndices) {
  Scene s = Begin(InstancerOptions());
  BrimUsdWriter_add_instance(s.w, 0, "I0", s.b, nullptr);
  BrimUsdWriter_add_instance(s.w, 0, "I1", s.a, nullptr);
  BrimUsdWriter_add_instance(s.w, 0, "I2", s.b, nullptr);
  LoweredLayer r(s.w);
  EXPECT_EQ(r.children("/Root"), "Instancer");
  const std::string p = "/Root/Instancer";
  ASSERT_NE(r.prim(p), nullptr);
  EXPECT_EQ(r.prim(p)->type_name, "PointInstancer");
  EXPECT_EQ(r.children(p), "Prototypes");
  EXPECT_EQ(r.prim(p + "/Prototypes")->type_name, "Scope");
  EXPECT_EQ(r.children(p + "/Prototypes"), "B A");
  // No scales property is expected, because every member has unit scale.
  EXPECT_EQ(r.properties(p), "orientations positions protoIndices");
  EXPECT_EQ(r.property(p, "orientations")->type_name, std::string("quath[]"));
  EXPECT_EQ(r.property(p, "positions")->type_name, std::string("point3f[]"));
  EXPECT_EQ(r.ints(r.property(p, "protoIndices")), (std::vector<int32_t>{0, 1, 0}));
  EXPECT_EQ(r.floats(r.property(p, "positions")), std::vector<float>(9, 0.0f));
  // Each quaternion is read with its real part last, so the identity is 0, 0, 0, 1.
  EXPECT_EQ(r.halves(r.property(p, "orientations")), (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
  // The values in protoIndices select from this relationship's targets, so the target order has to
  // match the first-use order.
  ASSERT_EQ(r.prim(p)->relationships.size(), 1u);
  EXPECT_EQ(r.prim(p)->relationships[0].name, "prototypes");
  EXPECT_EQ(r.prim(p)->relationships[0].targets,
            (std::vector<std::string>{p + "/Prototypes/B", p + "/Prototypes/A"}));
  // The Xforms reference their prototype; neither they nor the instancer
  // carry kind, transform, visibility or instanceable.
  const PrimSpec* xb = r.prim(p + "/Prototypes/B");
  ASSERT_EQ(xb->references.size(), 1u);
  EXPECT_EQ(xb->references[0].prim_path, "/Root/Prototypes/B");
  EXPECT_TRUE(xb->kind.empty());
  EXPECT_EQ(xb->instanceable, -1);
  EXPECT_TRUE(r.prim(p)->kind.empty());
  EXPECT_EQ(r.prim(p)->instanceable, -1);
  EXPECT_EQ(r.lowering.point_instancers, 1);
  BrimUsdWriter_free(s.w);
}

TEST(UsdwPointInstancer, OneScaledMemberAddsScalesForAll) {
  Scene s = Begin(InstancerOptions());
  // The translation sits in the last row and is not multiplied by the scale: the position stays
  // (1, 2, 3), not (2, 4, 6).
  const float scaled[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
  BrimUsdWriter_add_instance(s.w, 0, "I0", s.a, nullptr);
  BrimUsdWriter_add_instance(s.w, 0, "I1", s.a, scaled);
  LoweredLayer r(s.w);
  const std::string p = "/Root/Instancer";
  EXPECT_EQ(r.properties(p), "orientations positions protoIndices scales");
  EXPECT_EQ(r.property(p, "scales")->type_name, std::string("float3[]"));
  EXPECT_EQ(r.floats(r.property(p, "scales")), (std::vector<float>{1, 1, 1, 2, 2, 2}));
  EXPECT_EQ(r.floats(r.property(p, "positions")), (std::vector<float>{0, 0, 0, 1, 2, 3}));
  BrimUsdWriter_free(s.w);
}

TEST(UsdwPointInstancer, ShearedHiddenAndMirroredMembers) {
  Scene s = Begin(InstancerOptions());
  const float shear[16] = {1, 0, 0, 0, 0.5f, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float mirror[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  BrimUsdWriter_add_instance(s.w, 0, "Sheared", s.a, shear);
  BrimUsdWriter_add_instance(s.w, 0, "Mirrored", s.a, mirror);
  const uint32_t hidden = BrimUsdWriter_add_instance(s.w, 0, "Hidden", s.b, nullptr);
  // Has to be set before LoweredLayer is built, as that is where the grouping is decided.
  s.w->prims[hidden].visible = 0;
  LoweredLayer r(s.w);
  // The hidden member never joins the group; the sheared one is handed
  // back and follows the instancer as a native instance.
  EXPECT_EQ(r.children("/Root"), "Hidden Instancer Sheared");
  EXPECT_EQ(r.prim("/Root/Sheared")->instanceable, 1);
  EXPECT_EQ(r.prim("/Root/Hidden")->instanceable, 1);
  // A single triple shows that only the mirrored member was kept, with its negative x scale
  // intact.
  EXPECT_EQ(r.floats(r.property("/Root/Instancer", "scales")), (std::vector<float>{-1, 1, 1}));
  // B is used by the hidden member alone, so it gets no entry among the instancer's prototypes.
  EXPECT_EQ(r.children("/Root/Instancer/Prototypes"), "A");
  BrimUsdWriter_free(s.w);
}

TEST(UsdwPointInstancer, NoMemberTakenWritesNothing) {
  Scene s = Begin(InstancerOptions());
  // The x row is all zeros, so no rotation can be recovered from it and both members are refused.
  const float zero[16] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  BrimUsdWriter_add_instance(s.w, 0, "Z0", s.a, zero);
  BrimUsdWriter_add_instance(s.w, 0, "Z1", s.b, zero);
  LoweredLayer r(s.w);
  // With the whole group handed back, not even an empty instancer may remain; both members become
  // native instances.
  EXPECT_EQ(r.children("/Root"), "Z0 Z1");
  EXPECT_EQ(r.lowering.point_instancers, 0);
  EXPECT_EQ(r.lowering.native_instances, 2);
  BrimUsdWriter_free(s.w);
}

TEST(UsdwPointInstancer, SameNamedPrototypesGetSuffixes) {
  BrimUsdWriterOptions o = InstancerOptions();
  Scene s = Begin(o);
  // A second prototype whose writer name is also "A" (names are unique
  // among prototypes, so rename one by hand).
  const uint32_t c = BrimUsdWriter_add_prototype(s.w, "C");
  s.w->prims[c].name = "A";
  BrimUsdWriter_add_instance(s.w, 0, "I0", s.a, nullptr);
  BrimUsdWriter_add_instance(s.w, 0, "I1", c, nullptr);
  LoweredLayer r(s.w);
  // Sibling prims need distinct names. The first prototype used keeps "A" and the second takes the
  // suffix.
  EXPECT_EQ(r.children("/Root/Instancer/Prototypes"), "A A_1");
  BrimUsdWriter_free(s.w);
}

TEST(UsdwPointInstancer, YUpToZUpPositions) {
  BrimUsdWriterOptions o = InstancerOptions();
  o.source_up_axis = 1;
  o.up_axis = 2;
  Scene s = Begin(o);
  // One unit up along y in the source. Turning y-up into z-up maps (x, y, z) to (x, -z, y), so (0,
  // 1, 0) becomes (0, 0, 1).
  const float up[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
  BrimUsdWriter_add_instance(s.w, 0, "I0", s.a, up);
  LoweredLayer r(s.w);
  const std::vector<float> p = r.floats(r.property("/Root/Instancer", "positions"));
  ASSERT_EQ(p.size(), 3u);
  EXPECT_NEAR(p[0], 0, 1e-7);
  EXPECT_NEAR(p[1], 0, 1e-7);
  EXPECT_NEAR(p[2], 1, 1e-7);
  BrimUsdWriter_free(s.w);
}

}  // namespace
}  // namespace brim_usdw
