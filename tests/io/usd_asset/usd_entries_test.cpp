// Mesh entries of the USD asset import: keys and prototypes, left-handed
// faces, flipped V with UDIM offsets, dropped meshes, the parallel copy
// of a large mesh against the serial one, and many prims merged into one
// without rebuilding the growing mesh for each.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "io/usd_asset/usd_asset_fixture.h"
#include "io/usd_import/usd_import.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

std::string Key(const ObjectsIOAsset& a, uint64_t i) { return a.mesh_keys ? a.mesh_keys[i] : ""; }

// Three point-instancer copies of one prototype mesh share one node; their
// keys come out as the key, "#1" and "#2"; only the first owns geometry.
// A hidden first prototype part leaves the prototype numbers pointing at the
// surviving first entry.
TEST(ImportUsdEntries, RepeatedKeysAndPrototypes) {
  UsdAssetFolder folder("keys");
  const std::string path = folder.put(
      "pi.usda",
      UsdaLayer("def Mesh \"Lone\" {\n  int[] faceVertexCounts = [2]\n  int[] faceVertexIndices = [0, 1]\n"
                "  point3f[] points = [(0, 0, 0), (1, 0, 0)]\n}\n"
                "def PointInstancer \"Field\" {\n"
                "  rel prototypes = [</Field/Protos/Tri>]\n"
                "  int[] protoIndices = [0, 0, 0]\n"
                "  point3f[] positions = [(0, 0, 0), (5, 0, 0), (10, 0, 0)]\n"
                "  def Scope \"Protos\" {\n"
                "    def Mesh \"Tri\" {\n  int[] faceVertexCounts = [3]\n  int[] faceVertexIndices = [0, 1, 2]\n"
                "      point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]\n    }\n  }\n}\n"));
  UsdAssetRead read(path);
  ASSERT_EQ(read.result, 1) << read.error;
  ASSERT_EQ(read.asset.mesh_count, 3u);
  ASSERT_NE(read.asset.mesh_keys, nullptr);
  const std::string k0 = Key(read.asset, 0);
  EXPECT_NE(k0.find(">"), std::string::npos) << k0;
  EXPECT_EQ(Key(read.asset, 1), k0 + "#1");
  EXPECT_EQ(Key(read.asset, 2), k0 + "#2");
  EXPECT_EQ(read.asset.meshes[0].prototype, 0);
  EXPECT_EQ(read.asset.meshes[1].prototype, 1);
  EXPECT_EQ(read.asset.meshes[2].prototype, 1);
  EXPECT_EQ(Geometry_point_count(&read.asset.meshes[0].geometry), 3u);
  EXPECT_EQ(Geometry_point_count(&read.asset.meshes[1].geometry), 0u);
  EXPECT_FLOAT_EQ(read.asset.meshes[1].world_matrix[12], 5.0f);
  EXPECT_FLOAT_EQ(read.asset.meshes[2].world_matrix[12], 10.0f);
}

// A mesh prim that is its own node keys as its path alone.
TEST(ImportUsdEntries, OwnNodeKeyHasNoArrow) {
  UsdAssetFolder folder("own_key");
  const std::string path = folder.put("q.usda", UsdaLayer("def Xform \"W\" {\n" + UsdaQuad("Q") + "}\n"));
  UsdAssetRead read(path);
  ASSERT_EQ(read.result, 1) << read.error;
  ASSERT_EQ(read.asset.mesh_count, 1u);
  EXPECT_EQ(Key(read.asset, 0), "/W/Q");
}

TEST(ImportUsdEntries, LeftHandedQuadRunsBackwards) {
  UsdAssetFolder folder("left");
  const std::string path = folder.put(
      "l.usda", UsdaLayer(UsdaQuad("L", "  uniform token orientation = \"leftHanded\"\n") +
                          UsdaQuad("R", "  double3 xformOp:translate = (3, 0, 0)\n"
                                        "  uniform token[] xformOpOrder = [\"xformOp:translate\"]\n")));
  UsdAssetRead read(path);
  ASSERT_EQ(read.result, 1) << read.error;
  ASSERT_EQ(read.asset.mesh_count, 2u);
  const std::vector<std::vector<int32_t>> want = {{0, 3, 2, 1}, {0, 1, 2, 3}};
  for (int e = 0; e < 2; ++e) {
    const Geometry& g = read.asset.meshes[e].geometry;
    ASSERT_EQ(g.corner_points.count, 4u);
    EXPECT_EQ(std::vector<int32_t>(g.corner_points.data, g.corner_points.data + 4), want[e]) << e;
    EXPECT_EQ(g.face_offsets.count, 2u);
    EXPECT_EQ(g.face_offsets.data[1], 4);
  }
}

// V is flipped always: (0.25, 0.75) becomes (0.25, 0.25, 0), whatever the
// options' flags word says.
TEST(ImportUsdEntries, UvFlippedWhateverFlags) {
  UsdAssetFolder folder("uv");
  const std::string path = folder.put(
      "uv.usda", UsdaLayer(UsdaQuad("Q", "  texCoord2f[] primvars:st = [(0.25, 0.75), (1, 0.75), (1, 1), (0.25, 1)] "
                                         "(\n    interpolation = \"vertex\"\n  )\n")));
  for (uint32_t flags : {0u, 1u}) {
    ObjectsIOReadOptions options;
    ObjectsIOReadOptions_init(&options);
    options.flags = flags;
    UsdAssetRead read(path, &options);
    ASSERT_EQ(read.result, 1) << read.error;
    const Geometry& g = read.asset.meshes[0].geometry;
    ASSERT_TRUE(g.has_uvs);
    ASSERT_EQ(g.uvs.count, 4u);
    EXPECT_FLOAT_EQ(g.uvs.x.data[0], 0.25f);
    EXPECT_FLOAT_EQ(g.uvs.y.data[0], 0.25f);
    EXPECT_FLOAT_EQ(g.uvs.z.data[0], 0.0f);
    EXPECT_FLOAT_EQ(g.uvs.y.data[2], 0.0f);
  }
}

// Part mode over a hand-made plan: a UV (1.25, 0.75) on a part with offsets
// (-1, 0) becomes (0.25, 0.25, 0); the part's points are numbered in first
// use and a left-handed record reverses its faces there too.
TEST(ImportUsdEntries, PartOffsetsAndRemap) {
  const float points[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 9, 9, 9};
  const int32_t counts[] = {3, 3};
  const int32_t indices[] = {4, 1, 2, 0, 2, 3};
  const float uvs[] = {0, 0, 0, 0, 0, 0, 0, 0, 1.25f, 0.75f};
  BrimUsdMeshRecord mesh{};
  mesh.points = points;
  mesh.point_count = 5;
  mesh.face_vertex_counts = counts;
  mesh.face_count = 2;
  mesh.face_vertex_indices = indices;
  mesh.face_vertex_index_count = 6;
  mesh.left_handed = 1;
  UsdMeshPlan plan;
  plan.mesh = &mesh;
  plan.face_offsets = {0, 3, 6};
  plan.face_parts = {0, 1};
  plan.parts = {UsdMeshPart{-1, -1.0f, 0.0f, -1, 1002}, UsdMeshPart{-1, 0.0f, 0.0f, -1, 0}};
  plan.has_parts = 1;
  plan.uvs = UsdPrimvarView{uvs, 5, 2, kUsdDomainPoint, nullptr, 0};
  std::vector<int32_t> scratch;
  Geometry g;
  ASSERT_TRUE(UsdMeshPlan_build_part(&plan, 0, 2.0f, &g, &scratch));
  ASSERT_EQ(Geometry_point_count(&g), 3u);
  // Points 4, 1, 2 in first use: 4 -> 0.
  EXPECT_FLOAT_EQ(g.positions.x.data[0], 18.0f);
  EXPECT_FLOAT_EQ(g.uvs.x.data[0], 0.25f);
  EXPECT_FLOAT_EQ(g.uvs.y.data[0], 0.25f);
  EXPECT_FLOAT_EQ(g.uvs.z.data[0], 0.0f);
  EXPECT_EQ(std::vector<int32_t>(g.corner_points.data, g.corner_points.data + 3), (std::vector<int32_t>{0, 2, 1}));
  Geometry_free(&g);
  // A part that selects no face fails.
  plan.face_parts = {0, 0};
  EXPECT_FALSE(UsdMeshPlan_build_part(&plan, 1, 1.0f, &g, &scratch));
  Geometry_free(&g);
}

// The same 2M-corner mesh copied in parallel (whole-mesh mode) and through
// the serial path (forced by one extra degenerate face, which is dropped)
// gives the same bytes.
TEST(ImportUsdEntries, LargeMeshParallelCopyMatchesSerialWorkerCount) {
  const uint32_t side = 709;  // 708 x 708 quads: just over 2M corners
  std::vector<float> points;
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) points.insert(points.end(), {float(x) * 0.5f, float(y) * 0.25f, float(x ^ y)});
  std::vector<int32_t> counts, indices;
  std::vector<float> normals;
  for (uint32_t y = 0; y + 1 < side; ++y)
    for (uint32_t x = 0; x + 1 < side; ++x) {
      counts.push_back(4);
      const int32_t a = int32_t(y * side + x);
      indices.insert(indices.end(), {a, a + 1, a + int32_t(side) + 1, a + int32_t(side)});
      for (int k = 0; k < 4; ++k) normals.insert(normals.end(), {float(k), float(x), float(y)});
    }
  ASSERT_GE(indices.size(), 2000000u);
  auto build = [&](bool with_degenerate, Geometry* g) {
    std::vector<int32_t> c = counts, idx = indices;
    std::vector<float> n = normals;
    if (with_degenerate) {
      c.push_back(2);
      idx.insert(idx.end(), {0, 1});
      n.insert(n.end(), {0, 0, 0, 0, 0, 0});
    }
    BrimUsdMeshRecord mesh{};
    mesh.points = points.data();
    mesh.point_count = uint32_t(points.size() / 3);
    mesh.face_vertex_counts = c.data();
    mesh.face_count = uint32_t(c.size());
    mesh.face_vertex_indices = idx.data();
    mesh.face_vertex_index_count = uint32_t(idx.size());
    UsdMeshPlan plan;
    plan.mesh = &mesh;
    UsdMeshPlan_prepare(&plan, nullptr);
    plan.normals = UsdPrimvarView{n.data(), n.size() / 3, 3, kUsdDomainCorner, nullptr, 0};
    std::vector<int32_t> scratch;
    ASSERT_TRUE(UsdMeshPlan_build_part(&plan, -1, 3.0f, g, &scratch));
  };
  Geometry parallel, serial;
  build(false, &parallel);
  build(true, &serial);
  ASSERT_EQ(Geometry_face_count(&parallel), counts.size());
  ASSERT_EQ(Geometry_face_count(&serial), counts.size());
  auto same_floats = [](const FloatArray& a, const FloatArray& b) {
    return a.count == b.count && std::memcmp(a.data, b.data, a.count * sizeof(float)) == 0;
  };
  auto same_ints = [](const IntArray& a, const IntArray& b) {
    return a.count == b.count && std::memcmp(a.data, b.data, a.count * sizeof(int32_t)) == 0;
  };
  EXPECT_TRUE(same_floats(parallel.positions.x, serial.positions.x));
  EXPECT_TRUE(same_floats(parallel.positions.z, serial.positions.z));
  EXPECT_TRUE(same_ints(parallel.corner_points, serial.corner_points));
  EXPECT_TRUE(same_ints(parallel.face_offsets, serial.face_offsets));
  EXPECT_TRUE(same_floats(parallel.normals.y, serial.normals.y));
  EXPECT_FLOAT_EQ(parallel.positions.x.data[3], 4.5f);
  EXPECT_EQ(parallel.corner_points.data[6], int32_t(side) + 2);
  Geometry_free(&parallel);
  Geometry_free(&serial);
}

// A scene of 50 to 400 small mesh prims drawn from `seed`, each a grid of
// quads moved by its own translate, and the one mesh their merge must give:
// the prims' points moved and concatenated in prim order, with each prim's
// faces renumbered onto them. The grids use whole coordinates, so the
// placement is exact and the expected mesh is built here without the
// importer.
struct ManyPrimsScene {
  uint32_t prims = 0;
  std::string path;
  std::vector<float> want_points;
  std::vector<int32_t> want_corners, want_offsets = {0};
};

ManyPrimsScene Many_prims_scene(const UsdAssetFolder& folder, uint32_t seed) {
  ManyPrimsScene scene;
  std::mt19937 random(seed);
  scene.prims = 50 + random() % 351;
  std::string body = "def Xform \"World\" {\n";
  for (uint32_t n = 0; n < scene.prims; ++n) {
    const int w = 1 + int(random() % 5), h = 1 + int(random() % 5);
    const int tx = int(random() % 200) - 100, ty = int(random() % 200) - 100, tz = int(random() % 200) - 100;
    const int32_t base = int32_t(scene.want_points.size() / 3);
    std::string points, counts, indices;
    for (int j = 0; j <= h; ++j)
      for (int i = 0; i <= w; ++i) {
        points += (points.empty() ? "(" : ", (") + std::to_string(i) + ", " + std::to_string(j) + ", 0)";
        scene.want_points.insert(scene.want_points.end(), {float(i + tx), float(j + ty), float(tz)});
      }
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        const int a = j * (w + 1) + i;
        const int q[4] = {a, a + 1, a + w + 2, a + w + 1};
        counts += counts.empty() ? "4" : ", 4";
        for (int v : q) {
          indices += (indices.empty() ? "" : ", ") + std::to_string(v);
          scene.want_corners.push_back(base + v);
        }
        scene.want_offsets.push_back(int32_t(scene.want_corners.size()));
      }
    body += "  def Mesh \"m" + std::to_string(n) + "\" {\n    int[] faceVertexCounts = [" + counts +
            "]\n    int[] faceVertexIndices = [" + indices + "]\n    point3f[] points = [" + points +
            "]\n    double3 xformOp:translate = (" + std::to_string(tx) + ", " + std::to_string(ty) + ", " +
            std::to_string(tz) + ")\n    uniform token[] xformOpOrder = [\"xformOp:translate\"]\n  }\n";
  }
  body += "}\n";
  scene.path = folder.put("scene" + std::to_string(seed) + ".usda", UsdaLayer(body));
  return scene;
}

TEST(ImportUsdEntries, ManyMeshPrimsMergeIntoTheirConcatenation) {
  UsdAssetFolder folder("many_prims");
  for (uint32_t seed : {1u, 2u, 3u}) {
    const ManyPrimsScene scene = Many_prims_scene(folder, seed);
    SCOPED_TRACE(scene.path);
    Geometry g;
    Geometry_init(&g);
    ASSERT_EQ(ObjectsIO_read(scene.path.c_str(), nullptr, &g), 1) << ObjectsIO_last_error();
    const uint64_t points = scene.want_points.size() / 3;
    ASSERT_EQ(Geometry_point_count(&g), points);
    for (uint64_t k = 0; k < points; ++k) {
      ASSERT_EQ(g.positions.x.data[k], scene.want_points[3 * k]) << k;
      ASSERT_EQ(g.positions.y.data[k], scene.want_points[3 * k + 1]) << k;
      ASSERT_EQ(g.positions.z.data[k], scene.want_points[3 * k + 2]) << k;
    }
    EXPECT_EQ(std::vector<int32_t>(g.corner_points.data, g.corner_points.data + g.corner_points.count),
              scene.want_corners);
    EXPECT_EQ(std::vector<int32_t>(g.face_offsets.data, g.face_offsets.data + g.face_offsets.count),
              scene.want_offsets);
    Geometry_free(&g);
  }
}

// The merge appends prim after prim onto one growing mesh. Nothing in these
// prims needs that mesh's edges, so the topology the whole load builds, on
// any thread (the merge may run on the pool), reads a few times the merged
// corners at most; building the growing mesh's topology for every prim
// reads about prims / 2 times as many, since each build reads every corner
// merged so far.
TEST(ImportUsdEntries, ManyMeshPrimsMergeWithoutRebuildingTheGrowingMesh) {
  constexpr uint64_t kCornerReadsPerMergedCorner = 4;
  UsdAssetFolder folder("many_prims_work");
  for (uint32_t seed : {4u, 5u, 6u, 7u, 8u}) {
    const ManyPrimsScene scene = Many_prims_scene(folder, seed);
    SCOPED_TRACE(scene.path + ", " + std::to_string(scene.prims) + " prims");
    Geometry g;
    Geometry_init(&g);
    const EdgeTopologyWork before = EdgeTopology_process_work();
    ASSERT_EQ(ObjectsIO_read(scene.path.c_str(), nullptr, &g), 1) << ObjectsIO_last_error();
    const EdgeTopologyWork after = EdgeTopology_process_work();
    ASSERT_EQ(Geometry_corner_count(&g), scene.want_corners.size());
    EXPECT_LE(after.corners - before.corners, kCornerReadsPerMergedCorner * scene.want_corners.size())
        << (after.builds - before.builds) << " builds";
    Geometry_free(&g);
  }
}

}  // namespace
}  // namespace brim
