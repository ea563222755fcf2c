// The Geometry-to-scene conversion: point path and welding, triangulation,
// channel selection, refusals, the V flip, skin weights and their limit,
// morph targets, extra UV sets, the baked root transform, the weld of drawn
// meshes against a brute-force count, and the same scene from one worker
// and from the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "export_test_support.h"
#include "io/export/scene/scene.h"
#include "runtime/math/math.h"

using namespace brim;
using export_test::Mesh;

namespace {

// One conversion with its own scene; freed with the object.
struct Converted {
  ObjectsIOScene scene;
  ObjectsIOWriteOptions options;
  int ok = 0;
  std::string error;
  Converted(const Geometry* g, uint32_t flip_v = 0, void (*tune)(ObjectsIOWriteOptions*) = nullptr,
            uint32_t gltf = 0) {
    ObjectsIO_write_options_init(&options);
    if (tune) tune(&options);
    ObjectsIOSceneBuildParams p{&options, gltf, flip_v};
    ObjectsIO_scene_init(&scene);
    ObjectsIO_set_error(nullptr);
    ok = ObjectsIO_geometry_to_scene(g, &p, &scene);
    error = ObjectsIO_last_error();
  }
  ~Converted() { ObjectsIO_scene_free(&scene); }
  const ObjectsIOSceneMesh& mesh() const { return scene.meshes[0]; }
  size_t vertices() const { return scene.meshes[0].position_x.size(); }
};

std::vector<float> Repeat(const std::vector<float>& per_face, size_t times) {
  std::vector<float> out;
  for (size_t i = 0; i < per_face.size(); i += 3) {
    for (size_t k = 0; k < times; ++k) out.insert(out.end(), per_face.begin() + i, per_face.begin() + i + 3);
  }
  return out;
}

}  // namespace

TEST(scene, CubePointPathAndTriangulation) {
  Mesh m;
  export_test::Set_cube(m.get());
  std::vector<float> n;
  for (int i = 0; i < 8; ++i) n.insert(n.end(), {0.0f, 0.0f, 1.0f});
  export_test::Fill3(&m.g.normals, n);
  m.g.has_normals = 1;
  {
    Converted c(m.get());
    ASSERT_EQ(c.ok, 1) << c.error;
    EXPECT_EQ(c.vertices(), 8u);
    EXPECT_EQ(c.mesh().face_offsets, (std::vector<uint32_t>{0, 4, 8, 12, 16, 20, 24}));
    EXPECT_EQ(c.mesh().name, "mesh");
    ASSERT_EQ(c.scene.nodes.size(), 1u);
    EXPECT_EQ(c.scene.nodes[0].name, "mesh");
    EXPECT_EQ(c.scene.nodes[0].transform_baked, 1);
    EXPECT_EQ(c.scene.nodes[0].material, -1);
    EXPECT_EQ(c.scene.nodes[0].motion_binding, -1);
    // P = K counts nothing here: 8 points, 24 corners; indices are points.
    std::vector<uint32_t> points(m.g.corner_points.data, m.g.corner_points.data + 24);
    EXPECT_EQ(c.mesh().indices, points);
  }
  Converted t(m.get(), 0, [](ObjectsIOWriteOptions* o) { o->triangulate = 1; });
  ASSERT_EQ(t.ok, 1);
  EXPECT_EQ(t.vertices(), 8u);
  ASSERT_EQ(t.mesh().face_offsets.size(), 13u);
  for (uint32_t i = 0; i <= 12; ++i) EXPECT_EQ(t.mesh().face_offsets[i], 3 * i);
  EXPECT_EQ(t.mesh().indices.size(), 36u);
}

TEST(scene, CubeWeldsTo24And8) {
  Mesh m;
  export_test::Set_cube(m.get());
  // One normal per face on all four of its corners.
  export_test::Fill3(&m.g.normals, Repeat({0, 0, -1, 0, 0, 1, 0, -1, 0, 1, 0, 0, 0, 1, 0, -1, 0, 0}, 4));
  m.g.has_normals = 1;
  {
    Converted c(m.get());
    ASSERT_EQ(c.ok, 1);
    EXPECT_EQ(c.vertices(), 24u);
    // Every corner's vertex carries its face's normal and its point.
    for (uint32_t s = 0; s < 24; ++s) {
      const uint32_t v = c.mesh().indices[s];
      EXPECT_EQ(c.mesh().normal_x[v], m.g.normals.x.data[s]);
      EXPECT_EQ(c.mesh().normal_z[v], m.g.normals.z.data[s]);
      const int32_t p = m.g.corner_points.data[s];
      EXPECT_EQ(c.mesh().position_x[v], m.g.positions.x.data[p]);
    }
  }
  // Per-corner uvs equal at each point and per-point normals: back to 8.
  Mesh w;
  export_test::Set_cube(w.get());
  std::vector<float> pn, uv;
  for (int i = 0; i < 8; ++i) pn.insert(pn.end(), {0.0f, 1.0f, 0.0f});
  for (int s = 0; s < 24; ++s) {
    const int32_t p = w.g.corner_points.data[s];
    uv.insert(uv.end(), {0.1f * p, 0.05f * p, 0.0f});
  }
  export_test::Fill3(&w.g.normals, pn);
  export_test::Fill3(&w.g.uvs, uv);
  w.g.has_normals = w.g.has_uvs = 1;
  Converted c(w.get());
  ASSERT_EQ(c.ok, 1);
  EXPECT_EQ(c.vertices(), 8u);
  // Vertices are numbered point by point.
  for (uint32_t v = 0; v < 8; ++v) EXPECT_EQ(c.mesh().position_x[v], w.g.positions.x.data[v]);
}

// Hard-corner flags with point normals: the export splits a point only
// where hard edges part its faces. Flagging a corner makes the edge leaving
// it hard; two hard edges meeting at cube corner 0 split only that point.
TEST(scene, HardCornerFlagsSplitAlongHardEdges) {
  struct Case {
    const char* name;
    std::vector<int32_t> flagged;  // corners; {-1} flags all 24
    uint32_t write_normals;
    size_t vertices;
  };
  const Case cases[] = {{"no flags", {}, 1, 8},
                        {"every corner", {-1}, 1, 24},
                        {"one edge, a crease that ends", {0}, 1, 8},
                        {"two edges meeting at point 0", {0, 8}, 1, 9},
                        {"every corner, normals off", {-1}, 0, 8}};
  for (const Case& k : cases) {
    Mesh m;
    export_test::Set_cube(m.get());
    std::vector<float> pn;
    for (int i = 0; i < 8; ++i) pn.insert(pn.end(), {0.0f, 1.0f, 0.0f});
    export_test::Fill3(&m.g.normals, pn);
    m.g.has_normals = 1;
    if (!k.flagged.empty()) {
      std::vector<int32_t> flags(24, 0);
      for (int32_t c : k.flagged) {
        if (c < 0) std::fill(flags.begin(), flags.end(), 1);
        else flags[static_cast<size_t>(c)] = 1;
      }
      export_test::Fill(&m.g.corner_flags, flags);
    }
    void (*no_normals)(ObjectsIOWriteOptions*) = [](ObjectsIOWriteOptions* o) { o->write_normals = 0; };
    Converted c(m.get(), 0, k.write_normals ? nullptr : no_normals);
    ASSERT_EQ(c.ok, 1) << k.name;
    EXPECT_EQ(c.vertices(), k.vertices) << k.name;
    EXPECT_EQ(c.mesh().normal_x.empty(), k.write_normals == 0) << k.name;
    if (k.vertices != 24) continue;
    // All hard: every corner's vertex carries its quad's normal, the
    // cross product of two of its edges.
    for (uint32_t f = 0; f < 6; ++f) {
      const int32_t* q = m.g.corner_points.data + 4 * f;
      auto at = [&](int i) { return VectorArray_get(&m.g.positions, static_cast<uint64_t>(q[i])); };
      const Vec3 n = Vec3_cross(Vec3_sub(at(1), at(0)), Vec3_sub(at(3), at(0)));
      for (uint32_t s = 4 * f; s < 4 * f + 4; ++s) {
        const uint32_t v = c.mesh().indices[s];
        EXPECT_EQ(c.mesh().normal_x[v], n.x) << k.name << " corner " << s;
        EXPECT_EQ(c.mesh().normal_y[v], n.y) << k.name << " corner " << s;
        EXPECT_EQ(c.mesh().normal_z[v], n.z) << k.name << " corner " << s;
      }
    }
  }
}

TEST(scene, UnusedPointsAndSignedZeros) {
  Mesh m;
  // Point 3 is used by no face.
  export_test::Set_mesh(m.get(), {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5}, {{0, 1, 2}});
  {
    Converted c(m.get());
    ASSERT_EQ(c.ok, 1);
    EXPECT_EQ(c.vertices(), 4u) << "the point path keeps unused points";
  }
  // Per-corner normals whose x is 0.0 on one corner and -0.0 on another
  // corner of the same point.
  Mesh z;
  export_test::Set_mesh(z.get(), {0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5}, {{0, 1, 2}, {0, 2, 1}});
  export_test::Fill3(&z.g.normals, {0.0f, 0, 1, 0, 0, 1, 0, 0, 1, -0.0f, 0, 1, 0, 0, 1, 0, 0, 1});
  z.g.has_normals = 1;
  Converted c(z.get());
  ASSERT_EQ(c.ok, 1);
  EXPECT_EQ(c.vertices(), 4u) << "point 0 splits on -0.0, point 3 is gone";
  EXPECT_NE(c.mesh().indices[0], c.mesh().indices[3]);
  EXPECT_EQ(c.mesh().indices[1], c.mesh().indices[5]);
}

TEST(scene, ChannelSelection) {
  // P == K: a channel of that length counts as per corner (and welds).
  Mesh pk;
  export_test::Set_mesh(pk.get(), {0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}});
  export_test::Fill3(&pk.g.colors, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  pk.g.has_colors = 1;
  {
    Converted c(pk.get());
    ASSERT_EQ(c.ok, 1);
    EXPECT_EQ(c.mesh().color_g, (std::vector<float>{0, 1, 0}));
  }
  // A normal channel of neither length is dropped; the uvs still go out.
  Mesh bad;
  export_test::Set_cube(bad.get());
  export_test::Fill3(&bad.g.normals, {0, 0, 1, 0, 0, 1});
  std::vector<float> uv;
  for (int i = 0; i < 8; ++i) uv.insert(uv.end(), {0.25f, 0.2f, 0.9f});
  export_test::Fill3(&bad.g.uvs, uv);
  bad.g.has_normals = bad.g.has_uvs = 1;
  Converted c(bad.get(), 1);
  ASSERT_EQ(c.ok, 1);
  EXPECT_TRUE(c.mesh().normal_x.empty());
  ASSERT_EQ(c.mesh().uv_u.size(), 8u);
  EXPECT_EQ(c.mesh().uv_u[0], 0.25f);
  EXPECT_EQ(c.mesh().uv_v[0], 1.0f - 0.2f) << "flipped once";
  // Switched off by the options.
  Converted off(bad.get(), 0, [](ObjectsIOWriteOptions* o) { o->write_uvs = 0; });
  EXPECT_TRUE(off.mesh().uv_u.empty());
}

TEST(scene, Refusals) {
  struct Case {
    const char* name;
    std::vector<float> points;
    std::vector<std::vector<int32_t>> faces;
    uint32_t triangulate;
    const char* message;
  };
  const Case cases[] = {
      {"no points", {}, {{0, 1, 2}}, 0, "ObjectsIO_write: empty geometry"},
      {"corner equal to P", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 3}}, 0, "ObjectsIO_write: corner index out of range"},
      {"two corners in all, untriangulated", {0, 0, 0, 1, 0, 0}, {{0, 1}}, 0, "ObjectsIO_write: empty geometry"},
      {"two-corner faces, triangulated", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1}, {1, 2}}, 1,
       "ObjectsIO_write: empty geometry"},
  };
  for (const Case& c : cases) {
    Mesh m;
    export_test::Set_mesh(m.get(), c.points, c.faces);
    void (*triangulate)(ObjectsIOWriteOptions*) = [](ObjectsIOWriteOptions* o) { o->triangulate = 1; };
    Converted r(m.get(), 0, c.triangulate ? triangulate : nullptr);
    EXPECT_EQ(r.ok, 0) << c.name;
    EXPECT_EQ(r.error, c.message) << c.name;
  }
  // Untriangulated, faces of one and two corners stay.
  Mesh m;
  export_test::Set_mesh(m.get(), {0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0}, {0, 1}, {0, 1, 2}});
  Converted c(m.get());
  ASSERT_EQ(c.ok, 1);
  EXPECT_EQ(c.mesh().face_offsets, (std::vector<uint32_t>{0, 1, 3, 6}));
  Converted t(m.get(), 0, nullptr, 1);
  ASSERT_EQ(t.ok, 1);
  EXPECT_EQ(t.mesh().face_offsets, (std::vector<uint32_t>{0, 3}));
}

namespace {

void Set_skinned_triangle(Geometry* g, const std::vector<float>& joints0, const std::vector<float>& weights0) {
  export_test::Set_mesh(g, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}});
  export_test::Add_point_attribute(g, "skin_joints_0", 4, joints0);
  export_test::Add_point_attribute(g, "skin_weights_0", 4, weights0);
}

}  // namespace

TEST(scene, SkinJointsAndWeights) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Mesh m;
  // Joint floats 2.9, NaN, -1 and 70000 with positive weights; 5 with a
  // zero weight.
  Set_skinned_triangle(m.get(), {2.9f, nan, -1.0f, 70000.0f, 5, 65535, 0.5f, 7, 1, 2, 3, 4},
                       {0.5f, 0.2f, 0.2f, 0.1f, 0.0f, 0.5f, 0.25f, -0.1f, 0.25f, 0.25f, 0.25f, 0.25f});
  Converted c(m.get());
  ASSERT_EQ(c.ok, 1);
  EXPECT_EQ(c.mesh().influences, 4u);
  EXPECT_EQ(c.mesh().joints, (std::vector<uint16_t>{2, 0, 0, 0, 0, 65535, 0, 0, 1, 2, 3, 4}));
  EXPECT_EQ(c.mesh().weights[7], -0.1f) << "weights stay as given";
  // A second set whose weights are all zero keeps 4; one positive gives 8.
  Mesh four;
  Set_skinned_triangle(four.get(), std::vector<float>(12, 1), std::vector<float>(12, 0.25f));
  export_test::Add_point_attribute(four.get(), "skin_joints_1", 4, std::vector<float>(12, 3));
  export_test::Add_point_attribute(four.get(), "skin_weights_1", 4, std::vector<float>(12, 0));
  EXPECT_EQ(Converted(four.get()).mesh().influences, 4u);
  Mesh eight;
  Set_skinned_triangle(eight.get(), std::vector<float>(12, 1), std::vector<float>(12, 0.25f));
  export_test::Add_point_attribute(eight.get(), "skin_joints_1", 4, std::vector<float>(12, 3));
  std::vector<float> w1(12, 0);
  w1[11] = 0.01f;
  export_test::Add_point_attribute(eight.get(), "skin_weights_1", 4, w1);
  Converted e(eight.get());
  EXPECT_EQ(e.mesh().influences, 8u);
  EXPECT_EQ(e.mesh().joints[8 * 2 + 7], 3);
  EXPECT_EQ(e.mesh().joints[8 * 2 + 6], 0) << "a zero weight leaves joint 0";
}

TEST(scene, InfluenceLimit) {
  struct Case {
    const char* name;
    std::vector<float> weights;  // 8 per vertex
    uint32_t limit;
    uint32_t influences;
    std::vector<float> kept;
    std::vector<uint16_t> joints;
  };
  const std::vector<Case> cases = {
      {"0.95", {0.05f, 0.5f, 0, 0.3f, 0.05f, 0, 0.1f, 0}, 4, 4,
       {0.5f / 0.95f, 0.3f / 0.95f, 0.1f / 0.95f, 0.05f / 0.95f}, {1, 3, 6, 0}},
      {"all zero", {0, 0, 0, 0, 0, 0, 0, 0}, 4, 4, {1, 0, 0, 0}, {0, 0, 0, 0}},
      {"12 as 8", {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.3f}, 12, 8,
       {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.3f}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"one", {0.2f, 0.7f, 0, 0, 0, 0, 0, 0.1f}, 1, 1, {1}, {1}},
  };
  for (const Case& c : cases) {
    Mesh m;
    std::vector<float> j0, w0, j1, w1;
    for (int p = 0; p < 3; ++p) {
      for (int k = 0; k < 4; ++k) {
        j0.push_back(static_cast<float>(k));
        j1.push_back(static_cast<float>(k + 4));
        w0.push_back(c.weights[k]);
        // Point 2 keeps the second set alive, so every mesh has 8.
        w1.push_back(p == 2 ? 0.5f : c.weights[k + 4]);
      }
    }
    Set_skinned_triangle(m.get(), j0, w0);
    export_test::Add_point_attribute(m.get(), "skin_joints_1", 4, j1);
    export_test::Add_point_attribute(m.get(), "skin_weights_1", 4, w1);
    static uint32_t limit;
    limit = c.limit;
    Converted r(m.get(), 0, [](ObjectsIOWriteOptions* o) { o->max_influences = limit; });
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.mesh().influences, c.influences) << c.name;
    ASSERT_EQ(r.mesh().weights.size(), 3 * c.influences) << c.name;
    for (uint32_t k = 0; k < c.influences; ++k) {
      EXPECT_FLOAT_EQ(r.mesh().weights[k], c.kept[k]) << c.name << " " << k;
      // The two weights of 0.05 tie: either joint may stay.
      const bool tie = std::string(c.name) == "0.95" && k == 3;
      if (tie) {
        EXPECT_TRUE(r.mesh().joints[k] == 0 || r.mesh().joints[k] == 4) << r.mesh().joints[k];
      } else {
        EXPECT_EQ(r.mesh().joints[k], c.joints[k]) << c.name << " " << k;
      }
    }
  }
}

TEST(scene, MorphsAndExtraUvSets) {
  Mesh m;
  export_test::Set_mesh(m.get(), {0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}});
  export_test::Add_point_attribute(m.get(), "morph_position_0", 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
  export_test::Add_point_attribute(m.get(), "morph_position_2", 3, {1, 1, 1, 1, 1, 1, 1, 1, 1});
  export_test::Add_point_attribute(m.get(), "uv2", 2, {0, 0, 1, 0, 0, 1});
  {
    Converted c(m.get(), 1, [](ObjectsIOWriteOptions* o) { o->unit = 1; });
    ASSERT_EQ(c.ok, 1);
    ASSERT_EQ(c.mesh().morph_positions.size(), 1u) << "target 2 without 1 is not read";
    EXPECT_EQ(c.mesh().morph_positions[0], (std::vector<float>{100, 0, 0, 0, 100, 0, 0, 0, 100}));
    ASSERT_EQ(c.mesh().morph_normals.size(), 1u);
    EXPECT_TRUE(c.mesh().morph_normals[0].empty());
    EXPECT_TRUE(c.mesh().uv_sets.empty()) << "uv2 without uv1";
  }
  export_test::Add_point_attribute(m.get(), "uv1", 2, {0.25f, 0.2f, 1, 0, 0, 1});
  Converted c(m.get(), 1);
  ASSERT_EQ(c.mesh().uv_sets.size(), 2u);
  EXPECT_EQ(c.mesh().uv_sets[0][0], 0.25f);
  EXPECT_EQ(c.mesh().uv_sets[0][1], 1.0f - 0.2f);
}

TEST(scene, RootTransformBaked) {
  Mesh m;
  export_test::Set_cube(m.get());
  std::vector<float> n;
  for (int i = 0; i < 8; ++i) {
    const float l = std::sqrt(3.0f);
    n.insert(n.end(), {1 / l, -1 / l, 1 / l});
  }
  export_test::Fill3(&m.g.normals, n);
  m.g.has_normals = 1;
  {
    // Identity: bit for bit, and the identity recorded.
    Converted c(m.get());
    EXPECT_EQ(0, std::memcmp(c.mesh().position_y.data(), m.g.positions.y.data, 8 * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(c.mesh().normal_x.data(), m.g.normals.x.data, 8 * sizeof(float)));
    const float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(0, std::memcmp(c.mesh().baked_transform, id, sizeof(id)));
    EXPECT_EQ(c.mesh().bounds_max[2], 1.0f);
  }
  // Scale 100 and a quarter turn about Z: unit normals stay unit and follow
  // the turn (the inverse transpose of a scaled rotation is the rotation
  // over the scale).
  Converted c(m.get(), 0, [](ObjectsIOWriteOptions* o) {
    o->unit = 1;
    o->rotation[2] = 90.0f;
  });
  ASSERT_EQ(c.ok, 1);
  for (size_t v = 0; v < 8; ++v) {
    const double len = std::sqrt(double(c.mesh().normal_x[v]) * c.mesh().normal_x[v] +
                                 double(c.mesh().normal_y[v]) * c.mesh().normal_y[v] +
                                 double(c.mesh().normal_z[v]) * c.mesh().normal_z[v]);
    EXPECT_NEAR(len, 1.0, 1e-6);
    // Rz(90) takes (a, b, c) to (-b, a, c).
    EXPECT_NEAR(c.mesh().normal_x[v], -m.g.normals.y.data[v], 1e-6f);
    EXPECT_NEAR(c.mesh().normal_y[v], m.g.normals.x.data[v], 1e-6f);
    EXPECT_NEAR(c.mesh().position_x[v], -100.0f * m.g.positions.y.data[v], 1e-4f);
    EXPECT_NEAR(c.mesh().position_y[v], 100.0f * m.g.positions.x.data[v], 1e-4f);
  }
  EXPECT_NEAR(c.mesh().bounds_min[0], -100.0f, 1e-4f);
  EXPECT_EQ(c.mesh().baked_transform[15], 1.0f);
}

// Drawn meshes (fixed seed) of triangles, quads and pentagons whose
// per-corner normals and UVs come from a few values (signed zeros among
// them), with colours per point or per corner. Without triangulation, and
// triangulated when every face is a triangle, a slot is its corner: vertex
// v of point p is the k-th distinct bit pattern among p's corners in corner
// order, after all vertices of the points before p, and carries its
// corner's values. Triangulated polygons keep the count and the pairs.
TEST(scene, DrawnWeldsMatchTheDistinctCornerValues) {
  std::mt19937 rng(20270102);
  const float values[] = {0.0f, -0.0f, 0.5f, 1.0f, -1.0f, 0.25f};
  auto pick = [&] { return values[std::uniform_int_distribution<int>(0, 5)(rng)]; };
  for (int draw = 0; draw < 40; ++draw) {
    const int cols = std::uniform_int_distribution<int>(2, draw % 8 == 7 ? 160 : 24)(rng);  // K > P
    const int rows = std::uniform_int_distribution<int>(1, draw % 8 == 7 ? 90 : 12)(rng);
    const int kind = draw % 3;  // triangles; quads; quads, pentagons and triangles
    std::vector<float> points;
    for (int j = 0; j <= rows; ++j)
      for (int i = 0; i <= cols; ++i) points.insert(points.end(), {float(i), float(j), 0.1f * float((i * j) % 3)});
    std::vector<std::vector<int32_t>> faces;
    for (int j = 0; j < rows; ++j) {
      for (int i = 0; i < cols; ++i) {
        const int32_t a = j * (cols + 1) + i, b = a + 1, d = a + cols + 1, e = d + 1;
        const int u = std::uniform_int_distribution<int>(0, 3)(rng);
        if (kind == 0 || (kind == 2 && u == 0)) {
          faces.push_back({a, b, e});
          faces.push_back({a, e, d});
        } else if (kind == 2 && u == 1 && i + 1 < cols) {
          faces.push_back({a, b, b + 1, e + 1, e, d});
          ++i;
        } else {
          faces.push_back({a, b, e, d});
        }
      }
    }
    Mesh m;
    export_test::Set_mesh(m.get(), points, faces);
    const uint64_t P = points.size() / 3, K = m.g.corner_points.count;
    std::vector<float> normals, uvs, colors;
    for (uint64_t c = 0; c < K; ++c) {
      normals.insert(normals.end(), {pick(), pick(), 1.0f});
      uvs.insert(uvs.end(), {pick(), pick(), 0.0f});
    }
    const bool corner_colors = draw % 2 == 1;
    for (uint64_t i = 0; i < (corner_colors ? K : P); ++i) colors.insert(colors.end(), {pick(), 0.5f, pick()});
    export_test::Fill3(&m.g.normals, normals);
    export_test::Fill3(&m.g.uvs, uvs);
    export_test::Fill3(&m.g.colors, colors);
    m.g.has_normals = m.g.has_uvs = m.g.has_colors = 1;

    // Distinct values of each point's corners, in corner order, as bits.
    auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
    using Key = std::vector<uint32_t>;
    std::vector<std::vector<Key>> distinct(P);
    std::vector<uint32_t> local(K);
    for (uint64_t c = 0; c < K; ++c) {
      const uint64_t p = uint64_t(m.g.corner_points.data[c]);
      const uint64_t q = corner_colors ? c : p;
      const Key key = {bits(normals[3 * c]), bits(normals[3 * c + 1]), bits(normals[3 * c + 2]), bits(uvs[3 * c]),
                       bits(uvs[3 * c + 1]), bits(colors[3 * q]), bits(colors[3 * q + 1]), bits(colors[3 * q + 2])};
      auto& keys = distinct[p];
      local[c] = uint32_t(std::find(keys.begin(), keys.end(), key) - keys.begin());
      if (local[c] == keys.size()) keys.push_back(key);
    }
    std::vector<uint64_t> first(P + 1, 0);
    for (uint64_t p = 0; p < P; ++p) first[p + 1] = first[p] + distinct[p].size();

    for (uint32_t gltf : {0u, 1u}) {
      Converted out(m.get(), 0, nullptr, gltf);
      ASSERT_EQ(out.ok, 1) << out.error;
      const ObjectsIOSceneMesh& w = out.mesh();
      ASSERT_EQ(out.vertices(), first[P]) << "draw " << draw << " gltf " << gltf;
      auto vertex_key = [&](uint64_t v) {
        return Key{bits(w.normal_x[v]), bits(w.normal_y[v]), bits(w.normal_z[v]), bits(w.uv_u[v]), bits(w.uv_v[v]),
                   bits(w.color_r[v]),  bits(w.color_g[v]),  bits(w.color_b[v])};
      };
      if (gltf == 0 || kind == 0) {
        ASSERT_EQ(w.indices.size(), K);
        int wrong = 0;
        for (uint64_t c = 0; c < K; ++c) {
          const uint64_t p = uint64_t(m.g.corner_points.data[c]), v = w.indices[c];
          const bool right = v == first[p] + local[c] && w.vertex_point[v] == p &&
                             w.position_x[v] == points[3 * p] && w.position_y[v] == points[3 * p + 1] &&
                             vertex_key(v) == distinct[p][local[c]];
          if (!right && ++wrong <= 3) ADD_FAILURE() << "draw " << draw << " gltf " << gltf << " corner " << c;
        }
        EXPECT_EQ(wrong, 0) << "draw " << draw;
      } else {
        std::set<std::pair<uint32_t, Key>> pairs;
        for (uint64_t v = 0; v < out.vertices(); ++v) pairs.insert({w.vertex_point[v], vertex_key(v)});
        EXPECT_EQ(pairs.size(), out.vertices()) << "draw " << draw;
        for (uint64_t v = 0; v + 1 < out.vertices(); ++v) ASSERT_LE(w.vertex_point[v], w.vertex_point[v + 1]);
      }
    }
  }
}

TEST(scene, LargeMeshSameSceneWorkerCount) {
  // 1M quads (4M corners) with per-corner normals and uvs.
  Mesh m;
  const uint32_t n = 1000;
  std::vector<float> p;
  for (uint32_t j = 0; j <= n; ++j)
    for (uint32_t i = 0; i <= n; ++i) p.insert(p.end(), {float(i), float(j), 0.0f});
  std::vector<int32_t> offsets{0}, corners;
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t i = 0; i < n; ++i) {
      const int32_t a = static_cast<int32_t>(j * (n + 1) + i);
      corners.insert(corners.end(), {a, a + 1, a + static_cast<int32_t>(n) + 2, a + static_cast<int32_t>(n) + 1});
      offsets.push_back(static_cast<int32_t>(corners.size()));
    }
  }
  export_test::Fill3(&m.g.positions, p);
  export_test::Fill(&m.g.face_offsets, offsets);
  export_test::Fill(&m.g.corner_points, corners);
  std::vector<float> normals, uvs;
  for (size_t s = 0; s < corners.size(); ++s) {
    const float f = static_cast<float>((s / 4) % 3);
    normals.insert(normals.end(), {0.0f, f * 0.1f, 1.0f});
    uvs.insert(uvs.end(), {float(corners[s] % 7), float(s % 5 == 0), 0.0f});
  }
  export_test::Fill3(&m.g.normals, normals);
  export_test::Fill3(&m.g.uvs, uvs);
  m.g.has_normals = m.g.has_uvs = 1;
  auto tune = [](ObjectsIOWriteOptions* o) { o->rotation[0] = 20.0f; };
  Converted pooled(m.get(), 1, tune);
  std::unique_ptr<Converted> serial;
  {
    export_test::Serial s;
    serial = std::make_unique<Converted>(m.get(), 1, tune);
  }
  ASSERT_EQ(pooled.ok, 1);
  const ObjectsIOSceneMesh& a = pooled.mesh();
  const ObjectsIOSceneMesh& b = serial->mesh();
  EXPECT_GT(a.position_x.size(), 1000000u);
  EXPECT_TRUE(a.position_x == b.position_x && a.position_y == b.position_y && a.position_z == b.position_z);
  EXPECT_TRUE(a.normal_x == b.normal_x && a.normal_y == b.normal_y && a.normal_z == b.normal_z);
  EXPECT_TRUE(a.uv_u == b.uv_u && a.uv_v == b.uv_v);
  EXPECT_TRUE(a.indices == b.indices);
}

TEST(scene, NormalMatrixIsTheInverseTranspose) {
  // A sheared, non-uniformly scaled, mirrored placement: N^T A = I for the
  // upper 3x3 A, checked in double precision.
  const float m[16] = {2.0f, 0.3f, -0.1f, 0, 0.5f, -1.5f, 0.2f, 0, 0.25f, 0.4f, 3.0f, 0, 7, 8, 9, 1};
  float n[9];
  Mat3_normal_matrix(m, n);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += double(n[3 * k + r]) * double(m[4 * c + k]);
      EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-6) << r << "," << c;
    }
  }
  // A singular placement keeps the cofactors: scale (0, 1, 1) gives
  // diag(1, 0, 0), not infinities.
  const float flat[16] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Mat3_normal_matrix(flat, n);
  const float expect[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(n, expect, sizeof(n)));
  // Directions are made unit unless their squared length is tiny.
  float out[3];
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  Mat3_transform_direction(id, 3.0f, 0.0f, 4.0f, out);
  EXPECT_FLOAT_EQ(out[0], 0.6f);
  EXPECT_FLOAT_EQ(out[2], 0.8f);
  Mat3_transform_direction(id, 1e-16f, 0.0f, 0.0f, out);
  EXPECT_EQ(out[0], 1e-16f);
}
