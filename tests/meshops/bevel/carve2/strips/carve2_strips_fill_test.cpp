// Open hole fill: the minimum-weight triangulation against an enumeration
// of every triangulation, the sphere fit against numpy's least squares and
// its 3 % rule, and the holes filled in closed surfaces: one face for a
// triangle, two sub-cycles through a shared vertex, a cap on a sphere (a
// fan for one segment), and the creases along a long hole without strips.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "carve2_strips_fixture.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_fill.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "meshops/bevel/carve2/carve2_holes.h"
#include "meshops/bevel/carve2/carve2_strip.h"
#include "support/temp_path.h"

namespace brim::test {
namespace {

// Twice-area over two, plus the largest squared side for a sliver.
double Weight(const std::vector<Carve2Vec>& p, uint32_t i, uint32_t k, uint32_t j) {
  const double A = Carve2V_length(Carve2V_cross(p[k] - p[i], p[j] - p[i]));
  const double E = std::fmax(Carve2V_dot(p[k] - p[i], p[k] - p[i]),
                             std::fmax(Carve2V_dot(p[j] - p[k], p[j] - p[k]), Carve2V_dot(p[i] - p[j], p[i] - p[j])));
  return 0.001 * E > A ? A / 2 + E : A / 2;
}

// Every triangulation's cost, by explicit enumeration.
std::vector<double> AllCosts(const std::vector<Carve2Vec>& p, uint32_t i, uint32_t j,
                             const std::function<bool(uint32_t, uint32_t)>& allowed) {
  if (j - i < 2) return {0.0};
  std::vector<double> out;
  for (uint32_t k = i + 1; k < j; ++k) {
    if ((k - i >= 2 && !allowed(i, k)) || (j - k >= 2 && !allowed(k, j))) continue;
    for (double a : AllCosts(p, i, k, allowed))
      for (double b : AllCosts(p, k, j, allowed)) out.push_back(a + b + Weight(p, i, k, j));
  }
  return out;
}

// Live half-edges: every face's, and their twins' holes.
::testing::AssertionResult Closed(const Carve2Mesh& m) {
  std::map<std::pair<uint32_t, uint32_t>, int> half;
  for (uint32_t f = 0; f < m.face_count; ++f) {
    if (m.face_states[f] != kCarve2Kept && m.face_states[f] != kCarve2Generated) continue;
    const uint32_t b = m.face_offsets[f], e = m.face_offsets[f + 1];
    for (uint32_t c = b; c < e; ++c)
      if (++half[{m.corner_vertices[c], m.corner_vertices[c + 1 == e ? b : c + 1]}] > 1)
        return ::testing::AssertionFailure() << "half-edge " << m.corner_vertices[c] << " twice";
  }
  for (const auto& [k, n] : half)
    if (!half.count({k.second, k.first})) return ::testing::AssertionFailure() << "open " << k.first << "->" << k.second;
  return ::testing::AssertionSuccess();
}

TEST(Carve2StripsFill, TriangulationCostIsTheMinimumOverEveryTriangulation) {
  std::mt19937 rng(141);
  std::uniform_real_distribution<double> u(-1, 1);
  for (uint32_t n = 3; n <= 9; ++n)
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(::testing::Message() << n << " points, round " << round);
      Carve2Scope c;
      std::vector<Carve2Vec> p;
      std::vector<uint32_t> v;
      std::vector<int32_t> src;
      for (uint32_t i = 0; i < n; ++i) {
        // A wobbly ring, with a sliver point now and then.
        const double t = 2 * M_PI * i / n, r = 1 + 0.4 * u(rng);
        p.push_back({r * std::cos(t), r * std::sin(t), 0.3 * u(rng)});
        v.push_back(Carve2Mesh_add_vertex(&c.s.mesh, p.back().x, p.back().y, p.back().z));
        src.push_back(static_cast<int32_t>(10 + i));
      }
      Carve2KeyMap live{};
      ASSERT_TRUE(Carve2KeyMap_init(&live, 16));
      // In odd rounds the chord 0-2 is an edge already (one way round).
      if (round % 2 && n > 3) {
        ASSERT_TRUE(Carve2KeyMap_insert(&live, Carve2_half_edge_key(v[2], v[0]), 0));
      }
      auto allowed = [&](uint32_t i, uint32_t j) {
        if (i == 0 && j == n - 1) return true;
        return Carve2KeyMap_find(&live, Carve2_half_edge_key(v[i], v[j])) == kCarve2None &&
               Carve2KeyMap_find(&live, Carve2_half_edge_key(v[j], v[i])) == kCarve2None;
      };
      const std::vector<double> all = AllCosts(p, 0, n - 1, allowed);
      const double best = *std::min_element(all.begin(), all.end());
      ASSERT_EQ(Carve2_triangulate_hole(&c.s, v.data(), src.data(), n, &live), 1);
      Carve2KeyMap_free(&live);
      const FaceList faces = c.faces(kCarve2Generated);
      ASSERT_EQ(faces.size(), n - 2);
      double cost = 0;
      for (const auto& f : faces) {
        ASSERT_EQ(f.size(), 3u);
        // (j, k, i) with i < k < j: each runs against the border.
        EXPECT_GT(f[0], f[1]);
        EXPECT_GT(f[1], f[2]);
        cost += Weight(p, f[2], f[1], f[0]);
      }
      EXPECT_NEAR(cost, best, 1e-12 * (1 + best));
    }
}

TEST(Carve2StripsFill, SphereFitMatchesNumpyLeastSquaresAndKeepsItsThreePercentRule) {
  // Eight points on the sphere about (1, 2, 3) of radius 2, the first 1 %
  // out; numpy.linalg.lstsq of |p|^2 = 2 c.p + e gives the reference.
  const std::vector<Vec3> unused;
  const double pts[8][3] = {{-0.10695318118940556, 0.56096086445377269, 2.1144374550484755},
                            {0.015864337389754346, 0.72062363860668066, 4.1809627951322952},
                            {-0.168412475673972, 2.8178887329717806, 1.5979050291912336},
                            {-0.37037741965506332, 2.9592641937585444, 4.0963019357240507},
                            {2.3703774196550631, 1.0407358062414556, 1.9036980642759491},
                            {2.1684124756739722, 1.1821112670282194, 4.4020949708087667},
                            {1.9841356626102455, 3.2793763613933193, 1.8190372048677053},
                            {2.0959932487023818, 3.4247912233130964, 3.8767945989619053}};
  Carve2Scope c;
  std::vector<uint32_t> v;
  for (const auto& p : pts) v.push_back(Carve2Mesh_add_vertex(&c.s.mesh, p[0], p[1], p[2]));
  double S[3], R = 0;
  ASSERT_EQ(Carve2_fit_sphere(&c.s.mesh, v.data(), 8, S, &R), 1);
  EXPECT_NEAR(S[0], 0.99642212820850862, 1e-9);
  EXPECT_NEAR(S[1], 1.994666635850328, 1e-9);
  EXPECT_NEAR(S[2], 2.9962889407869437, 1e-9);
  EXPECT_NEAR(R, 2.0025154388104216, 1e-9);
  // Exact points give the sphere itself.
  const Carve2Vec centre{1, 2, 3};
  auto at = [&](uint32_t k) { return Carve2V_at(&c.s.mesh, v[k]); };
  const Carve2Vec d0 = at(0) - centre;
  const Carve2Vec exact = centre + d0 * (2 / Carve2V_length(d0));
  c.s.mesh.positions[3 * v[0]] = exact.x;
  c.s.mesh.positions[3 * v[0] + 1] = exact.y;
  c.s.mesh.positions[3 * v[0] + 2] = exact.z;
  ASSERT_EQ(Carve2_fit_sphere(&c.s.mesh, v.data(), 8, S, &R), 1);
  EXPECT_NEAR(S[0], 1, 1e-9);
  EXPECT_NEAR(S[1], 2, 1e-9);
  EXPECT_NEAR(S[2], 3, 1e-9);
  EXPECT_NEAR(R, 2, 1e-9);
  // 10 % out is past the 3 % rule.
  const Carve2Vec far = centre + d0 * (2.2 / Carve2V_length(d0));
  c.s.mesh.positions[3 * v[0]] = far.x;
  c.s.mesh.positions[3 * v[0] + 1] = far.y;
  c.s.mesh.positions[3 * v[0] + 2] = far.z;
  EXPECT_EQ(Carve2_fit_sphere(&c.s.mesh, v.data(), 8, S, &R), 0);
  // Points in a plane (a square) fit no sphere; nor does a small cap of a
  // huge one (radius past 4 x the spread).
  Carve2Scope flat;
  Carve2Fixture_add_vertices(&flat.s.mesh, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0, 0}});
  const uint32_t q[5] = {0, 4, 1, 2, 3};
  EXPECT_EQ(Carve2_fit_sphere(&flat.s.mesh, q, 5, S, &R), 0);
  Carve2Scope cap;
  std::vector<uint32_t> w;
  for (int k = 0; k < 8; ++k) {
    const double t = 2 * M_PI * k / 8, a = 0.05;
    w.push_back(Carve2Mesh_add_vertex(&cap.s.mesh, 100 * std::sin(a) * std::cos(t), 100 * std::sin(a) * std::sin(t),
                                      100 * std::cos(a)));
  }
  w.push_back(Carve2Mesh_add_vertex(&cap.s.mesh, 0, 0, 100));
  EXPECT_EQ(Carve2_fit_sphere(&cap.s.mesh, w.data(), 9, S, &R), 0);
}

// A hole set whose open_half_edges hold nothing.
struct Holes {
  Carve2HoleScope h;
  Holes() { EXPECT_TRUE(Carve2KeyMap_init(&h.h.open_half_edges, 16)); }
};

TEST(Carve2StripsFill, ATriangularBorderIsClosedByOneFaceAndASharedVertexByTwo) {
  {
    Carve2Scope c;
    Carve2Fixture_add_vertices(&c.s.mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    for (auto f : std::vector<std::vector<uint32_t>>{{0, 2, 1}, {0, 1, 3}, {1, 2, 3}}) Carve2Fixture_add_face(&c.s.mesh, f);
    c.s.max_offset = 0.1;
    Holes h;
    ASSERT_EQ(Carve2_open_holes(&c.s, &h.h.h), 1);
    ASSERT_EQ(c.faces(kCarve2Generated).size(), 1u);
    EXPECT_TRUE(Closed(c.s.mesh));
  }
  {
    // An octahedron without two faces that meet at +z only.
    Carve2Scope c;
    Carve2Fixture_add_vertices(&c.s.mesh, {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}});
    for (auto f : std::vector<std::vector<uint32_t>>{{2, 1, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}})
      Carve2Fixture_add_face(&c.s.mesh, f);
    c.s.max_offset = 0.1;
    Holes h;
    ASSERT_EQ(Carve2_open_holes(&c.s, &h.h.h), 1);
    EXPECT_EQ(c.faces(kCarve2Generated).size(), 2u);
    EXPECT_TRUE(Closed(c.s.mesh));
    EXPECT_EQ(c.s.strip_counter, 0);
  }
}

// A sphere of radius 2 about the origin from 12 meridians and rings at
// polar angles about 60, 90, 120 degrees and the south pole; the cap above 60
// degrees is missing.
void OpenSphere(Carve2Mesh* m) {
  const uint32_t M = 12;
  const double rings[3] = {M_PI / 3, M_PI / 2, 2 * M_PI / 3};
  for (double ring : rings)
    for (uint32_t j = 0; j < M; ++j) {
      // The border ring zigzags (60 +- 6 degrees), so its points are not in one plane.
      const double t = ring == rings[0] ? ring + (j % 2 ? 0.1 : -0.1) : ring;
      const double p = 2 * M_PI * j / M;
      Carve2Mesh_add_vertex(m, 2 * std::sin(t) * std::cos(p), 2 * std::sin(t) * std::sin(p), 2 * std::cos(t));
    }
  const uint32_t south = Carve2Mesh_add_vertex(m, 0, 0, -2);
  for (uint32_t r = 0; r + 1 < 3; ++r)
    for (uint32_t j = 0; j < M; ++j) {
      const uint32_t a = r * M + j, b = r * M + (j + 1) % M;
      const uint32_t q[4] = {a, a + M, b + M, b};
      Carve2Mesh_add_face(m, q, 4, 0, nullptr, 0, kCarve2Kept);
    }
  for (uint32_t j = 0; j < M; ++j) {
    const uint32_t t[3] = {2 * M + j, south, 2 * M + (j + 1) % M};
    Carve2Mesh_add_face(m, t, 3, 0, nullptr, 0, kCarve2Kept);
  }
}

TEST(Carve2StripsFill, AHoleOnASphereGetsACapOfRingsOnIt) {
  struct Row {
    uint32_t segments, new_vertices, quads, triangles;
  } rows[] = {{3, 13, 12, 12}, {1, 1, 0, 12}, {5, 25, 24, 12}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.segments);
    Carve2Scope c;
    OpenSphere(&c.s.mesh);
    c.s.segments = r.segments;
    c.s.max_offset = 0.1;
    const uint32_t before = c.s.mesh.vertex_count;
    Holes h;
    ASSERT_EQ(Carve2_open_holes(&c.s, &h.h.h), 1);
    EXPECT_EQ(c.s.mesh.vertex_count, before + r.new_vertices);
    for (uint32_t v = before; v < c.s.mesh.vertex_count; ++v)
      EXPECT_NEAR(Carve2V_length(Carve2V_at(&c.s.mesh, v)), 2, 1e-9) << v;
    uint32_t quads = 0, triangles = 0;
    for (const auto& f : c.faces(kCarve2Generated)) (f.size() == 4 ? quads : triangles)++;
    EXPECT_EQ(quads, r.quads);
    EXPECT_EQ(triangles, r.triangles);
    EXPECT_TRUE(Closed(c.s.mesh));
  }
}

// A flat 4 x 4 grid without its middle 2 x 2 faces: an 8-point hole of
// perimeter 8; its outer border is open on purpose. Border points 5 and 7
// were cut for chain 0 at the ends of an arc range of `extent`.
void FlatHole(Carve2Scope* c, Carve2HoleSet* h, double extent) {
  Carve2Mesh* m = &c->s.mesh;
  for (uint32_t y = 0; y <= 4; ++y)
    for (uint32_t x = 0; x <= 4; ++x) Carve2Mesh_add_vertex(m, x, y, 0);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      if (x >= 1 && x <= 2 && y >= 1 && y <= 2) continue;
      const uint32_t a = y * 5 + x, q[4] = {a, a + 1, a + 6, a + 5};
      Carve2Mesh_add_face(m, q, 4, 0, nullptr, 0, kCarve2Kept);
    }
  ASSERT_TRUE(Carve2KeyMap_init(&h->open_half_edges, 64));
  const uint32_t ring[16] = {0, 1, 2, 3, 4, 9, 14, 19, 24, 23, 22, 21, 20, 15, 10, 5};
  for (uint32_t i = 0; i < 16; ++i)
    ASSERT_TRUE(Carve2KeyMap_insert(&h->open_half_edges, Carve2_half_edge_key(ring[i], ring[(i + 1) % 16]), 1));
  Carve2Strips_select(&c->s, {{0, 4, 0, 0, extent, {0, 0, 1}}}, 0.5);
  c->s.chains = Carve2Strips_array<Carve2Chain>(1);
  c->s.chains[0] = Carve2Chain{0, 4, 0, 1, 10, 0};
  c->s.chain_count = 1;
  c->s.chain_failed = Carve2Strips_array<uint8_t>(1);
  c->s.chain_failed[0] = 0;
  c->s.vertex_source_edge[6] = 0;
  c->s.vertex_source_level[6] = 0;
  c->s.vertex_source_edge[18] = 0;
  c->s.vertex_source_level[18] = 1;
  c->s.max_offset = 0.5;
  c->s.segments = 3;
}

TEST(Carve2StripsFill, AFlatHoleWithoutStripsIsTriangulatedAndItsChainKeptWithoutTheDropSwitch) {
  for (const double extent : {1.45, 1.55}) {
    Carve2Scope c;
    Carve2HoleScope h;
    FlatHole(&c, &h.h, extent);
    ASSERT_EQ(Carve2_open_holes(&c.s, &h.h), 1);
    EXPECT_EQ(c.faces(kCarve2Generated).size(), 6u);  // 8 points, no new point
    EXPECT_EQ(c.s.mesh.vertex_count, 25u);
    EXPECT_EQ(c.s.chain_failed[0], Carve2_drop_soft_enabled() && extent > 1.5 ? 1 : 0) << extent;
  }
}

// The flat hole with its border half-edge 18 -> 13 taken as an input border:
// the rest, 13 -> 8 -> 7 -> 6 -> 11 -> 16 -> 17 -> 18, is a path. Its walks
// are 7 ... 17 up to the dead end at 18, then 8 -> 7 and 13 -> 8, each
// running into a walked record: three cycles that do not close. The hole
// stays open and the chain of point 6 fails whatever the drop switch says
// (its extent alone would not fail it).
TEST(Carve2StripsFill, ACycleThatDoesNotCloseStaysOpenAndFailsItsChains) {
  Carve2Scope c;
  Carve2HoleScope h;
  FlatHole(&c, &h.h, 1.45);
  ASSERT_TRUE(Carve2KeyMap_insert(&h.h.open_half_edges, Carve2_half_edge_key(18, 13), 1));
  const uint32_t faces = c.s.mesh.face_count;
  c.s.strip_counter = 0;
  ASSERT_EQ(Carve2_open_holes(&c.s, &h.h), 1);
  EXPECT_EQ(c.s.mesh.face_count, faces);
  EXPECT_EQ(c.s.mesh.vertex_count, 25u);
  EXPECT_EQ(c.s.strip_counter, 3);
  EXPECT_EQ(c.s.chain_failed[0], 1);
}

TEST(Carve2StripsDropSoft, AHoleWithoutStripsFailsAChainOfMoreThanThreeMaximumOffsets) {
  if (!Carve2_drop_soft_enabled()) GTEST_SKIP() << "runs in carve2_strips.drop_soft";
  for (const auto& [extent, failed] : std::vector<std::pair<double, int>>{{1.45, 0}, {1.55, 1}}) {
    Carve2Scope c;
    Carve2HoleScope h;
    FlatHole(&c, &h.h, extent);
    ASSERT_EQ(Carve2_open_holes(&c.s, &h.h), 1);
    EXPECT_EQ(c.s.chain_failed[0], failed) << extent;
  }
}

TEST(Carve2StripsFill, AHoleWithoutStripsIsWrittenToTheHolesFileAndItsChainsListed) {
  const std::string path = Temp_path("carve2_strips_holes.obj");
  std::remove(path.c_str());
  Carve2Scope c;
  Carve2HoleScope h;
  FlatHole(&c, &h.h, 1.55);
  std::string err;
  {
    EnvScope holes("BRIM_BEVEL_CARVE2_HOLES", path.c_str());
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(Carve2_open_holes(&c.s, &h.h), 1);
    err = ::testing::internal::GetCapturedStderr();
  }
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  in.close();
  std::remove(path.c_str());
  ASSERT_EQ(lines.size(), 9u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(lines[i].rfind("v ", 0), 0u) << lines[i];
  EXPECT_EQ(lines[8], "l -8 -7 -6 -5 -4 -3 -2 -1 -8");
  EXPECT_NE(err.find("  hole chain 0: t 0..1.55 of len 10 closed 0 ne 1 fail "), std::string::npos) << err;
  const size_t cycle = err.find("  cycle:");
  ASSERT_NE(cycle, std::string::npos) << err;
  // Eight kept points; the two cut for chain 0 name it, the rest -1.
  const std::string tail = err.substr(cycle, err.find('\n', cycle) - cycle);
  std::istringstream words(tail.substr(8));
  uint32_t zero = 0, none = 0;
  for (std::string w; words >> w;) {
    if (w == "k0") ++zero;
    if (w == "k-1") ++none;
  }
  EXPECT_EQ(zero, 2u) << tail;
  EXPECT_EQ(none, 6u) << tail;
}

}  // namespace
}  // namespace brim::test
