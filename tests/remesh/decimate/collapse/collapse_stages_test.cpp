// The collapse pipeline's stages one by one: edge lists against a brute
// force map, the classification table, curvature against closed forms,
// candidate costs and order, and the evaluation, fan test and application
// on small meshes built for each case.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "remesh/decimate/collapse/collapse_fixtures.h"
#include "remesh/decimate/decimate_apply.h"
#include "remesh/decimate/decimate_candidates.h"
#include "remesh/decimate/decimate_driver.h"
#include "remesh/decimate/decimate_edge_lists.h"
#include "remesh/decimate/decimate_evaluate.h"
#include "remesh/decimate/decimate_fixtures.h"
#include "remesh/decimate/decimate_topology.h"
#include "support/alloc_failure.h"
#include "support/random.h"

namespace brim {
namespace {

using test::Mesh;
using test::Mesh_set;

// ------------------------------------------------------------ hand-made records

// A record with these points and triangles as loading would leave it
// (every triangle alive, chains empty); released on scope exit.
struct Hand {
  DecimateState s{};
  Hand(const std::vector<std::array<double, 3>>& points, const std::vector<std::array<uint32_t, 3>>& tris) {
    s.serial_eval.serial_form = 1;
    DecimateOptions o;
    DecimateOptions_init(&o);
    o = Decimate_clamp_options(&o);
    Decimate_apply_options(&s, &o);
    EXPECT_TRUE(Decimate_allocate_working_arrays(&s, points.size(), tris.size(), 0));
    for (size_t i = 0; i < points.size(); ++i) {
      std::memcpy(s.vertices[i].position, points[i].data(), sizeof(double) * 3);
      s.vertices[i].corner_head = kDecimateNone;
      s.vertices[i].flags = kDecimateValid;
    }
    std::memset(s.corner_next, 0xFF, 3 * tris.size() * sizeof(uint32_t));
    for (size_t t = 0; t < tris.size(); ++t) {
      for (int k = 0; k < 3; ++k) {
        s.triangles[t].v[k] = tris[t][k];
        s.triangles[t].corner[k] = static_cast<uint32_t>(3 * t + k);
      }
      s.triangles[t].alive = 1;
      s.triangles[t].quality_floor = 0.0f;
    }
    s.live_count = tris.size();
    s.diagonal = s.diagonal_sq = 1.0;
    s.quadrics = static_cast<DecimateQuadric*>(Heap_calloc_array(points.size(), sizeof(DecimateQuadric)));
  }
  ~Hand() { Decimate_release_state(&s); }
};

// Brute force: every half-edge of a live triangle keyed by its edge.
struct HalfEdges {
  std::map<uint64_t, std::vector<uint32_t>> by_key;  // corners, ascending
  explicit HalfEdges(const DecimateState& s) {
    for (uint64_t t = 0; t < s.triangle_count; ++t) {
      if (!s.triangles[t].alive) continue;
      for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t a = s.triangles[t].v[k], b = s.triangles[t].v[(k + 1) % 3];
        if (a == b) continue;
        const uint64_t key = a < b ? (uint64_t{a} << 32) | b : (uint64_t{b} << 32) | a;
        by_key[key].push_back(static_cast<uint32_t>(3 * t + k));
      }
    }
  }
};

void Expect_lists_match_brute_force(const DecimateState& s, const EdgeLists& l) {
  const HalfEdges h(s);
  ASSERT_EQ(l.edge_count, h.by_key.size());
  uint64_t i = 0;
  std::vector<std::pair<uint32_t, EdgeRecord>> by_owner;
  for (const auto& [key, corners] : h.by_key) {
    const EdgeRecord& r = l.edges[i++];
    ASSERT_EQ(r.key, key);
    EXPECT_EQ(r.face_count, corners.size());
    EXPECT_EQ(r.face[0], corners[0] / 3);
    EXPECT_EQ(r.slot[0], corners[0] % 3);
    EXPECT_EQ(r.face[1], corners.size() > 1 ? corners[1] / 3 : kDecimateNone);
    by_owner.push_back({corners[0], r});
  }
  std::sort(by_owner.begin(), by_owner.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (uint64_t j = 0; j < by_owner.size(); ++j) EXPECT_EQ(l.edges_by_corner[j].key, by_owner[j].second.key);
  // Buckets: every live corner of a vertex, ascending.
  for (uint64_t v = 0; v < s.vertex_count; ++v) {
    std::vector<uint32_t> want;
    for (uint64_t t = 0; t < s.triangle_count; ++t)
      for (uint32_t k = 0; k < 3 && s.triangles[t].alive; ++k)
        if (s.triangles[t].v[k] == v) want.push_back(static_cast<uint32_t>(3 * t + k));
    const std::vector<uint32_t> got(l.vertex_corners + l.vertex_offsets[v], l.vertex_corners + l.vertex_offsets[v + 1]);
    EXPECT_EQ(got, want) << "vertex " << v;
  }
}

// ------------------------------------------------------------ edge lists

struct EdgeCase {
  const char* name;
  std::vector<std::array<double, 3>> points;
  std::vector<std::array<uint32_t, 3>> tris;
  uint64_t edges;
  uint32_t max_faces;
};

TEST(CollapseEdgeLists, SmallCasesMatchBruteForce) {
  const std::vector<EdgeCase> cases = {
      // (0, 0, 1): two corners at vertex 0, its half-edge to itself no edge.
      {"vertex used twice", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {0, 1, 2}}, 3, 3},
      {"three-face edge", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}}, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}, 7, 3},
      {"bare vertex", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}}, 3, 1},
      {"same-direction half-edges", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}}, {{0, 1, 2}, {0, 1, 3}}, 5, 2},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Hand h(c.points, c.tris);
    std::vector<double> normals(3 * c.tris.size());
    EdgeLists l;
    ASSERT_TRUE(Decimate_build_edge_lists(&h.s, &l, 1, normals.data()));
    EXPECT_EQ(l.edge_count, c.edges);
    uint32_t most = 0;
    for (uint64_t i = 0; i < l.edge_count; ++i) most = std::max(most, l.edges[i].face_count);
    EXPECT_EQ(most, c.max_faces);
    Expect_lists_match_brute_force(h.s, l);
    for (uint64_t v = 0; v < h.s.vertex_count; ++v)
      if (l.vertex_offsets[v] == l.vertex_offsets[v + 1]) {
        EXPECT_EQ(h.s.vertices[v].corner_head, kDecimateNone);
      }
    EdgeLists_release(&l);
  }
}

TEST(CollapseEdgeLists, RandomSoupsMatchBruteForceAndQuadricsSumFacePlanes) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    test::Rng rng(seed);
    const uint32_t nv = 300, nt = 2500;
    std::vector<std::array<double, 3>> points(nv);
    for (auto& p : points)
      for (double& x : p) x = static_cast<float>(rng.uniform() * 10.0);
    std::vector<std::array<uint32_t, 3>> tris;
    while (tris.size() < nt) {
      std::array<uint32_t, 3> t{static_cast<uint32_t>(rng.next() % nv), static_cast<uint32_t>(rng.next() % nv),
                                static_cast<uint32_t>(rng.next() % nv)};
      if (t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) tris.push_back(t);
    }
    Hand h(points, tris);
    h.s.triangles[7].alive = 0;  // a dead slot stays out
    std::vector<double> normals(3 * nt);
    EdgeLists l;
    ASSERT_TRUE(Decimate_build_edge_lists(&h.s, &l, 1, normals.data()));
    Expect_lists_match_brute_force(h.s, l);
    // Quadric of each vertex: the sum of n n^T and its offsets over the
    // live faces at it, with n from the float area vector.
    std::vector<std::array<double, 11>> want(nv, std::array<double, 11>{});
    for (uint32_t t = 0; t < nt; ++t) {
      if (!h.s.triangles[t].alive) continue;
      const float* a = h.s.triangles[t].area_vector;
      const double len = std::sqrt(double{a[0]} * a[0] + double{a[1]} * a[1] + double{a[2]} * a[2]);
      const double n[3] = {a[0] / len, a[1] / len, a[2] / len};
      const double* p = points[tris[t][0]].data();
      const double d = -(n[0] * p[0] + n[1] * p[1] + n[2] * p[2]);
      const double q[11] = {n[0] * n[0], n[0] * n[1], n[0] * n[2], n[0] * d, n[1] * n[1], n[1] * n[2],
                            n[1] * d,    n[2] * n[2], n[2] * d,    d * d,    1.0};
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 11; ++j) want[tris[t][k]][j] += q[j];
    }
    for (uint32_t v = 0; v < nv; ++v) {
      for (int j = 0; j < 10; ++j) EXPECT_NEAR(h.s.quadrics[v].q[j], want[v][j], 1e-9 * (1 + std::fabs(want[v][j])));
      EXPECT_EQ(h.s.quadrics[v].weight, want[v][10]);
    }
    EdgeLists_release(&l);
  }
}

TEST(CollapseEdgeLists, RefusedAllocationsZeroTheRecord) {
  Hand h({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}});
  std::vector<double> normals(6);
  const EdgeLists zero{};
  for (uint64_t n = 1;; ++n) {
    EdgeLists l;
    bool refused;
    int ok;
    {
      test::HeapFailScope refuse(n);
      ok = Decimate_build_edge_lists(&h.s, &l, 1, normals.data());
      refused = refuse.refused();
    }
    if (!refused) {
      EXPECT_TRUE(ok);
      EdgeLists_release(&l);
      break;
    }
    EXPECT_FALSE(ok) << n;
    EXPECT_EQ(std::memcmp(&l, &zero, sizeof(l)), 0) << n;
  }
}

// ------------------------------------------------------------ classification

double Weight(const DecimateState& s, uint32_t v) { return s.quadrics[v].weight; }

TEST(CollapseClassification, Cases) {
  {
    SCOPED_TRACE("closed mesh without constraints");
    Mesh in;
    Mesh_set(in.get(), test::TriMesh_icosphere(2, 1.0f));
    Topology t(in.get(), 0.5f);
    EXPECT_EQ(t.s.has_boundary, 0u);
    EXPECT_EQ(t.s.candidate_count, 480u);  // one per edge
    // The sphere fit makes every vertex tight; nothing is locked.
    ASSERT_EQ(t.s.primitive_count, 1u);
    for (uint64_t v = 0; v < t.s.vertex_count; ++v) {
      EXPECT_EQ(t.s.vertices[v].flags & (kDecimateLocked | kDecimateTight), kDecimateTight);
      EXPECT_EQ(t.s.vertices[v].marked_count, 0);
      // Only face planes: the weight is the vertex's face count.
      uint32_t faces = 0;
      for (uint64_t f = 0; f < t.s.triangle_count; ++f)
        for (int k = 0; k < 3; ++k) faces += t.s.triangles[f].alive && t.s.triangles[f].v[k] == v;
      EXPECT_EQ(Weight(t.s, static_cast<uint32_t>(v)), faces);
    }
  }
  {
    SCOPED_TRACE("one open triangle");
    Mesh in;
    Mesh_set(in.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    Topology t(in.get(), 0.5f);
    EXPECT_EQ(t.s.has_boundary, 1u);
    for (uint32_t v = 0; v < 3; ++v) {
      EXPECT_EQ(t.s.vertices[v].boundary_count, 2);
      EXPECT_EQ(t.s.vertices[v].flags & kDecimateLocked, 0);
      EXPECT_EQ(Weight(t.s, v), 1 + 2 * 64);
    }
  }
  {
    SCOPED_TRACE("two loops touching at a vertex");
    Mesh in;
    Mesh_set(in.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, {{0, 1, 2}, {0, 3, 4}});
    Topology t(in.get(), 0.5f);
    EXPECT_EQ(t.s.vertices[0].boundary_count, 3);
    EXPECT_NE(t.s.vertices[0].flags & kDecimateLocked, 0);
    EXPECT_EQ(t.s.vertices[1].flags & kDecimateLocked, 0);
  }
  for (int fans = 0; fans < 2; ++fans) {
    SCOPED_TRACE(fans ? "cube under condition fans" : "cube");
    Mesh in;
    Mesh_set(in.get(), test::TriMesh_cube());
    Topology t(in.get(), 0.5f, false);
    t.s.condition_fans = static_cast<uint32_t>(fans);
    ASSERT_TRUE(Decimate_build_topology(&t.s));
    EXPECT_EQ(t.s.region_ids, nullptr);
    for (uint32_t v = 0; v < 8; ++v) {
      uint32_t faces = 0;
      for (uint64_t f = 0; f < t.s.triangle_count; ++f)
        for (int k = 0; k < 3; ++k) faces += t.s.triangles[f].v[k] == v;
      // Three cube edges at every corner, 32 each.
      EXPECT_EQ(Weight(t.s, v), faces + 3 * 32);
      EXPECT_EQ(t.s.vertices[v].flags & kDecimateLocked, 0);
      EXPECT_EQ(t.s.vertices[v].marked_count, 0);
      EXPECT_EQ((t.s.vertices[v].flags & kDecimateTight) != 0, fans == 1);
    }
  }
  {
    SCOPED_TRACE("three-face edge");
    Mesh in;
    Mesh_set(in.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}}, {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
    Topology t(in.get(), 0.5f);
    for (uint64_t i = 0; i < t.s.candidate_count; ++i) {
      const CollapseCandidate& c = t.s.candidates[i];
      EXPECT_FALSE((c.a == 0 && c.b == 1) || (c.a == 1 && c.b == 0));
    }
    EXPECT_EQ(t.s.candidate_count, 6u);
    // No sharp flag: the shared edge adds no plane of its own; each end has
    // its three faces and three border edges, and is locked.
    EXPECT_EQ(Weight(t.s, 0), 3 + 3 * 64);
    EXPECT_NE(t.s.vertices[0].flags & kDecimateLocked, 0);
  }
  {
    SCOPED_TRACE("zero-area fan");
    Mesh in;
    Mesh_set(in.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 1}});
    Topology t(in.get(), 1.0f);
    for (uint32_t v = 0; v < 3; ++v) {
      EXPECT_EQ(t.s.vertex_normals[3 * v + 0], 0.0f);
      EXPECT_EQ(t.s.vertex_normals[3 * v + 1], 1.0f);
      EXPECT_EQ(t.s.vertex_normals[3 * v + 2], 0.0f);
    }
  }
  {
    SCOPED_TRACE("input normals of another count");
    Mesh in;
    Mesh_set(in.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    ASSERT_TRUE(VectorArray_resize(&in->normals, 2));
    VectorArray_set(&in->normals, 0, {1, 0, 0});
    VectorArray_set(&in->normals, 1, {1, 0, 0});
    in->has_normals = 1;
    Topology t(in.get(), 1.0f);
    for (uint32_t v = 0; v < 3; ++v) EXPECT_EQ(t.s.vertex_normals[3 * v + 2], 1.0f);
  }
}

// The two-phase classification gives the serial loop's record bit for bit.
TEST(CollapseClassificationWorkerCount, TwoPhasesEqualTheSerialLoop) {
  Mesh in;
  test::Decimate_seamed_sphere(in.get(), 120, 300);  // 71,400 triangles
  test::Mesh_dress(in.get(), false);                 // per-corner uvs, hard flags
  auto run = [&](int32_t serial, auto&& check) {
    const int32_t before = Parallel_set_serial(serial);
    Topology t(in.get(), 0.5f, false);
    const int built = Decimate_build_topology(&t.s);
    Parallel_set_serial(before);
    ASSERT_TRUE(built);
    check(t.s);
  };
  std::vector<uint8_t> vertices, triangles, quadrics, wedges;
  uint32_t boundary = 9;
  run(1, [&](const DecimateState& s) {
    vertices.assign(reinterpret_cast<const uint8_t*>(s.vertices),
                    reinterpret_cast<const uint8_t*>(s.vertices + s.vertex_count));
    triangles.assign(reinterpret_cast<const uint8_t*>(s.triangles),
                     reinterpret_cast<const uint8_t*>(s.triangles + s.triangle_count));
    quadrics.assign(reinterpret_cast<const uint8_t*>(s.quadrics),
                    reinterpret_cast<const uint8_t*>(s.quadrics + s.vertex_count));
    ASSERT_NE(s.wedges, nullptr);
    wedges.assign(reinterpret_cast<const uint8_t*>(s.wedges),
                  reinterpret_cast<const uint8_t*>(s.wedges + 3 * s.triangle_count));
    boundary = s.has_boundary;
    uint64_t sharp = 0, seams = 0;
    for (uint64_t v = 0; v < s.vertex_count; ++v) {
      sharp += (s.vertices[v].flags & kDecimateSharp) != 0;
      seams += s.vertices[v].seam;
    }
    EXPECT_GT(sharp, 0u);
    EXPECT_GT(seams, 0u);
  });
  run(0, [&](const DecimateState& s) {
    EXPECT_TRUE(std::equal(vertices.begin(), vertices.end(), reinterpret_cast<const uint8_t*>(s.vertices)));
    EXPECT_TRUE(std::equal(triangles.begin(), triangles.end(), reinterpret_cast<const uint8_t*>(s.triangles)));
    EXPECT_TRUE(std::equal(quadrics.begin(), quadrics.end(), reinterpret_cast<const uint8_t*>(s.quadrics)));
    EXPECT_TRUE(std::equal(wedges.begin(), wedges.end(), reinterpret_cast<const uint8_t*>(s.wedges)));
    EXPECT_EQ(s.has_boundary, boundary);
  });
}

// ------------------------------------------------------------ curvature

TEST(CollapseCurvature, FlatGridIsZero) {
  Mesh in;
  test::Mesh_grid(in.get(), 10, 10, true);
  Topology t(in.get(), 0.5f);
  ASSERT_NE(t.s.curvature, nullptr);
  for (uint64_t v = 0; v < t.s.vertex_count; ++v) EXPECT_EQ(t.s.curvature[v], 0.0f);
}

TEST(CollapseCurvature, SpherePoleIsTheInverseRadius) {
  Mesh in;
  Mesh_set(in.get(), test::PolyMesh_uv_sphere(32, 48, 2.0));
  Topology t(in.get(), 0.5f);
  int found = 0;
  for (uint64_t v = 0; v < t.s.vertex_count; ++v) {
    const double* p = t.s.vertices[v].position;
    if (std::fabs(p[2] - 2.0) > 1e-6) continue;
    ++found;
    EXPECT_NEAR(t.s.curvature[v], 0.5, 0.005);
  }
  EXPECT_EQ(found, 1);
}

TEST(CollapseCurvature, TwoHundredNeighboursEqualTheUnboundedFormula) {
  // A shallow cone: apex 0 at height h over a ring of 200 points.
  const uint32_t ring = 200;
  const double h = 0.1;
  std::vector<std::array<double, 3>> points{{0, 0, h}};
  std::vector<std::array<uint32_t, 3>> tris;
  for (uint32_t i = 0; i < ring; ++i) {
    const double a = 2 * M_PI * i / ring;
    points.push_back({std::cos(a), std::sin(a), 0});
    tris.push_back({0, 1 + i, 1 + (i + 1) % ring});
  }
  Hand hand(points, tris);
  hand.s.ratio = 0.5f;
  std::vector<double> normals(3 * ring);
  EdgeLists l;
  ASSERT_TRUE(Decimate_build_edge_lists(&hand.s, &l, 1, normals.data()));
  EdgeLists_release(&l);
  ASSERT_TRUE(Decimate_compute_curvature(&hand.s));
  // Closed form over all 200 neighbours, about the largest face's normal.
  uint32_t best = 0;
  double best_len = -1;
  // Ties go to the first triangle of the apex's chain, which runs from its
  // largest corner down.
  for (uint32_t t = ring; t-- > 0;) {
    const float* a = hand.s.triangles[t].area_vector;
    const double len = double{a[0]} * a[0] + double{a[1]} * a[1] + double{a[2]} * a[2];
    if (len > best_len) best_len = len, best = t;
  }
  const float* a = hand.s.triangles[best].area_vector;
  const double n[3] = {a[0] / std::sqrt(best_len), a[1] / std::sqrt(best_len), a[2] / std::sqrt(best_len)};
  double c[3] = {0, 0, 0}, g = 0;
  for (uint32_t i = 1; i <= ring; ++i) {
    const double d[3] = {points[i][0], points[i][1], points[i][2] - h};
    const double along = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
    const double t3[3] = {d[0] - along * n[0], d[1] - along * n[1], d[2] - along * n[2]};
    g = std::max(g, t3[0] * t3[0] + t3[1] * t3[1] + t3[2] * t3[2]);
    for (int k = 0; k < 3; ++k) c[k] += points[i][k] / ring;
  }
  const double height = std::fabs((h - c[2]) * n[2] + (0 - c[0]) * n[0] + (0 - c[1]) * n[1]);
  EXPECT_NEAR(hand.s.curvature[0], 2 * height / (height * height + g), 1e-6);
  EXPECT_GT(hand.s.curvature[0], 0.0f);
}

TEST(CollapseCurvature, RatioOneAllocatesNothing) {
  Mesh in;
  test::Mesh_grid(in.get(), 4, 4, true);
  Topology t(in.get(), 1.0f);
  EXPECT_EQ(t.s.curvature, nullptr);
  EXPECT_TRUE(Decimate_compute_curvature(&t.s));
  EXPECT_EQ(t.s.curvature, nullptr);
}

// ------------------------------------------------------------ candidates

TEST(CollapseCandidates, FlatCostsComeShortestFirst) {
  // A grid with narrow columns: interior edges are flat, so their costs are
  // 1e-24 L^2 / D and the sort puts short edges first.
  Mesh in;
  Mesh_set(in.get(), test::PolyMesh_grid(12, 12, test::GridFrame{3.0, 12.0}));
  Topology t(in.get(), 0.5f);
  ASSERT_TRUE(Decimate_score_candidates(&t.s));
  ASSERT_GT(t.s.candidate_count, 0u);
  double last = 0;
  uint64_t flat = 0;
  for (uint64_t i = 0; i < t.s.candidate_count; ++i) {
    const CollapseCandidate& c = t.s.candidates[i];
    EXPECT_LT(c.a, c.b);
    const double* pa = t.s.vertices[c.a].position;
    const double* pb = t.s.vertices[c.b].position;
    const double l2 = (pa[0] - pb[0]) * (pa[0] - pb[0]) + (pa[1] - pb[1]) * (pa[1] - pb[1]);
    if (t.s.vertices[c.a].boundary_count || t.s.vertices[c.b].boundary_count) continue;
    ++flat;
    EXPECT_DOUBLE_EQ(c.cost, l2 / t.s.diagonal_sq * 1e-24);
    EXPECT_GE(l2, last * (1 - 1e-3));  // top 22 bits sort; equal ones keep build order
    last = std::max(last, l2);
  }
  EXPECT_GT(flat, 100u);
}

TEST(CollapseCandidates, LockedPairsAndDeadEndsLeaveTheList) {
  Mesh in;
  test::Mesh_grid(in.get(), 3, 3, true);
  Topology t(in.get(), 0.5f);
  t.s.vertices[5].flags |= kDecimateLocked;
  t.s.vertices[6].flags |= kDecimateLocked;
  CollapseCandidate out;
  EXPECT_EQ(Decimate_collapse_cost(&t.s, 5, 6, &out), 0);
  EXPECT_EQ(Decimate_collapse_cost(&t.s, 5, 5, &out), 0);
  EXPECT_EQ(Decimate_collapse_cost(&t.s, 5, static_cast<uint32_t>(t.s.vertex_count), &out), 0);
  EXPECT_EQ(Decimate_collapse_cost(&t.s, 6, 5, &out) , 0);
  EXPECT_EQ(Decimate_collapse_cost(&t.s, 5, 9, &out), 1);
  EXPECT_EQ(out.a, 5u);
  t.s.candidate_count = 0;
  ASSERT_TRUE(Decimate_build_candidates(&t.s));
  for (uint64_t i = 0; i < t.s.candidate_count; ++i)
    EXPECT_FALSE(t.s.candidates[i].a == 5 && t.s.candidates[i].b == 6);
}

TEST(CollapseCandidates, FarOptimumFallsBackToTheEdge) {
  // Two nearly parallel planes crossing far away: the free optimum of their
  // quadric lies well beyond twice the edge length, so the cost is that of
  // the best point on the edge.
  Hand h({{0, 0, 0}, {1, 0, 0}}, {});
  const double tilt = 1e-3;
  auto plane = [&](uint32_t v, double nx, double ny, double nz, double d) {
    double* q = h.s.quadrics[v].q;
    const double n[3] = {nx, ny, nz};
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    const double u[3] = {n[0] / len, n[1] / len, n[2] / len};
    const double dd = d / len;
    const double add[10] = {u[0] * u[0], u[0] * u[1], u[0] * u[2], u[0] * dd, u[1] * u[1],
                            u[1] * u[2], u[1] * dd,   u[2] * u[2], u[2] * dd, dd * dd};
    for (int k = 0; k < 10; ++k) q[k] += add[k];
    h.s.quadrics[v].weight += 1;
  };
  // z = 0, z = 0.5 - 0.001 x and y = 0 meet at x = 500.
  plane(0, 0, 0, 1, 0);
  plane(1, tilt, 0, 1, -0.5);
  plane(1, 0, 1, 0, 0);
  h.s.diagonal_sq = 1.0;
  CollapseCandidate out;
  ASSERT_TRUE(Decimate_collapse_cost(&h.s, 0, 1, &out));
  // Brute force over the edge for the smallest error.
  DecimateQuadric q;
  for (int k = 0; k < 10; ++k) q.q[k] = h.s.quadrics[0].q[k] + h.s.quadrics[1].q[k];
  q.weight = 3;
  double best = DBL_MAX;
  for (int i = 0; i <= 100000; ++i) {
    const double x[3] = {i / 100000.0, 0, 0};
    best = std::min(best, Quadric_evaluate(&q, x));
  }
  EXPECT_NEAR(out.cost, best + 0.001 * 3 * 1.0, 1e-6);
  EXPECT_LT(best, 0.26);  // the far optimum would cost nothing
}

TEST(CollapseCandidates, OnlyTheTopBitsSortAndEqualOnesKeepBuildOrder) {
  Mesh in;
  test::Mesh_grid(in.get(), 2, 2, true);
  Topology t(in.get(), 0.5f);
  // Costs equal in their top 22 bits, listed in falling order.
  const double base = 1.0;
  uint64_t bits;
  std::memcpy(&bits, &base, sizeof(bits));
  t.s.candidate_count = 4;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint64_t b = bits | (uint64_t{3 - i} << 20);
    std::memcpy(&t.s.candidates[i].cost, &b, sizeof(b));
    t.s.candidates[i].a = i;
  }
  ASSERT_TRUE(Candidates_sort(&t.s));
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(t.s.candidates[i].a, i);
}

TEST(CollapseCandidatesWorkerCount, SortEqualsAStableSortOfTheTopBits) {
  Mesh in;
  test::Mesh_grid(in.get(), 2, 2, true);
  Topology t(in.get(), 0.5f);
  const uint64_t n = 200000;
  t.s.candidates = static_cast<CollapseCandidate*>(Heap_realloc(t.s.candidates, n * sizeof(CollapseCandidate)));
  t.s.candidate_capacity = t.s.candidate_count = n;
  test::Rng rng(5);
  std::vector<CollapseCandidate> want(n);
  for (uint64_t i = 0; i < n; ++i) {
    want[i] = {std::exp(rng.uniform() * 40 - 30), static_cast<uint32_t>(i), 0};
    t.s.candidates[i] = want[i];
  }
  auto top = [](const CollapseCandidate& c) {
    uint64_t b;
    std::memcpy(&b, &c.cost, sizeof(b));
    return b >> 42;
  };
  std::stable_sort(want.begin(), want.end(), [&](const auto& x, const auto& y) { return top(x) < top(y); });
  ASSERT_TRUE(Candidates_sort(&t.s));
  for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(t.s.candidates[i].a, want[i].a) << i;
}

TEST(CollapseCandidatesWorkerCount, ParallelBuildEqualsSerialListsAndChains) {
  Mesh in;
  Mesh_set(in.get(), test::TriMesh_icosphere(6, 1.0f));  // 81,920 triangles
  auto build = [&](int32_t serial, std::vector<CollapseCandidate>* list, std::vector<uint32_t>* heads,
                   std::vector<uint32_t>* next) {
    Topology t(in.get(), 0.5f);
    // Kill a spread of triangles so the build compacts its list.
    for (uint64_t i = 0; i < t.s.triangle_count; i += 97) {
      t.s.triangles[i].alive = 0;
      --t.s.live_count;
    }
    const int32_t before = Parallel_set_serial(serial);
    ASSERT_TRUE(Decimate_build_candidates(&t.s));
    Parallel_set_serial(before);
    list->assign(t.s.candidates, t.s.candidates + t.s.candidate_count);
    heads->clear();
    for (uint64_t v = 0; v < t.s.vertex_count; ++v) heads->push_back(t.s.vertices[v].corner_head);
    next->clear();
    for (uint64_t i = 0; i < t.s.live_list_count; ++i)
      for (uint32_t k = 0; k < 3; ++k) next->push_back(t.s.corner_next[3 * t.s.live_list[i] + k]);
  };
  std::vector<CollapseCandidate> a, b;
  std::vector<uint32_t> ha, hb, na, nb;
  build(1, &a, &ha, &na);
  build(0, &b, &hb, &nb);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(CollapseCandidate)), 0);
  EXPECT_EQ(ha, hb);
  EXPECT_EQ(na, nb);
}

// ------------------------------------------------------------ evaluation

// The interior vertex of a 2 x 2 grid and its ring, as a hand record.
struct Fan {
  std::vector<std::array<double, 3>> points;
  std::vector<std::array<uint32_t, 3>> tris;
};
Fan Grid_fan(uint32_t n) {
  Fan f;
  for (uint32_t y = 0; y <= n; ++y)
    for (uint32_t x = 0; x <= n; ++x) f.points.push_back({double(x), double(y), 0});
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      const uint32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
      f.tris.push_back({a, b, c});
      f.tris.push_back({a, c, d});
    }
  return f;
}

// The record after the topology stage of a hand mesh (chains, normals,
// classification), ready for evaluations.
void Prepare(DecimateState* s) {
  s->ratio = 0.5f;
  ASSERT_TRUE(Decimate_build_topology(s));
  s->remaining = ~uint64_t{0};
}

TEST(CollapseEvaluation, LinkAndClassRefusals) {
  struct Case {
    const char* name;
    Fan mesh;
    uint32_t a, b;
    uint8_t flags_a, flags_b;
    int accepted;
    uint32_t faces;
    int32_t preserve_boundary = 1;
  };
  Fan shared;  // two ends with two common neighbours outside the edge triangles
  shared.points = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0.3, 1}, {0.5, -0.3, 1}};
  shared.tris = {{0, 1, 2}, {1, 0, 3}, {0, 4, 5}, {1, 5, 4}};
  Fan pair;
  pair.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  pair.tris = {{0, 1, 2}, {2, 1, 3}};
  const std::vector<Case> cases = {
      {"interior edge removes two", Grid_fan(2), 4, 5, 0, 0, 1, 2},
      {"border edge removes one", Grid_fan(2), 0, 1, 0, 0, 1, 1},
      {"both ends locked", Grid_fan(2), 4, 5, kDecimateLocked, kDecimateLocked, 0, 0},
      {"a third common neighbour", shared, 0, 1, 0, 0, 0, 0},
      {"the two-triangle mesh", pair, 1, 2, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hand h(c.mesh.points, c.mesh.tris);
    Prepare(&h.s);
    h.s.preserve_boundary = c.preserve_boundary;
    h.s.vertices[c.a].flags |= c.flags_a;
    h.s.vertices[c.b].flags |= c.flags_b;
    CollapsePlan plan;
    EvalScratch& sc = h.s.serial_eval;
    EXPECT_EQ(Decimate_evaluate_collapse(&h.s, &sc, c.a, c.b, &plan), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(plan.faces_removed, c.faces);
    }
  }
}

TEST(CollapseEvaluation, LockedEndKeepsItsPlaceAndBudgetBlocks) {
  const Fan g = Grid_fan(3);  // interior vertices 5, 6, 9, 10
  Hand h(g.points, g.tris);
  Prepare(&h.s);
  h.s.vertices[5].flags |= kDecimateLocked;
  CollapsePlan plan;
  EvalScratch& sc = h.s.serial_eval;
  ASSERT_TRUE(Decimate_evaluate_collapse(&h.s, &sc, 6, 5, &plan));
  EXPECT_EQ(plan.survivor, 5u);
  EXPECT_EQ(plan.removed, 6u);
  EXPECT_EQ(plan.position[0], 1.0);
  EXPECT_EQ(plan.position[1], 1.0);
  EXPECT_EQ(plan.t, 0.0f);
  h.s.remaining = 1;
  sc.blocked = 0;
  EXPECT_FALSE(Decimate_evaluate_collapse(&h.s, &sc, 6, 10, &plan));
  EXPECT_EQ(sc.blocked, 1);
}

// A seam along the edge 1-4 of a 2 x 2 grid that ends at the centre 4:
// the uvs at vertex 1 differ on the two sides of the edge, those at 4 agree.
TEST(CollapseEvaluation, SeamEndingAtAnEndPinsIt) {
  const Fan g = Grid_fan(2);
  Hand h(g.points, g.tris);
  const uint64_t corners = 3 * h.s.triangle_count;
  h.s.wedges = static_cast<DecimateWedge*>(Heap_alloc_array(corners, sizeof(DecimateWedge)));
  for (uint32_t c = 0; c < corners; ++c) {
    const double* p = h.s.vertices[h.s.triangles[c / 3].v[c % 3]].position;
    h.s.wedges[c] = {c, static_cast<float>(p[0]), static_cast<float>(p[1]), 0.0f};
    // Right of the edge (triangles (1, 5, 4) and (1, 2, 5)) vertex 1's uv is moved.
    const uint32_t t = c / 3;
    if ((t == 2 || t == 3) && h.s.triangles[t].v[c % 3] == 1) h.s.wedges[c].v += 0.25f;
  }
  Prepare(&h.s);
  h.s.preserve_boundary = 0;  // vertex 1 lies on the border; let only the seam decide
  EXPECT_EQ(h.s.vertices[1].seam, 1);
  EXPECT_EQ(h.s.vertices[4].seam, 1);
  CollapsePlan plan;
  EvalScratch& sc = h.s.serial_eval;
  ASSERT_TRUE(Decimate_evaluate_collapse(&h.s, &sc, 1, 4, &plan));
  EXPECT_EQ(plan.survivor, 4u);
  EXPECT_EQ(plan.removed, 1u);
  EXPECT_EQ(plan.t, 1.0f);
  EXPECT_EQ(plan.pair_count, 2u);
  EXPECT_EQ(plan.position[0], 1.0);
  EXPECT_EQ(plan.position[1], 1.0);
  // Each pair takes the centre's uv.
  for (uint32_t i = 0; i < plan.pair_count; ++i) {
    EXPECT_EQ(plan.pair_value[i][0], 1.0f);
    EXPECT_EQ(plan.pair_value[i][1], 1.0f);
  }
}

// ------------------------------------------------------------ fan test

TEST(CollapseFan, GeometricCases) {
  struct Case {
    const char* name;
    double move[3];  // where the centre vertex of a 2 x 2 grid goes
    bool degenerate;  // a fan triangle's area vector zeroed first
    int passes;
  };
  const std::vector<Case> cases = {
      {"small slide", {1.2, 1.1, 0}, false, 1},
      {"tilt within the reference cone", {1, 1, 0.3}, false, 1},   // about 17 degrees
      {"tilt beyond the reference cone", {1, 1, 0.6}, false, 0},   // about 31 degrees
      {"fold over a neighbour", {2.5, 1, 0}, false, 0},
      {"degenerate fan triangle", {1.1, 1, 0}, true, 0},
      {"not finite", {NAN, 1, 0}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hand h(Grid_fan(2).points, Grid_fan(2).tris);
    Prepare(&h.s);
    EvalScratch& sc = h.s.serial_eval;
    EdgeLink link;
    // Vertex 4 (the centre) with the corner 0 as its partner: the fan is
    // everything at 4 apart from the edge triangles.
    ASSERT_TRUE(Decimate_edge_link(&h.s, &sc, 0, 4, &link));
    if (c.degenerate) {
      const uint32_t t = sc.fan[0].corner / 3;
      h.s.triangles[t].area_vector[0] = h.s.triangles[t].area_vector[1] = h.s.triangles[t].area_vector[2] = 0;
    }
    sc.cache_geometry = sc.cache_uv = 0;
    CollapsePlan plan{};
    int32_t faces = 0;
    EXPECT_EQ(Decimate_check_fan(&h.s, &sc, 0, 4, c.move, &faces, &plan, kFanUv), c.passes);
    if (c.passes) {
      EXPECT_EQ(faces, 2);
    }
  }
}

TEST(CollapseFan, TurnAgainstTheCurrentNormalBeyondEightyFourDegrees) {
  // The reference normals agree with the move; only the current area vector
  // (rotated by the given angle about the x axis) tells the turn.
  for (const auto& [degrees, passes] : {std::pair{80.0, 1}, std::pair{88.0, 0}}) {
    SCOPED_TRACE(degrees);
    Hand h(Grid_fan(2).points, Grid_fan(2).tris);
    Prepare(&h.s);
    const double r = degrees * M_PI / 180;
    for (uint64_t t = 0; t < h.s.triangle_count; ++t) {
      float* a = h.s.triangles[t].area_vector;
      const double len = std::sqrt(double{a[0]} * a[0] + double{a[1]} * a[1] + double{a[2]} * a[2]);
      a[0] = 0;
      a[1] = static_cast<float>(-std::sin(r) * len);
      a[2] = static_cast<float>(std::cos(r) * len);
    }
    EvalScratch& sc = h.s.serial_eval;
    EdgeLink link;
    ASSERT_TRUE(Decimate_edge_link(&h.s, &sc, 0, 4, &link));
    sc.cache_geometry = sc.cache_uv = 0;
    CollapsePlan plan{};
    int32_t faces = 0;
    const double to[3] = {1.05, 1, 0};
    EXPECT_EQ(Decimate_check_fan(&h.s, &sc, 0, 4, to, &faces, &plan, 0), passes);
  }
}

TEST(CollapseFan, UvSignFlipAndTwoPercentFloor) {
  // One uv triangle (corner 0 moving): its signed area as the moving
  // corner's new value changes.
  struct Case {
    const char* name;
    float u, v;
    int passes;
  };
  const std::vector<Case> cases = {
      {"kept orientation", 0.2f, 0.2f, 1},
      {"sign flip", 2.0f, 2.0f, 0},
      {"below two percent", 0.495f, 0.495f, 0},
      {"just above two percent", 0.48f, 0.48f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecimateState s{};
    DecimateWedge w[3] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {2, 0, 1, 0}};
    s.wedges = w;
    EvalFanCache e{};
    EvalScratch sc{};
    sc.serial_form = 1;
    s.triangles = nullptr;
    // Fill the entry as the check does, then ask with a pair value.
    for (int k = 0; k < 3; ++k) {
      e.wedge[k] = static_cast<uint32_t>(k);
      e.uv[k][0] = w[k].u;
      e.uv[k][1] = w[k].v;
    }
    e.uv_area = (double{e.uv[2][1]} - e.uv[0][1]) * (double{e.uv[1][0]} - e.uv[0][0]) -
                (double{e.uv[1][1]} - e.uv[0][1]) * (double{e.uv[2][0]} - e.uv[0][0]);
    // Through the whole check: one fan triangle with cached positions.
    DecimateVertex verts[4] = {};
    const double pos[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, -1, 0}};
    for (int k = 0; k < 4; ++k) {
      std::memcpy(verts[k].position, pos[k], sizeof(pos[k]));
      verts[k].flags = kDecimateValid;
    }
    DecimateTriangle tri{};
    tri.v[0] = 0, tri.v[1] = 1, tri.v[2] = 2;
    tri.corner[0] = 0, tri.corner[1] = 1, tri.corner[2] = 2;  // as loaded
    tri.alive = 1;
    s.vertices = verts;
    s.triangles = &tri;
    sc.fan_count = 1;
    sc.fan[0] = {0, 0};
    sc.faces_removed = 1;
    CollapsePlan plan{};
    plan.pair_count = 1;
    plan.pair_first[0] = 0;
    plan.pair_second[0] = 3;
    plan.pair_value[0][0] = c.u;
    plan.pair_value[0][1] = c.v;
    int32_t faces = 0;
    const double x[3] = {0, 0, 0};
    EXPECT_EQ(Decimate_check_fan(&s, &sc, 0, 3, x, &faces, &plan, kFanUv | kFanSkipGeometry), c.passes);
  }
}

// ------------------------------------------------------------ application

TEST(CollapseApplication, Cases) {
  struct Case {
    const char* name;
    uint32_t a, b;
  };
  // 3 x 3 cells: edge 5-6 is interior, 1-2 lies on the border.
  for (const Case& c : {Case{"interior edge", 5, 6}, Case{"border edge", 1, 2}}) {
    SCOPED_TRACE(c.name);
    const Fan g = Grid_fan(3);
    Hand h(g.points, g.tris);
    Prepare(&h.s);
    ASSERT_TRUE(Decimate_create_rejection_table(&h.s));
    // Mark every outer edge of the edge triangles sharp.
    EvalScratch& sc = h.s.serial_eval;
    EdgeLink link;
    ASSERT_TRUE(Decimate_edge_link(&h.s, &sc, c.a, c.b, &link));
    for (uint32_t i = 0; i < link.triangle_count; ++i) {
      DecimateTriangle& t = h.s.triangles[link.triangle[i]];
      for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t x = t.v[k], y = t.v[(k + 1) % 3];
        const bool on_edge = (x == c.a || x == c.b) && (y == c.a || y == c.b);
        if (on_edge) continue;
        t.edge_flags[k] = kDecimateEdgeSharp;
      }
    }
    // Normals that cancel at t = 0.5 and two different primitive ids.
    h.s.vertex_normals[3 * c.a + 2] = 1.0f;
    h.s.vertex_normals[3 * c.b + 2] = -1.0f;
    h.s.vertex_primitive = static_cast<uint32_t*>(Heap_calloc_array(h.s.vertex_count, sizeof(uint32_t)));
    h.s.vertex_primitive[c.a] = 1;
    h.s.vertex_primitive[c.b] = 2;
    CollapsePlan plan;
    ASSERT_TRUE(Decimate_evaluate_collapse(&h.s, &sc, c.a, c.b, &plan));
    plan.t = 0.5f;
    const uint64_t live = h.s.live_count;
    Decimate_apply_collapse(&h.s, &plan, nullptr);
    EXPECT_EQ(h.s.live_count, live - link.triangle_count);
    EXPECT_EQ(h.s.vertices[plan.removed].flags & kDecimateValid, 0);
    EXPECT_EQ(h.s.vertex_primitive[plan.survivor], kDecimateNone);
    EXPECT_EQ(h.s.vertex_normals[3 * plan.survivor + 2], 1.0f);  // the first's normal
    // Each surviving edge between the survivor and a third vertex carries
    // the flag of the edges it replaced.
    for (uint32_t i = 0; i < link.triangle_count; ++i) {
      const DecimateTriangle& dead = h.s.triangles[link.triangle[i]];
      EXPECT_EQ(dead.alive, 0);
      uint32_t third = kDecimateNone;
      for (uint32_t k = 0; k < 3; ++k)
        if (dead.v[k] != c.a && dead.v[k] != c.b) third = dead.v[k];
      bool carried = false;
      for (uint64_t t = 0; t < h.s.triangle_count; ++t) {
        const DecimateTriangle& tr = h.s.triangles[t];
        if (!tr.alive) continue;
        for (uint32_t k = 0; k < 3; ++k) {
          const uint32_t x = tr.v[k], y = tr.v[(k + 1) % 3];
          if (((x == plan.survivor && y == third) || (x == third && y == plan.survivor)) && tr.edge_flags[k])
            carried = true;
        }
      }
      EXPECT_TRUE(carried) << "third vertex " << third;
    }
    // Area vectors of the survivor's triangles are fresh.
    for (uint32_t cn = h.s.vertices[plan.survivor].corner_head; cn != kDecimateNone; cn = h.s.corner_next[cn]) {
      const DecimateTriangle& tr = h.s.triangles[cn / 3];
      const double* p0 = h.s.vertices[tr.v[0]].position;
      const double* p1 = h.s.vertices[tr.v[1]].position;
      const double* p2 = h.s.vertices[tr.v[2]].position;
      const double z = (p1[0] - p0[0]) * (p2[1] - p0[1]) - (p1[1] - p0[1]) * (p2[0] - p0[0]);
      EXPECT_FLOAT_EQ(tr.area_vector[2], static_cast<float>(z));
    }
  }
}

TEST(CollapseApplication, SeventyNeighboursAreAllPublished) {
  // A flat fan of 70 triangles around vertex 0; collapsing 0 into ring
  // point 1 leaves a survivor with 70 neighbours, beyond the 64 the list
  // holds, and every one of them must be published.
  const uint32_t ring = 70;
  std::vector<std::array<double, 3>> points{{0, 0, 0}};
  std::vector<std::array<uint32_t, 3>> tris;
  for (uint32_t i = 0; i < ring; ++i) {
    const double a = 2 * M_PI * i / ring;
    points.push_back({std::cos(a), std::sin(a), 0});
    tris.push_back({0, 1 + i, 1 + (i + 1) % ring});
  }
  // A second ring joined to the first, so vertex 1 gains many neighbours
  // when the centre moves onto it.
  Hand h(points, tris);
  Prepare(&h.s);
  ASSERT_TRUE(Decimate_create_rejection_table(&h.s));
  h.s.dirty_vertices = static_cast<uint32_t*>(Heap_alloc_array(h.s.vertex_count, sizeof(uint32_t)));
  h.s.collect_dirty = 1;
  CollapsePlan plan{};
  plan.first = 0;
  plan.second = 1;
  plan.survivor = 1;
  plan.removed = 0;
  plan.t = 1.0f;
  plan.faces_removed = 2;
  std::memcpy(plan.position, h.s.vertices[1].position, sizeof(plan.position));
  Decimate_apply_collapse(&h.s, &plan, nullptr);
  for (uint32_t v = 1; v <= ring; ++v) {
    EXPECT_GE(h.s.vertex_versions[v], 1) << v;
    EXPECT_NE(h.s.pass_marks[v] & 0x02, 0) << v;
  }
  EXPECT_EQ(h.s.dirty_count, ring);
}

// Growing a leaf's box: a moved triangle enlarges its leaf and every
// ancestor up to the first that already holds it; nothing ever shrinks.
TEST(CollapseApplication, HierarchyBoxesOnlyGrow) {
  for (int atomic = 0; atomic < 2; ++atomic) {
    SCOPED_TRACE(atomic ? "atomic" : "plain");
    Hand h({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {{0, 1, 2}, {3, 4, 5}});
    ThinBvh* b = static_cast<ThinBvh*>(Heap_calloc(1, sizeof(ThinBvh)));
    b->node_count = 3;
    b->nodes = static_cast<ThinBvhNode*>(Heap_calloc(3, sizeof(ThinBvhNode)));
    b->parents = static_cast<int32_t*>(Heap_alloc_array(3, sizeof(int32_t)));
    b->leaf_of_triangle = static_cast<uint32_t*>(Heap_alloc_array(2, sizeof(uint32_t)));
    b->slot_of_triangle = static_cast<uint32_t*>(Heap_alloc_array(2, sizeof(uint32_t)));
    b->boxes = static_cast<float*>(Heap_calloc(12, sizeof(float)));
    const float root[6] = {0, 0, 0, 6, 1, 0}, left[6] = {0, 0, 0, 1, 1, 0}, right[6] = {5, 0, 0, 6, 1, 0};
    std::memcpy(b->nodes[0].bounds, root, sizeof(root));
    std::memcpy(b->nodes[1].bounds, left, sizeof(left));
    std::memcpy(b->nodes[2].bounds, right, sizeof(right));
    b->parents[0] = -1, b->parents[1] = 0, b->parents[2] = 0;
    b->leaf_of_triangle[0] = 1, b->leaf_of_triangle[1] = 2;
    b->slot_of_triangle[0] = 0, b->slot_of_triangle[1] = 1;
    h.s.thin_bvh = b;
    auto grow = [&](uint32_t t) { atomic ? ThinBvh_grow_leaf_atomic(&h.s, t) : ThinBvh_grow_leaf(&h.s, t); };
    // Vertex 2 rises to z = 2: its leaf and the root grow, the other leaf not.
    h.s.vertices[2].position[2] = 2.0;
    grow(0);
    EXPECT_EQ(b->nodes[1].bounds[5], 2.0f);
    EXPECT_EQ(b->nodes[0].bounds[5], 2.0f);
    EXPECT_EQ(b->nodes[2].bounds[5], 0.0f);
    EXPECT_EQ(b->boxes[5], 2.0f);
    // Back inside: the triangle's own box follows it, the nodes keep theirs.
    h.s.vertices[2].position[2] = 0.5;
    grow(0);
    EXPECT_EQ(b->boxes[5], 0.5f);
    EXPECT_EQ(b->nodes[1].bounds[5], 2.0f);
    EXPECT_EQ(b->nodes[0].bounds[5], 2.0f);
    // A move inside the root but outside its leaf stops at the root.
    h.s.vertices[3].position[0] = 3.0;
    grow(1);
    EXPECT_EQ(b->nodes[2].bounds[0], 3.0f);
    EXPECT_EQ(b->nodes[0].bounds[0], 0.0f);
  }
}

}  // namespace
}  // namespace brim
