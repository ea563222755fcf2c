// Face extrusion: the strip case, shared region vertices, profile-spaced
// layers, inset per layer, the whole-mesh paths (closed offset with and
// without cached topology, open all-faces copies) and flag placement.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/selections/op_selections.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/extrude/extrude.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

constexpr float kEps = 1e-5f;

struct List {
  IntArray a;
  explicit List(const std::vector<int32_t>& v) {
    PodArray_init(AsPod(&a));
    EXPECT_TRUE(PodArray_from_buffer(AsPod(&a), v.data(), v.size()));
  }
  ~List() { PodArray_free(AsPod(&a)); }
};

std::vector<int32_t> All(const Geometry* g) {
  std::vector<int32_t> v;
  for (uint64_t i = 0; i < Geometry_face_count(g); ++i) v.push_back(static_cast<int32_t>(i));
  return v;
}

void Extrude(Geometry* g, const std::vector<int32_t>& faces, float distance, float inset, uint32_t segments,
             const Vector2Array* profile = nullptr, float offset = 0) {
  List l(faces);
  MeshOps_extrude_faces_profile(g, &l.a, distance, offset, inset, segments, profile);
}

struct Selections {
  OpSelectionList list{};
  Selections() { OpSelections_set_current(&list); }
  ~Selections() {
    OpSelections_reset_current();
    OpSelections_free(&list);
  }
  std::vector<int32_t> Get(const char* key) const {
    for (uint64_t i = 0; i < list.count; ++i)
      if (std::string(list.items[i].key) == key)
        return std::vector<int32_t>(list.items[i].indices.data,
                                    list.items[i].indices.data + list.items[i].indices.count);
    return {-1};
  }
};

Vec3 Point(const Geometry* g, uint64_t i) { return VectorArray_get(&g->positions, i); }

void Open_box(Geometry* g) {
  PolyMesh box = PolyMesh_cube(0, 1);
  box.faces.erase(box.faces.begin() + 1);  // drop the top
  Mesh_set(g, box);
}

TEST(extrude_copy_Extrude, TwoQuadStrip) {
  Mesh m;
  Mesh_grid(m.get(), 2, 1, false);
  const auto before = Mesh_faces(m.get());
  Selections sel;
  Extrude(m.get(), {0}, 1.0f, 0, 1);
  EXPECT_EQ(Geometry_point_count(m.get()), 10u);
  EXPECT_EQ(Geometry_face_count(m.get()), 6u);
  EXPECT_EQ(Geometry_corner_count(m.get()), 24u);
  const auto after = Mesh_faces(m.get());
  EXPECT_EQ(after[0], before[1]);
  for (uint32_t p : after[1]) EXPECT_NEAR(Point(m.get(), p).z, 1.0f, kEps);
  EXPECT_EQ(sel.Get("front_faces"), (std::vector<int32_t>{1}));
  EXPECT_EQ(sel.Get("side_faces"), (std::vector<int32_t>{2, 3, 4, 5}));
  EXPECT_EQ(sel.Get("back_faces"), (std::vector<int32_t>{}));
  EXPECT_EQ(m->has_normals, 1u);
}

TEST(extrude_copy_Extrude, AdjacentSelectedQuadsShareTheirMiddleSide) {
  Mesh m;
  Mesh_grid(m.get(), 3, 1, false);
  Extrude(m.get(), {0, 1}, 1.0f, 0, 1);
  // Region of 6 points, 6 walls (the shared side gets none).
  EXPECT_EQ(Geometry_point_count(m.get()), 8u + 6u);
  EXPECT_EQ(Geometry_face_count(m.get()), 3u + 6u);
}

TEST(extrude_copy_Extrude, LayersFollowTheProfile) {
  struct Case {
    const char* name;
    std::vector<float> ys;  // at x = 0 and 1; empty: no profile
    std::vector<float> heights;
  };
  const Case cases[] = {{"linear", {}, {1.0f / 3, 2.0f / 3, 1}}, {"half", {0.5f, 0.5f}, {0.5f, 0.5f, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m;
    Mesh_grid(m.get(), 2, 1, false);
    Vector2Array prof;
    Vector2Array_init(&prof);
    if (!c.ys.empty()) {
      ASSERT_TRUE(Vector2Array_resize(&prof, 2));
      prof.x.data[0] = 0, prof.x.data[1] = 1, prof.y.data[0] = c.ys[0], prof.y.data[1] = c.ys[1];
    }
    Extrude(m.get(), {0}, 3.0f, 0, 3, c.ys.empty() ? nullptr : &prof);
    Vector2Array_free(&prof);
    // Region vertices R = 4; layer l occupies points 6 + (l - 1) * 4 ...
    for (int l = 0; l < 3; ++l)
      for (int r = 0; r < 4; ++r) EXPECT_NEAR(Point(m.get(), 6 + l * 4 + r).z, 3.0f * c.heights[l], kEps);
  }
}

TEST(extrude_copy_Extrude, InsetSharedOutOverLayers) {
  Mesh m;
  Mesh_grid(m.get(), 2, 1, false);
  Extrude(m.get(), {0}, 1.0f, 0.5f, 2);
  // Face 0 is the unit square at the origin, centroid (0.5, 0.5).
  const Vec3 first = Point(m.get(), 6), last = Point(m.get(), 10);
  EXPECT_NEAR(first.x, 0.125f, kEps);
  EXPECT_NEAR(first.y, 0.125f, kEps);
  EXPECT_NEAR(last.x, 0.25f, kEps);
  EXPECT_NEAR(last.z, 1.0f, kEps);
}

TEST(extrude_copy_Extrude, SegmentsAndDegenerateInputs) {
  for (auto [segments, layers] : std::vector<std::pair<uint32_t, uint64_t>>{{0, 1}, {1000, 256}, {0xFFFFFFFFu, 256}}) {
    Mesh m;
    Mesh_grid(m.get(), 2, 1, false);
    Extrude(m.get(), {0}, 1.0f, 0, segments);
    EXPECT_EQ(Geometry_point_count(m.get()), 6 + 4 * layers) << segments;
  }
  Mesh m;
  Mesh_grid(m.get(), 2, 1, false);
  const auto before = Mesh_faces(m.get());
  Extrude(m.get(), {0}, 0, 0, 1);
  Extrude(m.get(), {0, 0, -1, 9}, 0, 0, 1);
  Extrude(m.get(), {-1, 9}, 1, 0, 1);
  EXPECT_EQ(Mesh_faces(m.get()), before);
  // Distance 1, offset -1: walls of zero height still appear.
  Extrude(m.get(), {0}, 1.0f, 0, 1, nullptr, -1.0f);
  EXPECT_EQ(Geometry_face_count(m.get()), 6u);
}

TEST(extrude_copy_Extrude, ClosedCubeKeepsItsPointsWithOrWithoutCachedTopology) {
  for (bool uvs : {false, true}) {
    for (bool cached : {false, true}) {
      SCOPED_TRACE(std::string(uvs ? "uvs" : "plain") + (cached ? ", cached" : ", not cached"));
      Mesh m;
      Mesh_unit_cube(m.get());
      if (uvs) {
        ASSERT_TRUE(VectorArray_resize(&m->uvs, 8));
        for (uint64_t i = 0; i < 8; ++i) VectorArray_set(&m->uvs, i, Point(m.get(), i));
        m->has_uvs = 1;
      }
      if (cached) ASSERT_NE(Geometry_edge_topology(m.get()), nullptr);
      Selections sel;
      Extrude(m.get(), All(m.get()), 1.0f, 0, 1);
      EXPECT_EQ(Geometry_point_count(m.get()), 8u);
      EXPECT_EQ(Geometry_face_count(m.get()), 6u);
      const float d = 1.0f / std::sqrt(3.0f);
      const Vec3 p = Point(m.get(), 6);  // (1, 1, 1) moves along its diagonal
      EXPECT_NEAR(p.x, 1 + d, kEps);
      EXPECT_NEAR(p.z, 1 + d, kEps);
      EXPECT_EQ(sel.Get("front_faces").size(), 6u);
    }
  }
}

TEST(extrude_copy_Extrude, OpenBoxWholeCopiesOrGeneralSteps) {
  {
    Mesh m;
    Open_box(m.get());
    Selections sel;
    Extrude(m.get(), All(m.get()), 1.0f, 0, 2);
    EXPECT_EQ(Geometry_point_count(m.get()), 24u);
    EXPECT_EQ(Geometry_face_count(m.get()), 5u + 8u);
    EXPECT_EQ(sel.Get("side_faces").size(), 8u);
    const FaceList faces = Mesh_faces(m.get());
    for (uint32_t p : faces[0]) EXPECT_GE(p, 16u);  // caps on the last layer
  }
  {
    Mesh m;
    Open_box(m.get());
    ASSERT_TRUE(VectorArray_resize(&m->uvs, 8));
    for (uint64_t i = 0; i < 8; ++i) VectorArray_set(&m->uvs, i, Point(m.get(), i));
    m->has_uvs = 1;
    Extrude(m.get(), All(m.get()), 1.0f, 0, 2);
    EXPECT_EQ(Geometry_point_count(m.get()), 8u + 2u * 8u);
    EXPECT_EQ(Geometry_face_count(m.get()), 5u + 8u);
    EXPECT_EQ(VectorArray_length(&m->uvs), Geometry_corner_count(m.get()));
  }
}

// The whole copy of a plain open mesh: layer j holds every point moved by
// j / N of the length along its unit sum of face normals (the unit box's
// faces all have area 1), every layer's normals are those directions and
// per-point colours repeat per layer. The directions come from the faces
// here, not from the operation.
TEST(extrude_copy_Extrude, WholeCopyLayersFollowThePointDirections) {
  Mesh m;
  Open_box(m.get());
  const uint64_t P = Geometry_point_count(m.get());
  ASSERT_TRUE(VectorArray_resize(&m->colors, P));
  for (uint64_t i = 0; i < P; ++i) VectorArray_set(&m->colors, i, Vec3{0.1f * i, 1.0f - 0.1f * i, 0.5f});
  m->has_colors = 1;
  std::vector<Vec3> before(P), dir(P, Vec3{0, 0, 0});
  for (uint64_t i = 0; i < P; ++i) before[i] = Point(m.get(), i);
  for (const std::vector<uint32_t>& f : Mesh_faces(m.get())) {
    const Vec3 a = before[f[0]], b = before[f[1]], c = before[f[2]];
    const Vec3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
    Vec3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    const float l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    for (uint32_t q : f) dir[q] = Vec3{dir[q].x + n.x / l, dir[q].y + n.y / l, dir[q].z + n.z / l};
  }
  for (Vec3& d : dir) {
    const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    d = Vec3{d.x / l, d.y / l, d.z / l};
  }
  const uint32_t N = 2;
  const float length = 0.5f;
  Extrude(m.get(), All(m.get()), length, 0, N);
  ASSERT_EQ(Geometry_point_count(m.get()), (N + 1) * P);
  ASSERT_TRUE(m->has_normals);
  ASSERT_EQ(VectorArray_length(&m->normals), (N + 1) * P);
  ASSERT_EQ(VectorArray_length(&m->colors), (N + 1) * P);
  for (uint32_t j = 0; j <= N; ++j)
    for (uint64_t i = 0; i < P; ++i) {
      const float t = length * static_cast<float>(j) / static_cast<float>(N);
      const Vec3 q = Point(m.get(), j * P + i), n = VectorArray_get(&m->normals, j * P + i);
      EXPECT_NEAR(q.x, before[i].x + dir[i].x * t, kEps) << j << " " << i;
      EXPECT_NEAR(q.y, before[i].y + dir[i].y * t, kEps) << j << " " << i;
      EXPECT_NEAR(q.z, before[i].z + dir[i].z * t, kEps) << j << " " << i;
      EXPECT_NEAR(n.x, dir[i].x, kEps);
      EXPECT_NEAR(n.y, dir[i].y, kEps);
      EXPECT_NEAR(n.z, dir[i].z, kEps);
      const Vec3 c = VectorArray_get(&m->colors, j * P + i);
      EXPECT_FLOAT_EQ(c.x, 0.1f * i);
      EXPECT_FLOAT_EQ(c.y, 1.0f - 0.1f * i);
    }
  EXPECT_FALSE(m->has_uvs);
}

// A refused allocation in the whole copy reports failure with the open box
// as it was (the caller then takes the general steps), or the copy
// completes. The topology is cached first: without it the open sides come
// in the side table's order, another valid result.
TEST(extrude_copy_Extrude, WholeCopyCompletesOrLeavesTheMeshUnderRefusedAllocations) {
  const AllocFailureCase c{"whole copy",
                           [](Geometry* g) {
                             Open_box(g);
                             ASSERT_NE(Geometry_edge_topology(g), nullptr);
                           },
                           [](Geometry* g) {
                             const float table[3] = {0.0f, 0.5f, 1.0f};
                             return MeshOps_extrude_all_faces(g, 0.5f, 0.1f, 2, table) == 1 ? 1 : 0;
                           },
                           true};
  AllocFailure_sweep(c);
}

TEST(extrude_copy_Extrude, HardFlagsOnFirstAndLastWallLayer) {
  Mesh m;
  Mesh_grid(m.get(), 1, 1, false);
  ASSERT_TRUE(IntArray_resize_fill(&m->corner_flags, 4, 1));
  Extrude(m.get(), {0}, 1.0f, 0, 2);
  // Cap (4 corners), then per side two layers of quads.
  const std::vector<int32_t> flags(m->corner_flags.data, m->corner_flags.data + m->corner_flags.count);
  ASSERT_EQ(flags.size(), 4u + 4u * 2u * 4u);
  EXPECT_EQ(std::vector<int32_t>(flags.begin() + 4, flags.begin() + 12),
            (std::vector<int32_t>{1, 0, 0, 0, 0, 0, 1, 0}));
}

}  // namespace
}  // namespace brim::test
