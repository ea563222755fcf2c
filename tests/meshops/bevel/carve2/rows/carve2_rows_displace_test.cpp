// The displacement on a hand-built state: one selected edge S0-S1 along z
// with side A on y = 0 (+x) and side B on x = 0 (+y), offset 0.1, and a
// vertex P on side A half way across the band. Fixed vertices U and V (no
// node) make a triangle with P that the move can turn over.
#include <cmath>
#include <vector>

#include "carve2_rows_fixture.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_band.h"
#include "meshops/bevel/carve2/carve2_displace.h"
#include "meshops/bevel/carve2/carve2_geometry.h"

namespace brim::test {
namespace {

template <class T>
T* HeapArray(std::initializer_list<T> v) {
  T* p = static_cast<T*>(Heap_alloc_array(v.size(), sizeof(T)));
  std::copy(v.begin(), v.end(), p);
  return p;
}

struct Band {
  Carve2Scope sc;
  std::vector<double> frames;
  int32_t pairs[4] = {0, 1, 0, 1};
  double* undisplaced = nullptr;
  const uint32_t P = 2;
  // line_x: where the fixed edge U-V stands on side A.
  // second: 0 none; 1 a second chain's edge S2-S3 along x (offset 1); 2 the
  // same but parallel to S0-S1 (along z, at x = -0.3).
  // third: with a normal n = (0, sqrt(1 - nz^2), nz) given by nz != 0, a
  // kept triangle of sheet 2 at P in that plane, and a node of P in sheet 2.
  explicit Band(double line_x, int second = 0, double nz = 0) {
    Carve2State& s = sc.s;
    Carve2Mesh* m = &s.mesh;
    Carve2Fixture_add_vertices(m, {{0, 0, 0}, {0, 0, 1}});
    Carve2Mesh_add_vertex(m, 0.05, 0, 0.5);
    Carve2Mesh_add_vertex(m, line_x, 0, 0.4);
    Carve2Mesh_add_vertex(m, line_x, 0, 0.6);
    if (second == 1) Carve2Fixture_add_vertices(m, {{-0.5, 0, 0}, {1, 0, 0}});
    if (second == 2) Carve2Fixture_add_vertices(m, {{-0.3, 0, -1}, {-0.3, 0, 2}});
    if (second == 0) Carve2Fixture_add_vertices(m, {{5, 5, 5}, {6, 6, 6}});
    Carve2Fixture_add_face(m, {2, 3, 4});
    m->face_sheets[0] = 0;
    if (nz != 0) {
      const double ny = std::sqrt(1 - nz * nz);
      const uint32_t w1 = Carve2Mesh_add_vertex(m, 0.55, 0, 0.5);
      const uint32_t w2 = Carve2Mesh_add_vertex(m, 0.05, 0.5 * nz, 0.5 - 0.5 * ny);
      const uint32_t f = Carve2Fixture_add_face(m, {2, w1, w2});
      m->face_sheets[f] = 2;
    }
    s.selected_count = s.selected_capacity = second ? 2 : 1;
    s.selected_lo = HeapArray<uint32_t>({0, 5});
    s.selected_hi = HeapArray<uint32_t>({1, 6});
    s.selected_chain = HeapArray<uint32_t>({0, 1});
    s.vertex_offset = HeapArray<double>({0.1, 0.1, 0, 0, 0, 1.0, 1.0, 0, 0});
    s.vertex_degree = HeapArray<int32_t>({2, 2, 0, 0, 0, 2, 2, 0, 0});
    s.vertex_offset_count = 7;
    s.min_offset = s.max_offset = 0.1;
    s.segments = 3;
    s.profile_exponent = BevelProfile_exponent(0.5f);
    BevelProfile_sample(3, s.profile_exponent, s.profile_u, s.profile_v);
    EXPECT_TRUE(Carve2KeyMap_init(&s.node_map, 64));
    EXPECT_TRUE(Carve2KeyMap_init(&s.selected_map, 4));
    EXPECT_TRUE(Carve2EdgeTable_build(&s.edges, m));
    for (int end = 0; end < 2; ++end)
      for (double d : {0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0}) frames.push_back(d);
    for (int end = 0; end < 2; ++end)
      if (second == 2)
        for (double d : {0.0, 0.0, 1.0, -1.0, 0.0, 0.0, 0.0, 1.0, 0.0}) frames.push_back(d);
      else
        for (double d : {1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 1.0, 0.0}) frames.push_back(d);
    const int32_t e[2] = {0, 1};
    EXPECT_TRUE(Carve2_node_update(&s, P, 0, e, second ? 2 : 1, -1));
    if (nz != 0) EXPECT_TRUE(Carve2_node_update(&s, P, 2, e, 1, -1));
  }
  ~Band() { Heap_free(undisplaced); }
  Carve2Vec at(uint32_t v) const { return Carve2V_at(&sc.s.mesh, v); }
  // P carried by the listed edges in turn (side A each time).
  Carve2Vec target(std::vector<uint32_t> edges = {0}) {
    double in[3] = {0.05, 0, 0.5}, out[3];
    for (uint32_t e : edges) {
      EXPECT_EQ(Carve2_displace_point(&sc.s, sc.s.mesh.positions, frames.data(), e, in, 0, out), 1);
      std::copy(out, out + 3, in);
    }
    return {in[0], in[1], in[2]};
  }
};

TEST(Carve2Displace, AVertexOfOneChainMovesOnceOntoTheProfile) {
  Band b(0.2);  // the fixed edge far beyond the move
  const Carve2Vec want = b.target();
  ASSERT_EQ(Carve2_displace(&b.sc.s, b.frames.data(), b.pairs, &b.undisplaced), 1);
  EXPECT_NEAR(Carve2V_length(b.at(b.P) - want), 0, 1e-15);
  EXPECT_EQ(b.undisplaced[3 * b.P], 0.05) << "the positions at entry go to the caller";
  EXPECT_EQ(b.at(3).x, 0.2) << "no owner: stays";
  EXPECT_GT(want.y, 0);
}

TEST(Carve2Displace, TwoChainsMoveAVertexTwiceNearlyParallelOnesOnce) {
  {
    Band b(0.9, 1);
    // Equal values (0.5 for both): the order of the entries, the first
    // chain's edge, then the second's from the moved point.
    const Carve2Vec want = b.target({0, 1});
    ASSERT_GT(Carve2V_length(want - b.target({0})), 1e-3);
    ASSERT_EQ(Carve2_displace(&b.sc.s, b.frames.data(), b.pairs, &b.undisplaced), 1);
    EXPECT_NEAR(Carve2V_length(b.at(b.P) - want), 0, 1e-15);
  }
  {
    Band b(0.9, 2);
    // The second edge (value 0.35 / 1 = 0.35) comes first in ascending
    // order and is parallel to the later one: only the later (edge 0) moves P.
    const Carve2Vec want = b.target({0});
    ASSERT_EQ(Carve2_displace(&b.sc.s, b.frames.data(), b.pairs, &b.undisplaced), 1);
    EXPECT_NEAR(Carve2V_length(b.at(b.P) - want), 0, 1e-15);
  }
}

// The move of P crosses the line x = line_x and turns the triangle over:
// it is halved until the triangle faces its way again, or after eight
// halvings taken back entirely.
TEST(Carve2Displace, TheBackOffHalvesAMoveThenTakesItBack) {
  struct Case {
    double line_x;
    double factor;  // of the full move that remains
  };
  Band probe(0.2);
  const Carve2Vec full = probe.target();
  const double dx = full.x - 0.05;
  ASSERT_GT(dx, 0.004);
  const Case cases[] = {{0.05 + 0.6 * dx, 0.5}, {0.05 + 0.3 * dx, 0.25}, {0.05 + 0.001 * dx, 0.0}};
  for (const Case& k : cases) {
    Band b(k.line_x);
    ASSERT_EQ(Carve2_displace(&b.sc.s, b.frames.data(), b.pairs, &b.undisplaced), 1);
    const Carve2Vec entry{0.05, 0, 0.5};
    const Carve2Vec want = entry + (full - entry) * k.factor;
    EXPECT_NEAR(Carve2V_length(b.at(b.P) - want), 0, 1e-15) << k.line_x;
    // The triangle faces as it did at entry.
    const Carve2Vec n = Carve2V_cross(b.at(3) - b.at(2), b.at(4) - b.at(2));
    EXPECT_LT(n.y, 0) << k.line_x;
  }
}

// A third sheet's face beside P: when the owner's tangent (z) meets its
// normal at |cos| above 0.2, the moved P slides along z back onto that
// face's plane through P's position at entry; at 0.2 or below it does not.
TEST(Carve2Displace, TheTargetSheetSlideBackOntoAThirdFace) {
  for (double nz : {0.8, 0.15}) {
    Band b(0.9, 0, nz);
    const Carve2Vec plain = b.target();
    ASSERT_EQ(Carve2_displace(&b.sc.s, b.frames.data(), b.pairs, &b.undisplaced), 1);
    const Carve2Vec x = b.at(b.P), n{0, std::sqrt(1 - nz * nz), nz};
    EXPECT_NEAR(x.x, plain.x, 1e-15) << nz;
    EXPECT_NEAR(x.y, plain.y, 1e-15) << nz;
    if (nz > 0.2) {
      EXPECT_NEAR(Carve2V_dot(n, x - Carve2Vec{0.05, 0, 0.5}), 0, 1e-12) << "on the third face's plane";
    } else {
      EXPECT_NEAR(x.z, plain.z, 1e-15) << "no slide";
    }
  }
}

}  // namespace
}  // namespace brim::test
