// Chains, sheets and the field of the second carved bevel, and the band
// field's small operations: offsets by closed form, chains of crafted
// selections, the sheets of a subdivided cube, and the field against a
// brute-force fixpoint of the path maximum.
#include "meshops/bevel/carve2/carve2_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <utility>

#include "carve2_field_fixture.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_band.h"
#include "meshops/bevel/carve2/carve2_pipeline.h"
#include "meshops/bevel/carve2/carve2_select.h"

namespace brim::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A cleaned state with the given input edges selected.
struct Staged {
  Carve2Scope c;
  explicit Staged(float width = 0.1f) { c.options.width = width; }
  void select(Geometry* g, std::vector<int32_t> edges) {
    Carve2_setup(&c.s, &c.options, nullptr);
    ASSERT_EQ(c.import_and_clean(g), 1);
    IntArray sel = IntArray_view(edges);
    ASSERT_EQ(Carve2_select_edges(&c.s, g, &sel, c.weld.data()), 1);
  }
  Carve2State& s() { return c.s; }
};

TEST(Carve2Chains, OffsetsFollowTheFoldAndAreCappedAtTwiceTheWidth) {
  struct Case {
    double degrees;  // between the face normals
    float weight;
    double offset;   // in widths
  } cases[] = {{90, 1, 1 / (2 * std::cos(kPi / 4))}, {90, 2.5f, 2.5 / (2 * std::cos(kPi / 4))},
               {0, 1, 0.5}, {175, 1, 2}, {179, 3, 6}};
  for (const Case& k : cases) {
    const float c = static_cast<float>(std::cos(k.degrees * kPi / 180)), s = static_cast<float>(std::sin(k.degrees * kPi / 180));
    Mesh g;
    Mesh_set(g.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, -c, s}, {1, -c, s}}, {{0, 1, 2, 3}, {1, 0, 4, 5}});
    const int32_t e = Carve2Fixture_input_edge(g.get(), {0, 0, 0}, {1, 0, 0});
    std::vector<float> w(16, k.weight);
    FloatArray weights{w.data(), w.size(), w.size()};
    Staged st(0.1f);
    st.c.options.edge_weights = &weights;
    st.select(g.get(), {e});
    ASSERT_EQ(st.s().selected_count, 1u);
    ASSERT_EQ(Carve2_build_chains(&st.s()), 1);
    // Float inputs: the fold's cosine is exact only to float precision.
    EXPECT_NEAR(st.s().selected_offset[0], k.offset * 0.1 * (k.weight / k.weight), 1e-6 * k.weight) << k.degrees;
    EXPECT_EQ(st.s().min_offset, st.s().selected_offset[0]);
    EXPECT_EQ(st.s().max_offset, st.s().selected_offset[0]);
    EXPECT_EQ(st.s().vertex_offset[st.s().selected_lo[0]], st.s().selected_offset[0]);
  }
}

TEST(Carve2Chains, NodesBreakChainsAtBranchesAndSharpTurns) {
  Mesh g;
  Mesh_unit_cube(g.get());
  auto edge = [&](Vec3 a, Vec3 b) { return Carve2Fixture_input_edge(g.get(), a, b); };
  struct Case {
    const char* name;
    std::vector<int32_t> edges;
    uint32_t chains;
    uint32_t edges_per_chain;
    uint8_t closed;
  } cases[] = {
      {"corner of three", {edge({0, 0, 0}, {1, 0, 0}), edge({0, 0, 0}, {0, 1, 0}), edge({0, 0, 0}, {0, 0, 1})}, 3, 1, 0},
      {"square loop", {edge({0, 0, 1}, {1, 0, 1}), edge({1, 0, 1}, {1, 1, 1}), edge({1, 1, 1}, {0, 1, 1}), edge({0, 1, 1}, {0, 0, 1})}, 4, 1, 0},
      {"one edge", {edge({0, 0, 0}, {1, 0, 0})}, 1, 1, 0},
  };
  for (const Case& k : cases) {
    Staged st;
    st.select(g.get(), k.edges);
    ASSERT_EQ(st.s().selected_count, k.edges.size()) << k.name;
    ASSERT_EQ(Carve2_build_chains(&st.s()), 1);
    EXPECT_EQ(st.s().chain_count, k.chains) << k.name;
    for (uint32_t c = 0; c < st.s().chain_count; ++c) {
      EXPECT_EQ(st.s().chains[c].edge_count, k.edges_per_chain) << k.name;
      EXPECT_EQ(st.s().chains[c].closed, k.closed) << k.name;
      EXPECT_DOUBLE_EQ(st.s().chains[c].length, 1.0) << k.name;
    }
    if (std::string(k.name) == "corner of three") {
      uint32_t v = 0;
      for (uint32_t i = 0; i < st.s().mesh.vertex_count; ++i)
        if (st.s().mesh.positions[3 * i] == 0 && st.s().mesh.positions[3 * i + 1] == 0 && st.s().mesh.positions[3 * i + 2] == 0) v = i;
      EXPECT_EQ(st.s().vertex_degree[v], 3);
      EXPECT_EQ(st.s().vertex_node[v], 1);
    }
  }
}

// A prism over a regular n-gon of radius 1, height 1.
void Prism(Geometry* g, uint32_t n) {
  std::vector<Vec3> p;
  FaceList f;
  for (uint32_t i = 0; i < n; ++i) {
    const double a = 2 * kPi * i / n;
    p.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0});
    p.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 1});
  }
  std::vector<uint32_t> top, bottom;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t j = (i + 1) % n;
    f.push_back({2 * i, 2 * j, 2 * j + 1, 2 * i + 1});
    top.push_back(2 * i + 1);
    bottom.push_back(2 * (n - 1 - i));
  }
  f.push_back(top);
  f.push_back(bottom);
  Mesh_set(g, p, f);
}

TEST(Carve2Chains, ARimOfGentleTurnsIsOneClosedChain) {
  Mesh g;
  Prism(g.get(), 32);
  std::vector<int32_t> rim;
  double expect = 0;
  for (uint32_t i = 0; i < 32; ++i) {
    const uint32_t j = (i + 1) % 32;
    const Vec3 a{g->positions.x.data[2 * i + 1], g->positions.y.data[2 * i + 1], 1};
    const Vec3 b{g->positions.x.data[2 * j + 1], g->positions.y.data[2 * j + 1], 1};
    rim.push_back(Carve2Fixture_input_edge(g.get(), a, b));
    expect += std::hypot(double(a.x) - b.x, double(a.y) - b.y);
  }
  Staged st;
  st.select(g.get(), rim);
  ASSERT_EQ(st.s().selected_count, 32u);
  ASSERT_EQ(Carve2_build_chains(&st.s()), 1);
  ASSERT_EQ(st.s().chain_count, 1u);
  EXPECT_EQ(st.s().chains[0].closed, 1);
  EXPECT_EQ(st.s().chains[0].edge_count, 32u);
  EXPECT_NEAR(st.s().chains[0].length, expect, 1e-12);
  EXPECT_EQ(st.s().chains[0].start_vertex, st.s().chains[0].end_vertex);
}

// The point-to-segment distance over the offset: the closed form the field
// divides by, computed here apart from the code under test.
double Value(const double* p, const double* a, const double* b, double offset) {
  double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  double t = dd > 0 ? ((p[0] - a[0]) * d[0] + (p[1] - a[1]) * d[1] + (p[2] - a[2]) * d[2]) / dd : 0;
  t = std::fmin(1, std::fmax(0, t));
  double r = 0;
  for (int i = 0; i < 3; ++i) r += (a[i] + t * d[i] - p[i]) * (a[i] + t * d[i] - p[i]);
  return std::sqrt(r) / offset;
}

TEST(Carve2Field, SubdividedCubeWithOneCubeEdge) {
  Mesh g;
  Carve2Fixture_box({0, 0, 0}, {1, 1, 1}, 4).set(g.get());
  std::vector<int32_t> edges;
  for (int k = 0; k < 4; ++k)
    edges.push_back(Carve2Fixture_input_edge(g.get(), {k / 4.0f, 0, 0}, {(k + 1) / 4.0f, 0, 0}));
  for (int32_t e : edges) ASSERT_GE(e, 0);
  for (float width : {0.1f, 1.0f}) {
    Staged st(width);
    st.select(g.get(), edges);
    Carve2State& s = st.s();
    ASSERT_EQ(s.selected_count, 4u);
    ASSERT_EQ(Carve2_build_chains(&s), 1);
    ASSERT_EQ(Carve2_build_sheets(&s), 1);
    ASSERT_EQ(Carve2_build_field(&s), 1);
    EXPECT_EQ(s.sheet_count, 6u);
    ASSERT_EQ(s.chain_count, 1u);
    EXPECT_EQ(s.chains[0].edge_count, 4u);
    EXPECT_EQ(s.chains[0].closed, 0);
    EXPECT_DOUBLE_EQ(s.chains[0].length, 1.0);
    const double offset = width / (2 * std::cos(kPi / 4));
    EXPECT_NEAR(s.max_offset, offset, 1e-12);
    // Every (vertex, sheet) of a live face has its node.
    EXPECT_EQ(s.node_count, 98u + 2 * 4 * 5 / 2 * 0 + (12 * 3 * 1) + 8 * 2) << "nodes: 98 vertices, 12 x 3 edge and 8 x 2 corner extras";
    const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0};
    uint32_t reached = 0, unreached = 0;
    for (uint32_t k = 0; k < s.node_count; ++k) {
      const Carve2Node& n = s.nodes[k];
      const double* p = s.mesh.positions + 3ull * n.vertex;
      const double want = Value(p, a, b, offset);
      const bool adjacent = p[1] == 0 || p[2] == 0;  // the faces y = 0 and z = 0
      if (n.best >= 1e300) {
        ++unreached;
        continue;
      }
      ++reached;
      if (adjacent) EXPECT_NEAR(n.best, want, 1e-12) << p[0] << " " << p[1] << " " << p[2];
    }
    EXPECT_GT(reached, 0u);
    if (width < 0.5f) {
      // One row of 0.25 is 3.5 offsets away: those nodes hold a value but spread none.
      EXPECT_GT(unreached, 0u);
      for (uint32_t k = 0; k < s.node_count; ++k) {
        const double* p = s.mesh.positions + 3ull * s.nodes[k].vertex;
        if ((p[1] == 0 && p[2] >= 0.5) || (p[2] == 0 && p[1] >= 0.5)) EXPECT_EQ(s.nodes[k].best, 1e300);
      }
    }
  }
}

// Node lookups after the field, for its vertices and for points made later,
// against a plain table of every node made: each (vertex, sheet) finds its
// own node and nothing else, across sheets and across the vertices the
// field never saw.
TEST(Carve2Field, NodeLookupsMatchEveryNodeMadeAfterTheField) {
  Mesh g;
  Carve2Fixture_box({0, 0, 0}, {1, 1, 1}, 2).set(g.get());
  const int32_t e = Carve2Fixture_input_edge(g.get(), {0, 0, 0}, {0.5f, 0, 0});
  ASSERT_GE(e, 0);
  Staged st(0.1f);
  st.select(g.get(), {e});
  Carve2State& s = st.s();
  ASSERT_EQ(Carve2_build_chains(&s), 1);
  ASSERT_EQ(Carve2_build_sheets(&s), 1);
  ASSERT_EQ(Carve2_build_field(&s), 1);
  const uint32_t field_vertices = s.mesh.vertex_count;
  for (int i = 0; i < 300; ++i) ASSERT_NE(Carve2Mesh_add_vertex(&s.mesh, 0.01 * i, 2, 2), kCarve2None);
  // New nodes: some for new points (one, two or three sheets, far past the
  // field's vertices), some on a field vertex for a sheet it lacked.
  const std::pair<uint32_t, uint32_t> made[] = {
      {field_vertices, 1},       {field_vertices + 7, 0},   {field_vertices + 7, 4}, {field_vertices + 299, 5},
      {field_vertices + 299, 2}, {field_vertices + 299, 0}, {3, s.sheet_count + 1},  {field_vertices + 150, 3}};
  for (const auto& [v, sheet] : made) ASSERT_NE(Carve2_node(&s, v, sheet, 1), kCarve2None);
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> table;
  for (uint32_t k = 0; k < s.node_count; ++k) table[{s.nodes[k].vertex, s.nodes[k].sheet}] = k;
  ASSERT_EQ(table.size(), s.node_count) << "one node per vertex and sheet";
  for (uint32_t v = 0; v < s.mesh.vertex_count + 5; ++v)
    for (uint32_t sheet = 0; sheet < s.sheet_count + 3; ++sheet) {
      const auto it = table.find({v, sheet});
      const uint32_t want = it == table.end() ? kCarve2None : it->second;
      ASSERT_EQ(Carve2_node(&s, v, sheet, 0), want) << v << " " << sheet;
    }
}

// A grid of n x n unit quads with random heights, one interior edge
// selected: every node's best equals the fixpoint of the path maximum with
// expansion stopped beyond 2.5, found here by relaxing to a fixpoint.
TEST(Carve2Field, BestIsTheBruteForcePathMaximumOnRandomGrids) {
  std::mt19937 rng(138);
  std::uniform_real_distribution<float> height(-0.08f, 0.08f);
  for (int round = 0; round < 4; ++round) {
    const uint32_t n = 9;
    const PolyMesh grid = PolyMesh_height_grid(n, n, 0.0f, float(n), 0.0f, float(n),
                                               [&](float, float) { return height(rng); });
    const std::vector<Vec3>& p = grid.points;
    Mesh g;
    Mesh_set(g.get(), grid);
    const uint32_t a = 4 * (n + 1) + 4 + round % 2, b = a + 1;
    const int32_t e = Carve2Fixture_input_edge(g.get(), p[a], p[b]);
    ASSERT_GE(e, 0);
    Staged st(0.8f + 0.4f * round);
    st.select(g.get(), {e});
    Carve2State& s = st.s();
    ASSERT_EQ(s.selected_count, 1u);
    ASSERT_EQ(Carve2_build_chains(&s), 1);
    ASSERT_EQ(Carve2_build_sheets(&s), 1);
    ASSERT_EQ(s.sheet_count, 1u);
    ASSERT_EQ(Carve2_build_field(&s), 1);
    // Brute force over the working mesh's own vertices and faces.
    const Carve2Mesh& m = s.mesh;
    const double* pa = m.positions + 3ull * s.selected_lo[0];
    const double* pb = m.positions + 3ull * s.selected_hi[0];
    const double offset = s.selected_offset[0];
    std::vector<double> value(m.vertex_count, 1e300);
    value[s.selected_lo[0]] = value[s.selected_hi[0]] = 0;
    for (bool changed = true; changed;) {
      changed = false;
      for (uint32_t face = 0; face < m.face_count; ++face) {
        if (m.face_states[face] != kCarve2Kept) continue;
        for (uint32_t x = m.face_offsets[face]; x < m.face_offsets[face + 1]; ++x)
          for (uint32_t y = m.face_offsets[face]; y < m.face_offsets[face + 1]; ++y) {
            const uint32_t from = m.corner_vertices[x], to = m.corner_vertices[y];
            if (from == to || value[from] > 2.5) continue;
            const double D = std::fmax(value[from], Value(m.positions + 3ull * to, pa, pb, offset));
            if (D < value[to]) {
              value[to] = D;
              changed = true;
            }
          }
      }
    }
    uint32_t unreached = 0;
    for (uint32_t k = 0; k < s.node_count; ++k) {
      EXPECT_EQ(s.nodes[k].best, value[s.nodes[k].vertex]) << "round " << round << " vertex " << s.nodes[k].vertex;
      EXPECT_EQ(s.nodes[k].second_edge, -1);
      if (s.nodes[k].best >= 1e300) ++unreached;
    }
    EXPECT_GT(unreached, 0u) << "the cut-off leaves the far grid unreached";
  }
}

// ---------------------------------------------------------------- band field operations

struct Band {
  Carve2Scope c;
  Carve2State& s = c.s;
  // Vertices 0..n-1 at the given points, vertex offsets `offsets`.
  Band(const std::vector<Vec3>& points, const std::vector<double>& offsets) {
    Carve2Fixture_add_vertices(&s.mesh, points);
    s.vertex_offset = static_cast<double*>(Heap_alloc_array(points.size(), sizeof(double)));
    for (size_t i = 0; i < points.size(); ++i) s.vertex_offset[i] = offsets[i];
    s.vertex_offset_count = static_cast<uint32_t>(points.size());
  }
};

TEST(Carve2Band, FieldValues) {
  // Edge 0: (0,0,0)-(2,0,0) with offsets 1 and 3; edge 1: both ends at (5,5,5); edge 2: offsets 0.
  Band band({{0, 0, 0}, {2, 0, 0}, {5, 5, 5}, {0, 0, 10}, {1, 0, 10}}, {1, 3, 0.5, 0, 0});
  Carve2State& s = band.s;
  ASSERT_EQ(Carve2_add_selected_edge(&s, 0, 1, 1), 0);
  ASSERT_EQ(Carve2_add_selected_edge(&s, 2, 2, 1), 1);
  ASSERT_EQ(Carve2_add_selected_edge(&s, 3, 4, 1), 2);
  const double mid[3] = {1, 2, 0};
  EXPECT_DOUBLE_EQ(Carve2_field_value(&s, 0, mid), 2.0 / 2.0) << "offset 2 at the middle";
  const double beyond[3] = {3, 0, 0};
  EXPECT_DOUBLE_EQ(Carve2_field_value(&s, 0, beyond), 1.0 / 3.0) << "foot clamped to the hi end";
  const double q[3] = {5, 5, 6};
  EXPECT_DOUBLE_EQ(Carve2_field_value(&s, 1, q), 2.0) << "a point edge measures to its point";
  const double on[3] = {0.5, 0, 10}, off[3] = {0.5, 1, 10};
  EXPECT_EQ(Carve2_field_value(&s, 2, on), 0.0);
  EXPECT_TRUE(std::isfinite(Carve2_field_value(&s, 2, off)));
  EXPECT_GE(Carve2_field_value(&s, 2, off), 1e299);
  const int32_t none[2] = {-1, -1};
  EXPECT_EQ(Carve2_field_value_list(&s, none, 2, mid), 1e300);
  const int32_t both[3] = {-1, 1, 0};
  EXPECT_DOUBLE_EQ(Carve2_field_value_list(&s, both, 3, mid), 1.0);
}

TEST(Carve2Band, NodeUpdateKeepsBestAndSecondApart) {
  Band band({{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {1, 2, 0}, {0.5f, 1, 0}, {0, 0, 3}, {1, 0, 3}},
            {1, 1, 1, 1, 1, 1, 1});
  Carve2State& s = band.s;
  ASSERT_EQ(Carve2_add_selected_edge(&s, 0, 1, 1), 0);  // 1 from vertex 4
  ASSERT_EQ(Carve2_add_selected_edge(&s, 2, 3, 1), 1);  // 1 from vertex 4: a tie
  ASSERT_EQ(Carve2_add_selected_edge(&s, 5, 6, 1), 2);  // farther
  // A new node with nothing listed and forced 1.
  ASSERT_EQ(Carve2_node_update(&s, 0, 7, nullptr, 0, 1.0), 1);
  const uint32_t k0 = Carve2_node(&s, 0, 7, 0);
  ASSERT_NE(k0, kCarve2None);
  EXPECT_EQ(s.nodes[k0].best, 1.0);
  EXPECT_EQ(s.nodes[k0].best_edge, -1);
  EXPECT_EQ(Carve2_node(&s, 1, 7, 0), kCarve2None) << "lookups do not create";

  const int32_t twice[2] = {2, 2};
  ASSERT_EQ(Carve2_node_update(&s, 4, 0, twice, 2, -1), 1);
  uint32_t k = Carve2_node(&s, 4, 0, 0);
  EXPECT_EQ(s.nodes[k].best_edge, 2);
  EXPECT_EQ(s.nodes[k].second_edge, -1) << "one edge listed twice is held once";
  const int32_t tie[2] = {0, 1};
  ASSERT_EQ(Carve2_node_update(&s, 4, 0, tie, 2, -1), 1);
  EXPECT_EQ(s.nodes[k].best_edge, 0) << "the first of two equal values keeps the lead";
  EXPECT_EQ(s.nodes[k].second_edge, 1) << "the equal one is below the old second";
  EXPECT_DOUBLE_EQ(s.nodes[k].best, std::hypot(0.0, 1.0));
  EXPECT_DOUBLE_EQ(s.nodes[k].second, 1.0);

  int32_t out[4];
  const uint32_t verts[2] = {4, 0};
  EXPECT_EQ(Carve2_node_edges(&s, verts, 2, 0, out), 2u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 1);
}

TEST(Carve2Band, CrossingBracketsTheCutLine) {
  Band band({{0, 0, 0}, {1, 0, 0}}, {1, 1});
  Carve2State& s = band.s;
  ASSERT_EQ(Carve2_add_selected_edge(&s, 0, 1, 1), 0);
  const int32_t edges[1] = {0};
  const double p[3] = {0.5, 0, 0}, q[3] = {0.5, 3, 0};
  const double t = Carve2_field_crossing(&s, edges, 1, p, q, 1);
  const double half = std::ldexp(1.0, -45);
  EXPECT_NEAR(t, 1.0 / 3.0, half);
  auto inside = [&](double u) {
    const double x[3] = {0.5, 3 * u, 0};
    return Carve2_field_value_list(&s, edges, 1, x) < 1;
  };
  EXPECT_TRUE(inside(t - half));
  EXPECT_FALSE(inside(t + half));
  // Outside to inside: the same line.
  EXPECT_NEAR(Carve2_field_crossing(&s, edges, 1, q, p, 0), 2.0 / 3.0, half);
}

// The inside test must agree with "distance / offset < 1" on every bit,
// above all on points a few ulps either side of the cut line, for offsets
// from the clamp at 1e-300 to far beyond 1e100 and for tapering offsets.
TEST(Carve2Band, InsideAgreesWithTheRootedValueAroundTheCutLine) {
  struct Case {
    double wa, wb;
  };
  const Case cases[] = {{1, 1},           {0.2, 0.2}, {0.05, 0.3},   {1e-90, 1e-90}, {1e-101, 1e-99},
                        {1e-160, 1e-160}, {0, 0},     {1e99, 1e101}, {1e140, 1e140}, {3e-5, 7e4}};
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0, 1);
  for (const Case& c : cases) {
    Carve2FieldEdge e{};
    const double a[3] = {0.25, -1.5, 2}, b[3] = {1.75, 0.5, 2.5};
    for (int k = 0; k < 3; ++k) {
      e.a[k] = a[k];
      e.d[k] = b[k] - a[k];
    }
    e.dd = e.d[0] * e.d[0] + e.d[1] * e.d[1] + e.d[2] * e.d[2];
    e.wa = c.wa;
    e.wb = c.wb;
    // The field value written out: distance to the nearest point of the
    // segment over the offset interpolated there, clamped at 1e-300.
    auto rooted = [&](const double p[3]) {
      double t = ((p[0] - a[0]) * e.d[0] + (p[1] - a[1]) * e.d[1] + (p[2] - a[2]) * e.d[2]) / e.dd;
      t = t < 0 ? 0 : (t > 1 ? 1 : t);
      const double x = a[0] + t * e.d[0] - p[0], y = a[1] + t * e.d[1] - p[1], z = a[2] + t * e.d[2] - p[2];
      const double w = c.wa + t * (c.wb - c.wa);
      return std::sqrt(x * x + y * y + z * z) / (w > 1e-300 ? w : 1e-300) < 1;
    };
    // Two unit normals of the segment.
    const double len = std::sqrt(e.dd);
    const double u[3] = {e.d[0] / len, e.d[1] / len, e.d[2] / len};
    double n1[3] = {u[1], -u[0], 0};
    const double l1 = std::hypot(n1[0], n1[1]);
    n1[0] /= l1;
    n1[1] /= l1;
    const double n2[3] = {u[1] * n1[2] - u[2] * n1[1], u[2] * n1[0] - u[0] * n1[2], u[0] * n1[1] - u[1] * n1[0]};
    uint32_t in = 0, out = 0;
    for (int i = 0; i < 4000; ++i) {
      const double t = i % 10 == 0 ? -0.2 : (i % 10 == 1 ? 1.2 : unit(rng));
      const double w = c.wa + (t < 0 ? 0 : (t > 1 ? 1 : t)) * (c.wb - c.wa);
      const double r = (w > 1e-300 ? w : 1e-300) * (i % 4 == 0 ? 0.5 + unit(rng) : 1);
      const double phi = 6.283185307179586 * unit(rng);
      double p[3];
      for (int k = 0; k < 3; ++k) p[k] = a[k] + t * e.d[k] + r * (std::cos(phi) * n1[k] + std::sin(phi) * n2[k]);
      // A few ulps either side of where the point landed.
      const int k = i % 3;
      const int steps = static_cast<int>(unit(rng) * 9) - 4;
      for (int j = 0; j < (steps < 0 ? -steps : steps); ++j) p[k] = std::nextafter(p[k], steps < 0 ? -1e308 : 1e308);
      const bool want = rooted(p);
      ASSERT_EQ(e.inside(p), want) << "offsets " << c.wa << " " << c.wb << " point " << i;
      ASSERT_EQ(e.value(p) < 1, want);
      (want ? in : out) += 1;
    }
    if (c.wa > 0) {
      EXPECT_GT(in, 100u) << c.wa;
      EXPECT_GT(out, 100u) << c.wa;
    }
  }
}

TEST(Carve2Band, VertexSourcesGrowWithUnsetEntries) {
  Carve2Scope c;
  ASSERT_EQ(Carve2_set_vertex_source(&c.s, 5, 3, 0.25), 1);
  ASSERT_GE(c.s.vertex_source_count, 6u);
  for (uint32_t v = 0; v < c.s.vertex_source_count; ++v) EXPECT_EQ(c.s.vertex_source_edge[v], v == 5 ? 3 : -1);
  EXPECT_EQ(c.s.vertex_source_level[5], 0.25);
  ASSERT_EQ(Carve2_set_vertex_source(&c.s, 200, 1, 1.0), 1);
  EXPECT_EQ(c.s.vertex_source_edge[5], 3);
  EXPECT_EQ(c.s.vertex_source_edge[199], -1);
}

}  // namespace
}  // namespace brim::test
