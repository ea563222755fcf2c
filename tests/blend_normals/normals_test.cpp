// Mesh normals on hand-built records: closed forms for cubes, folds, flat
// fans and custom data; serial against pooled and direct against batched
// fans bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "blend/normals/normals.h"
#include "runtime/parallel/parallel.h"

using namespace brim_blend;

namespace {

template <class T, class U>
void Fill(DnaArray<T>* a, const std::vector<U>& v) {
  a->owned.resize(v.size());
  for (size_t i = 0; i < v.size(); ++i) std::memcpy(&a->owned[i], &v[i], sizeof(T));
  a->data = a->owned.data();
  a->count = a->owned.size();
}

// A mesh record from points and faces, with edges numbered in first-use
// order and corner edges filled in.
struct TestMesh {
  std::unique_ptr<BlendFile> file = std::make_unique<BlendFile>();
  BlendMesh mesh;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> edges;

  TestMesh(const std::vector<float>& points, const std::vector<std::vector<uint32_t>>& faces, int32_t version = 401) {
    file->version = version;
    mesh.file = file.get();
    std::vector<uint32_t> offsets{0}, verts, corner_edges;
    for (const auto& f : faces) {
      for (size_t i = 0; i < f.size(); ++i) {
        const uint32_t a = f[i], b = f[(i + 1) % f.size()];
        const auto key = std::minmax(a, b);
        auto it = edges.emplace(key, static_cast<uint32_t>(edges.size())).first;
        verts.push_back(a);
        corner_edges.push_back(it->second);
      }
      offsets.push_back(static_cast<uint32_t>(verts.size()));
    }
    mesh.vertex_count = static_cast<uint32_t>(points.size() / 3);
    mesh.face_count = static_cast<uint32_t>(faces.size());
    mesh.corner_count = static_cast<uint32_t>(verts.size());
    mesh.edge_count = static_cast<uint32_t>(edges.size());
    Fill(&mesh.positions, points);
    Fill(&mesh.face_offsets, offsets);
    Fill(&mesh.corner_verts, verts);
    Fill(&mesh.corner_edges, corner_edges);
    mesh.ok = true;
  }
  uint32_t edge(uint32_t a, uint32_t b) const { return edges.at(std::minmax(a, b)); }
  void sharp_edges(const std::vector<std::pair<uint32_t, uint32_t>>& list) {
    std::vector<uint8_t> flags(mesh.edge_count, 0);
    for (auto [a, b] : list) flags[edge(a, b)] = 1;
    Fill(&mesh.sharp_edges, flags);
  }
  void all_edges_sharp() { Fill(&mesh.sharp_edges, std::vector<uint8_t>(mesh.edge_count, 1)); }
};

struct Result {
  std::vector<float> n;
  int32_t domain = -1;
};
Result Compute(const BlendMesh& m, bool custom = true) {
  Result r;
  BlendMeshNormals_compute(m, &r.n, &r.domain, custom);
  return r;
}

const std::vector<float> kCubePoints = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1,
                                        -1, -1, 1,  1, -1, 1,  1, 1, 1,  -1, 1, 1};
const std::vector<std::vector<uint32_t>> kCubeFaces = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                                       {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};

// Outward axis normal of a cube face from its points' shared coordinate.
std::array<float, 3> Cube_face_normal(const std::vector<uint32_t>& f) {
  std::array<float, 3> n{0, 0, 0};
  for (int axis = 0; axis < 3; ++axis) {
    const float v = kCubePoints[3 * f[0] + axis];
    bool same = true;
    for (uint32_t p : f) same = same && kCubePoints[3 * p + axis] == v;
    if (same) n[axis] = v;
  }
  return n;
}

void Expect_cube_face_normals(const Result& r) {
  ASSERT_EQ(r.domain, kBlendNormalsCorner);
  ASSERT_EQ(r.n.size(), 24u * 3);
  uint32_t k = 0;
  for (const auto& f : kCubeFaces) {
    const auto want = Cube_face_normal(f);
    for (size_t i = 0; i < f.size(); ++i, ++k)
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(r.n[3 * k + a], want[a], 1e-6) << "corner " << k;
  }
}

void Expect_cube_point_normals(const Result& r) {
  ASSERT_EQ(r.domain, kBlendNormalsPoint);
  ASSERT_EQ(r.n.size(), 8u * 3);
  const float s = 1.0f / std::sqrt(3.0f);
  for (uint32_t v = 0; v < 8; ++v)
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(r.n[3 * v + a], kCubePoints[3 * v + a] * s, 1e-6) << "point " << v;
}

TEST(BlendMeshNormals, CubeTable) {
  struct Case {
    const char* name;
    int32_t version;
    bool all_faces_sharp, all_edges_sharp;
    uint32_t auto_smooth;
    float angle;
    bool split;
  };
  const Case cases[] = {
      {"smooth", 401, false, false, 0, 0, false},
      {"all faces sharp", 401, true, false, 0, 0, true},
      {"all edges sharp", 401, false, true, 0, 0, true},
      {"400 ignores sharp edges without auto smooth", 400, false, true, 0, 0, false},
      {"400 auto smooth 30 degrees splits at 90", 400, false, false, 1, 0.5235988f, true},
      {"400 auto smooth 100 degrees keeps 90 smooth", 400, false, false, 1, 1.745329f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMesh t(kCubePoints, kCubeFaces, c.version);
    if (c.all_faces_sharp) Fill(&t.mesh.sharp_faces, std::vector<uint8_t>(6, 1));
    if (c.all_edges_sharp) t.all_edges_sharp();
    t.mesh.auto_smooth = c.auto_smooth;
    t.mesh.auto_smooth_angle = c.angle;
    const Result r = Compute(t.mesh);
    if (c.split) {
      Expect_cube_face_normals(r);
    } else if (c.auto_smooth) {
      // The fan path keeps one normal per corner; each equals its point's.
      ASSERT_EQ(r.domain, kBlendNormalsCorner);
      for (uint32_t k = 0; k < 24; ++k) {
        const uint32_t v = t.mesh.corner_verts.data[k];
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(r.n[3 * k + a], kCubePoints[3 * v + a] / std::sqrt(3.0f), 1e-6);
      }
    } else {
      Expect_cube_point_normals(r);
    }
  }
}

TEST(BlendMeshNormals, NotReadyOrEmptyGivesZeroCorners) {
  TestMesh t(kCubePoints, kCubeFaces);
  t.mesh.ok = false;
  Result r = Compute(t.mesh);
  EXPECT_EQ(r.domain, kBlendNormalsCorner);
  ASSERT_EQ(r.n.size(), 72u);
  for (float v : r.n) EXPECT_EQ(v, 0.0f);
  TestMesh none({0, 0, 0}, {});
  r = Compute(none.mesh);
  EXPECT_EQ(r.domain, kBlendNormalsCorner);
  EXPECT_TRUE(r.n.empty());
}

// Two quads folded along the x axis edge (0,1) by `degrees` from flat.
TestMesh Fold(float degrees, int32_t version) {
  const float t = degrees * 3.14159265f / 180.0f;
  return TestMesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, -std::cos(t), std::sin(t), 0, -std::cos(t), std::sin(t)},
                  {{0, 1, 2, 3}, {1, 0, 5, 4}}, version);
}

TEST(BlendMeshNormals, AutoSmoothAngleOnAFold) {
  for (float fold : {10.0f, 90.0f}) {
    SCOPED_TRACE(fold);
    TestMesh t = Fold(fold, 400);
    t.mesh.auto_smooth = 1;
    t.mesh.auto_smooth_angle = 0.5235988f;  // 30 degrees
    const Result r = Compute(t.mesh);
    ASSERT_EQ(r.domain, kBlendNormalsCorner);
    // Corners 0 (face 0, point 0) and 5 (face 1, point 0).
    const float d = r.n[0] * r.n[15] + r.n[1] * r.n[16] + r.n[2] * r.n[17];
    if (fold < 30.0f)
      EXPECT_NEAR(d, 1.0f, 1e-6);  // shared normal
    else
      EXPECT_NEAR(d, std::cos(fold * 3.14159265f / 180.0f), 1e-5);  // the two face normals
  }
}

TEST(BlendMeshNormals, ThreeFacesOnOneEdgeAreNeverLinkedAcrossIt) {
  // Three quads around edge (0,1): flat, up, and at 45 degrees.
  const float s = std::sqrt(0.5f);
  TestMesh t({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, -s, s, 0, -s, s},
             {{0, 1, 2, 3}, {1, 0, 5, 4}, {1, 0, 7, 6}}, 400);
  t.mesh.auto_smooth = 1;
  t.mesh.auto_smooth_angle = 3.14159f;  // no angle splits
  const Result r = Compute(t.mesh);
  ASSERT_EQ(r.domain, kBlendNormalsCorner);
  const float want[3][3] = {{0, 0, 1}, {0, -1, 0}, {0, -s, -s}};
  for (uint32_t f = 0; f < 3; ++f) {
    const uint32_t k = 4 * f + (f == 0 ? 0 : 1);  // the corner at point 0
    ASSERT_EQ(t.mesh.corner_verts.data[k], 0u);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(std::fabs(r.n[3 * k + a]), std::fabs(want[f][a]), 1e-6) << f;
  }
  // Control: two of the faces alone share the edge and one normal there.
  TestMesh two({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1}, {{0, 1, 2, 3}, {1, 0, 5, 4}}, 400);
  two.mesh.auto_smooth = 1;
  two.mesh.auto_smooth_angle = 3.14159f;
  const Result r2 = Compute(two.mesh);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(r2.n[a], r2.n[15 + a], 1e-6);
}

TEST(BlendMeshNormals, CustomNormalAttributeOnEachDomain) {
  struct Case {
    int32_t domain;
    uint32_t elements;
  };
  for (const Case& c : {Case{0, 8}, Case{0, 5}, Case{2, 6}, Case{1, 24}}) {
    SCOPED_TRACE(testing::Message() << "domain " << c.domain << " elements " << c.elements);
    TestMesh t(kCubePoints, kCubeFaces);
    std::vector<float> values;
    for (uint32_t i = 0; i < c.elements; ++i) values.insert(values.end(), {2.0f * (i + 1), 0.0f, 0.0f});
    values[3] = 0;  // element 1 is all zero: its corners take their face normal
    Fill(&t.mesh.custom_normals, values);
    t.mesh.custom_normals_domain = c.domain;
    const Result r = Compute(t.mesh);
    ASSERT_EQ(r.domain, kBlendNormalsCorner);
    uint32_t k = 0;
    for (uint32_t f = 0; f < 6; ++f) {
      const auto fn = Cube_face_normal(kCubeFaces[f]);
      for (uint32_t i = 0; i < 4; ++i, ++k) {
        const uint32_t el = c.domain == 0 ? kCubeFaces[f][i] : (c.domain == 2 ? f : k);
        const bool face = el >= c.elements || el == 1;
        const float want[3] = {face ? fn[0] : 1.0f, face ? fn[1] : 0.0f, face ? fn[2] : 0.0f};
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(r.n[3 * k + a], want[a], 1e-6) << "corner " << k;
      }
    }
    // Switched off, the attribute is not read.
    EXPECT_EQ(Compute(t.mesh, false).domain, kBlendNormalsPoint);
  }
}

// A flat 3 x 3 grid of quads in z = 0; point 5 (1,1) is the centre of a
// closed fan of four corners.
TestMesh Grid(int32_t version = 401) {
  std::vector<float> p;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) p.insert(p.end(), {float(x), float(y), 0.0f});
  std::vector<std::vector<uint32_t>> f;
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 3; ++x) f.push_back({y * 4 + x, y * 4 + x + 1, y * 4 + x + 5, y * 4 + x + 4});
  return TestMesh(p, f, version);
}

TEST(BlendMeshNormals, CustomPairsDecodeInTheFanSpace) {
  TestMesh t = Grid();
  const uint32_t K = t.mesh.corner_count;
  std::vector<int16_t> pairs(2 * K, 0);
  Fill(&t.mesh.legacy_normals, pairs);
  const Result zeros = Compute(t.mesh);
  // All (0, 0): exactly the normals without the data (fans of a smooth
  // grid: (0, 0, 1) everywhere).
  ASSERT_EQ(zeros.domain, kBlendNormalsCorner);
  for (uint32_t k = 0; k < K; ++k) EXPECT_EQ(zeros.n[3 * k + 2], 1.0f);

  // Corners at the centre point 5: faces 0 (corner 2), 1 (corner 7),
  // 3 (corner 13), 4 (corner 16). The smallest corner's next vertex is 6:
  // reference (-1, 0, 0), its orthogonal n x ref = (0, -1, 0). The
  // reference angle is pi/2 (all neighbours in the plane), so (32767, 0)
  // and (-32767, 0) turn the normal onto (-1, 0, 0).
  struct Case {
    int16_t p, q;
    float want[3];
    float tol;
  };
  for (const Case& c : {Case{32767, 0, {-1, 0, 0}, 2e-6f}, Case{-32767, 0, {-1, 0, 0}, 2e-6f},
                        Case{0, 1234, {0, 0, 1}, 0}, Case{16384, 0, {-0.70710677f, 0, 0.70710677f}, 2e-4f},
                        // beta reference 2 pi on a closed fan: q = 8192 is a quarter turn about the normal
                        Case{32767, 8192, {0, -1, 0}, 2e-4f}}) {
    SCOPED_TRACE(testing::Message() << c.p << " " << c.q);
    std::vector<int16_t> pr(2 * K, 0);
    pr[2 * 2] = c.p;
    pr[2 * 2 + 1] = c.q;
    Fill(&t.mesh.legacy_normals, pr);
    for (int32_t direct : {0, 1}) {
      BlendMeshNormals_set_direct_fans(direct);
      const Result r = Compute(t.mesh);
      BlendMeshNormals_set_direct_fans(0);
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(r.n[3 * 2 + a], c.want[a], c.tol) << "direct " << direct;
      // The other corners of the fan keep the fan normal.
      EXPECT_EQ(r.n[3 * 7 + 2], 1.0f);
    }
  }
  // Version 400 without auto smooth ignores the pairs.
  TestMesh old = Grid(400);
  std::vector<int16_t> pr(2 * K, 0);
  pr[4] = 32767;
  Fill(&old.mesh.legacy_normals, pr);
  EXPECT_EQ(Compute(old.mesh).domain, kBlendNormalsPoint);
}

TEST(BlendMeshNormals, OpposedFacesFallBackToFaceNormals) {
  // One square twice, the second copy wound the other way: every corner
  // is linked to its twin and each fan's normal cancels exactly. Zero
  // custom pairs send the mesh through the fan stage.
  TestMesh t({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {{0, 1, 2, 3}, {1, 0, 3, 2}}, 401);
  Fill(&t.mesh.legacy_normals, std::vector<int16_t>(2 * t.mesh.corner_count, 0));
  const Result r = Compute(t.mesh);
  ASSERT_EQ(r.domain, kBlendNormalsCorner);
  for (uint32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(r.n[3 * k], 0.0f) << k;
    EXPECT_EQ(r.n[3 * k + 1], 0.0f) << k;
    EXPECT_EQ(r.n[3 * k + 2], k < 4 ? 1.0f : -1.0f) << k;
  }
}

// A wavy grid of n x n quads with random sharp edges and custom pairs.
TestMesh Big(uint32_t n, bool pairs, uint32_t seed) {
  std::vector<float> p;
  for (uint32_t y = 0; y <= n; ++y)
    for (uint32_t x = 0; x <= n; ++x)
      p.insert(p.end(), {float(x), float(y), 0.3f * std::sin(0.37f * x) * std::cos(0.21f * y)});
  std::vector<std::vector<uint32_t>> f;
  const uint32_t w = n + 1;
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) f.push_back({y * w + x, y * w + x + 1, (y + 1) * w + x + 1, (y + 1) * w + x});
  TestMesh t(p, f, 401);
  std::mt19937 rng(seed);
  std::vector<uint8_t> sharp(t.mesh.edge_count);
  for (auto& s : sharp) s = rng() % 7 == 0;
  Fill(&t.mesh.sharp_edges, sharp);
  if (pairs) {
    std::vector<int16_t> pr(2 * t.mesh.corner_count);
    for (auto& v : pr) v = rng() % 3 == 0 ? 0 : static_cast<int16_t>(static_cast<int32_t>(rng() % 65535) - 32767);
    Fill(&t.mesh.legacy_normals, pr);
  }
  return t;
}

bool Same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
}

TEST(BlendMeshNormals, DirectAndBatchedFansAgree) {
  TestMesh t = Big(60, true, 7);
  BlendMeshNormals_set_direct_fans(1);
  const Result direct = Compute(t.mesh);
  BlendMeshNormals_set_direct_fans(0);
  const Result batched = Compute(t.mesh);
  EXPECT_TRUE(Same_bits(direct.n, batched.n));
  for (float v : batched.n) ASSERT_TRUE(std::isfinite(v));
}

TEST(BlendMeshNormals, WorkerCountSerialAndPoolAgree) {
  for (bool pairs : {false, true}) {
    SCOPED_TRACE(pairs);
    TestMesh t = Big(300, pairs, 11);  // 360,000 corners: the pooled stages
    const int32_t was = brim::Parallel_set_serial(1);
    const Result serial = Compute(t.mesh);
    brim::Parallel_set_serial(was);
    const Result pooled = Compute(t.mesh);
    EXPECT_EQ(serial.domain, pooled.domain);
    EXPECT_TRUE(Same_bits(serial.n, pooled.n));
    // Smooth variant: point normals on the pool equal the serial ones.
    Fill(&t.mesh.sharp_edges, std::vector<uint8_t>());
    Fill(&t.mesh.legacy_normals, std::vector<int16_t>());
    brim::Parallel_set_serial(1);
    const Result s2 = Compute(t.mesh);
    brim::Parallel_set_serial(was);
    const Result p2 = Compute(t.mesh);
    EXPECT_EQ(s2.domain, kBlendNormalsPoint);
    EXPECT_TRUE(Same_bits(s2.n, p2.n));
  }
}

TEST(BlendMeshNormals, CountersSumTheStages) {
  BlendMeshNormals_reset_counters();
  uint64_t c[kBlendNormalsCounters];
  BlendMeshNormals_read_counters(c);
  for (uint64_t v : c) EXPECT_EQ(v, 0u);
  TestMesh t = Big(200, true, 3);
  Compute(t.mesh);
  BlendMeshNormals_read_counters(c);
  EXPECT_GT(c[0] + c[1] + c[2] + c[5] + c[6], 0u);
  BlendMeshNormals_reset_counters();
  BlendMeshNormals_read_counters(c);
  for (uint64_t v : c) EXPECT_EQ(v, 0u);
}

}  // namespace
