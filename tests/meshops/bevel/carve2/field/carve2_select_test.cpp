// The carve2 selection: input edges onto working edges, width factors,
// border edges, seams by their fold angle and the zip's split edges.
#include <cmath>

#include <gtest/gtest.h>

#include "carve2_field_fixture.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_field.h"
#include "meshops/bevel/carve2/carve2_pipeline.h"
#include "meshops/bevel/carve2/carve2_select.h"

namespace brim::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Two unit quads meeting along the x axis at a fold of `degrees` between
// their normals; `seam` gives each quad its own copies of the shared points.
void Fold(Geometry* g, double degrees, bool seam) {
  const float c = static_cast<float>(std::cos(degrees * kPi / 180)), s = static_cast<float>(std::sin(degrees * kPi / 180));
  std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, -c, s}, {1, -c, s}};
  FaceList f = {{0, 1, 2, 3}, {1, 0, 4, 5}};
  if (seam) {
    p.push_back({0, 0, 0});
    p.push_back({1, 0, 0});
    f[1] = {7, 6, 4, 5};
  }
  Mesh_set(g, p, f);
}

struct Selected {
  int32_t result;
  uint32_t count;
  float weight;
};

Selected Select(Geometry* g, std::vector<int32_t> edges, const std::vector<float>* weights = nullptr) {
  Carve2Scope c;
  FloatArray w{};
  if (weights) {
    w = FloatArray{const_cast<float*>(weights->data()), weights->size(), weights->size()};
    c.options.edge_weights = &w;
  }
  Carve2_setup(&c.s, &c.options, nullptr);
  EXPECT_EQ(c.import_and_clean(g), 1);
  IntArray sel = IntArray_view(edges);
  const int32_t result = Carve2_select_edges(&c.s, g, &sel, c.weld.data());
  return {result, c.s.selected_count, c.s.selected_count ? c.s.selected_weight[0] : 0.0f};
}

TEST(Carve2Select, SeamsByFoldAngleAndPlainEdgesHoweverFlat) {
  struct Case {
    double degrees;
    bool seam;
    uint32_t count;
    float weight;  // negative: a seed
  } cases[] = {{10, true, 0, 0}, {20, true, 1, -1}, {40, true, 1, 1}, {10, false, 1, 1}, {0, false, 1, 1}};
  for (const Case& k : cases) {
    Mesh g;
    Fold(g.get(), k.degrees, k.seam);
    const int32_t e = Carve2Fixture_input_edge(g.get(), {0, 0, 0}, {1, 0, 0});
    ASSERT_GE(e, 0);
    const Selected got = Select(g.get(), {e});
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.count, k.count) << k.degrees << (k.seam ? " seam" : "");
    if (k.count) EXPECT_EQ(got.weight, k.weight) << k.degrees;
  }
}

TEST(Carve2Select, ASeedWithoutASharperCreaseIsDropped) {
  Mesh g;
  Fold(g.get(), 20, true);
  Carve2Scope c;
  Carve2_setup(&c.s, &c.options, nullptr);
  ASSERT_EQ(c.import_and_clean(g.get()), 1);
  std::vector<int32_t> edges{Carve2Fixture_input_edge(g.get(), {0, 0, 0}, {1, 0, 0})};
  IntArray sel = IntArray_view(edges);
  ASSERT_EQ(Carve2_select_edges(&c.s, g.get(), &sel, c.weld.data()), 1);
  ASSERT_EQ(c.s.selected_count, 1u);
  EXPECT_EQ(Carve2_drop_seam_seeds(&c.s), 1u);
  EXPECT_EQ(c.s.selected_count, 0u);

  // The same seed on a fold sharpened past the crease angle stays, made positive.
  Mesh h;
  Fold(h.get(), 20, true);
  Carve2Scope d;
  Carve2_setup(&d.s, &d.options, nullptr);
  ASSERT_EQ(d.import_and_clean(h.get()), 1);
  ASSERT_EQ(Carve2_select_edges(&d.s, h.get(), &sel, d.weld.data()), 1);
  ASSERT_EQ(d.s.selected_count, 1u);
  // Lift the far side to a 60-degree fold, as a merge might.
  for (uint32_t v = 0; v < d.s.mesh.vertex_count; ++v) {
    double* p = d.s.mesh.positions + 3ull * v;
    if (p[1] < 0) {
      p[1] = -std::cos(60 * kPi / 180);
      p[2] = std::sin(60 * kPi / 180);
    }
  }
  EXPECT_EQ(Carve2_drop_seam_seeds(&d.s), 0u);
  ASSERT_EQ(d.s.selected_count, 1u);
  EXPECT_EQ(d.s.selected_weight[0], 1.0f);
}

TEST(Carve2Select, WidthFactors) {
  struct Case {
    const char* name;
    std::vector<float> weights;
    uint32_t count;
    float weight;
  } cases[] = {{"zero", {0}, 0, 0},       {"negative", {-1}, 0, 0}, {"NaN", {NAN}, 0, 0},
               {"infinite", {INFINITY}, 0, 0}, {"missing", {}, 1, 1},   {"three", {3}, 1, 3}};
  for (const Case& k : cases) {
    Mesh g;
    Mesh_unit_cube(g.get());
    const Selected got = Select(g.get(), {0}, &k.weights);
    EXPECT_EQ(got.result, 1) << k.name;
    EXPECT_EQ(got.count, k.count) << k.name;
    if (k.count) EXPECT_EQ(got.weight, k.weight) << k.name;
  }
}

TEST(Carve2Select, AnEdgeGivenTwiceKeepsTheLargerFactor) {
  // The seam's two input edges weld into one working edge.
  Mesh g;
  Fold(g.get(), 40, true);
  const EdgeTopology* t = Geometry_edge_topology(g.get());
  ASSERT_NE(t, nullptr);
  std::vector<int32_t> both;
  std::vector<float> weights(t->edge_count, 1.0f);
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    uint32_t p = 0, q = 0;
    EdgeTopology_edge_points(t, e, &p, &q);
    const bool on_axis = g->positions.y.data[p] == 0 && g->positions.z.data[p] == 0 && g->positions.y.data[q] == 0 &&
                         g->positions.z.data[q] == 0;
    if (!on_axis) continue;
    weights[e] = both.empty() ? 0.5f : 2.0f;
    both.push_back(static_cast<int32_t>(e));
  }
  ASSERT_EQ(both.size(), 2u);
  const Selected got = Select(g.get(), both, &weights);
  EXPECT_EQ(got.count, 1u);
  EXPECT_EQ(got.weight, 2.0f);
  std::reverse(both.begin(), both.end());
  EXPECT_EQ(Select(g.get(), both, &weights).weight, 2.0f) << "order does not matter";
}

TEST(Carve2Select, BorderEdgesAndWeldedAwayEdgesAreNotSelected) {
  Mesh g;
  Mesh_two_triangles(g.get());
  const int32_t border = Carve2Fixture_input_edge(g.get(), {0, 0, 0}, {1, 0, 0});
  const int32_t inner = Carve2Fixture_input_edge(g.get(), {1, 0, 0}, {0, 1, 0});
  EXPECT_EQ(Select(g.get(), {border}).count, 0u);
  EXPECT_EQ(Select(g.get(), {inner}).count, 1u);
  EXPECT_EQ(Select(g.get(), {-1, 1000}).count, 0u) << "indices outside the topology";

  // Point 4 repeats point 1: the edge 1-4 welds into a single vertex.
  Mesh w;
  Mesh_set(w.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {{0, 1, 2}, {2, 1, 3}, {1, 4, 3}});
  const EdgeTopology* t = Geometry_edge_topology(w.get());
  int32_t welded = -1;
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    uint32_t p = 0, q = 0;
    EdgeTopology_edge_points(t, e, &p, &q);
    if (p == 1 && q == 4) welded = static_cast<int32_t>(e);
  }
  ASSERT_GE(welded, 0);
  const Selected got = Select(w.get(), {welded});
  EXPECT_EQ(got.result, 1);
  EXPECT_EQ(got.count, 0u);
}

// A triangle whose edge a-b the other side meets in `inserts` + 1 pieces,
// folded at 90 degrees, so the zip inserts that many vertices into it.
void TJunction(Geometry* g, uint32_t inserts) {
  std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, 0, -1}};
  for (uint32_t k = 1; k <= inserts; ++k) p.push_back({static_cast<float>(k) / (inserts + 1), 0, 0});
  FaceList f = {{0, 1, 2}};
  // The far side runs b -> ... -> a through the inserted points.
  std::vector<uint32_t> run = {1};
  for (uint32_t k = inserts; k >= 1; --k) run.push_back(3 + k);
  run.push_back(0);
  for (size_t k = 0; k + 1 < run.size(); ++k) f.push_back({run[k], run[k + 1], 3});
  Mesh_set(g, p, f);
}

TEST(Carve2Select, ZipSplitEdges) {
  struct Case {
    uint32_t inserts;
    uint32_t count;
  } cases[] = {{0, 1}, {1, 2}, {2, 1}};
  for (const Case& k : cases) {
    Mesh g;
    TJunction(g.get(), k.inserts);
    const int32_t e = Carve2Fixture_input_edge(g.get(), {0, 0, 0}, {1, 0, 0});
    ASSERT_GE(e, 0) << k.inserts;
    const Selected got = Select(g.get(), {e});
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.count, k.count) << k.inserts << " inserted";
  }
}


// A wall and a floor meeting along the polyline A-B-C, which turns by
// `turn` degrees at B: both segments are 90-degree creases.
void BentCrease(Geometry* g, double turn) {
  const double t = turn * kPi / 180;
  const double d2[2] = {std::cos(t), std::sin(t)}, p2[2] = {std::sin(t), -std::cos(t)};
  const double mx = 0 + p2[0], my = -1 + p2[1], ml = std::hypot(mx, my) * std::cos(t / 2);
  auto v = [](double x, double y, double z) { return Vec3{float(x), float(y), float(z)}; };
  std::vector<Vec3> p = {v(0, 0, 0), v(1, 0, 0), v(1 + d2[0], d2[1], 0), v(0, 0, 1), v(1, 0, 1), v(1 + d2[0], d2[1], 1),
                         v(0, -1, 0), v(1 + mx / ml, my / ml, 0), v(1 + d2[0] + p2[0], d2[1] + p2[1], 0)};
  Mesh_set(g, p, {{0, 1, 4, 3}, {1, 2, 5, 4}, {1, 0, 6, 7}, {2, 1, 7, 8}});
}

TEST(Carve2Select, RevealedCreasesExtendOnlyStraightOn) {
  struct Case {
    double turn;
    bool crease_before;
    uint32_t added;
  } cases[] = {{40, false, 1}, {50, false, 0}, {0, false, 1}, {40, true, 0}};
  for (const Case& k : cases) {
    Mesh g;
    BentCrease(g.get(), k.turn);
    Carve2Scope c;
    Carve2_setup(&c.s, &c.options, nullptr);
    ASSERT_EQ(c.import_and_clean(g.get()), 1);
    std::vector<int32_t> edges{Carve2Fixture_input_edge(g.get(), {0, 0, 0}, {1, 0, 0})};
    IntArray sel = IntArray_view(edges);
    std::vector<float> w(16, 1.5f);
    FloatArray weights{w.data(), w.size(), w.size()};
    c.options.edge_weights = &weights;
    ASSERT_EQ(Carve2_select_edges(&c.s, g.get(), &sel, c.weld.data()), 1);
    ASSERT_EQ(c.s.selected_count, 1u);
    if (k.crease_before) {
      // B-C was a crease before the merge: not revealed by it.
      const uint32_t b = c.weld[1], cc = c.weld[2];
      ASSERT_EQ(Carve2KeyMap_insert(&c.s.crease_map, Carve2_edge_key(b, cc), 1), 1);
    }
    EXPECT_EQ(Carve2_extend_revealed_creases(&c.s), k.added) << k.turn;
    EXPECT_EQ(c.s.selected_count, 1u + k.added);
    if (k.added) EXPECT_EQ(c.s.selected_weight[1], 1.5f);
  }
}


TEST(Carve2FailedChains, RepeatedHalfEdgesFailTheirChainsAndFailedEdgesAccumulate) {
  Mesh g;
  Mesh_unit_cube(g.get());
  Carve2Scope c;
  Carve2_setup(&c.s, &c.options, nullptr);
  ASSERT_EQ(c.import_and_clean(g.get()), 1);
  Carve2State& s = c.s;
  const int32_t a = Carve2Fixture_input_edge(g.get(), {0, 0, 0}, {1, 0, 0});
  const int32_t b = Carve2Fixture_input_edge(g.get(), {0, 1, 1}, {1, 1, 1});
  std::vector<int32_t> edges{a, b};
  IntArray sel = IntArray_view(edges);
  ASSERT_EQ(Carve2_select_edges(&s, g.get(), &sel, c.weld.data()), 1);
  ASSERT_EQ(s.selected_count, 2u);
  ASSERT_EQ(Carve2_build_chains(&s), 1);
  ASSERT_EQ(Carve2_build_sheets(&s), 1);
  ASSERT_EQ(Carve2_build_field(&s), 1);
  ASSERT_EQ(s.chain_count, 2u);
  EXPECT_EQ(Carve2_check_repeated_half_edges(&s), 0u);
  EXPECT_EQ(Carve2_collect_failed_edges(&s), 0u);

  // A second copy of the face z = 0 (on edge a) repeats its four half-edges.
  const uint32_t e = Carve2KeyMap_find(&s.edges.map, Carve2_edge_key(s.selected_lo[0], s.selected_hi[0]));
  uint32_t face = kCarve2None;
  for (int side = 0; side < 2; ++side) {
    const uint32_t f = static_cast<uint32_t>(s.edges.edge_faces[2 * e + side]);
    bool bottom = true;
    for (uint32_t k = s.mesh.face_offsets[f]; k < s.mesh.face_offsets[f + 1]; ++k)
      bottom = bottom && s.mesh.positions[3ull * s.mesh.corner_vertices[k] + 2] == 0;
    if (bottom) face = f;
  }
  ASSERT_NE(face, kCarve2None);
  std::vector<uint32_t> corners(s.mesh.corner_vertices + s.mesh.face_offsets[face],
                                s.mesh.corner_vertices + s.mesh.face_offsets[face + 1]);
  ASSERT_NE(Carve2Fixture_add_face(&s.mesh, corners, kCarve2Generated), kCarve2None);
  EXPECT_EQ(Carve2_check_repeated_half_edges(&s), 4u);
  const uint32_t chain_a = s.selected_chain[0], chain_b = s.selected_chain[1];
  EXPECT_EQ(s.chain_failed[chain_a], 1);
  EXPECT_EQ(s.chain_failed[chain_b], 0) << "the far edge's chain is not to blame";
  EXPECT_EQ(Carve2_collect_failed_edges(&s), 1u);
  EXPECT_EQ(s.failed_edge_map.count, 1u);

  // The next attempt fails the other chain: the map keeps both.
  ASSERT_EQ(Carve2_build_chains(&s), 1);
  s.chain_failed[s.selected_chain[1]] = 1;
  EXPECT_EQ(Carve2_collect_failed_edges(&s), 1u);
  EXPECT_EQ(s.failed_edge_map.count, 2u);
  ASSERT_EQ(Carve2_drop_failed_edges(&s), 1);
  EXPECT_EQ(s.selected_count, 0u);
}

}  // namespace
}  // namespace brim::test
