// The arrangement's points: axis comparisons, coincidence and the
// triangulation's orientation against GMP rationals; bounded approximations
// that hold the exact point; the points and edge-sort stages on small soups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/exact/arrangement_fixtures.h"
#include "foundation/geometry/boolean/exact/gbx_builder.h"
#include "foundation/geometry/boolean/exact/gbx_cdt.h"
#include "foundation/geometry/boolean/exact/gbx_records.h"
#include "gmp_oracle.h"
#include "gmp_scene.h"
#include "runtime/parallel/parallel.h"
#include "support/random.h"

namespace {

#if BRIM_HAVE_GMP
using namespace gbx_test;

// Lattice points, line-plane and three-plane points through lattice points
// (so ties are frequent), with tight, loose and missing approximations.
TEST(ExactArrangementOracle, CompareAxisSamePointAndCdtOrientMatchGmp) {
  Scene s(147);
  brim::test::Rng rng(148);
  std::vector<uint32_t> pts;
  for (int i = 0; i < 24; ++i) pts.push_back(s.RandomExplicit(true));
  for (int it = 0; pts.size() < 120 && it < 1000; ++it) {
    const Approx mode = static_cast<Approx>(it % 3);
    const auto pick = [&] { return pts[rng.below(24)]; };
    uint32_t p;
    if (it % 2) {
      p = s.Lpi(pick(), pick(), pick(), pick(), pick(), mode);
    } else {
      // Three planes through one lattice point meet on the lattice.
      const uint32_t o = pick();
      uint32_t t[9];
      for (int i = 0; i < 3; ++i) {
        t[3 * i] = o;
        t[3 * i + 1] = pick();
        t[3 * i + 2] = pick();
      }
      p = s.Tpi(t, mode);
    }
    if (p != kNoPoint) pts.push_back(p);
  }
  int ties = 0, same = 0;
  for (size_t i = 0; i < pts.size(); ++i)
    for (size_t j = 0; j < pts.size(); ++j) {
      const uint32_t a = pts[i], b = pts[j];
      bool equal = true;
      for (int k = 0; k < 3; ++k) {
        const int want = Sign(s.exact[a].c[k] - s.exact[b].c[k]);
        ties += want == 0 && a != b;
        equal &= want == 0;
        ASSERT_EQ(s.store.compare_axis(s[a], s[b], k), want) << a << " " << b << " axis " << k;
      }
      same += equal && a != b;
      ASSERT_EQ(s.store.same_point(s[a], s[b]), equal) << a << " " << b;
    }
  EXPECT_GT(ties, 100);
  EXPECT_GT(same, 0);

  for (int drop = 0; drop < 3; ++drop) {
    gbx::Cdt cdt;
    cdt.reset(&s.store, drop);
    for (const uint32_t p : pts) cdt.add_vertex(s[p], p);
    const int u = (drop + 1) % 3, v = (drop + 2) % 3;
    int zeros = 0;
    for (int it = 0; it < 3000; ++it) {
      const uint32_t a = uint32_t(rng.below(uint32_t(pts.size()))), b = uint32_t(rng.below(uint32_t(pts.size()))),
                     c = uint32_t(rng.below(uint32_t(pts.size())));
      const int want = Orient2(s.exact[pts[a]], s.exact[pts[b]], s.exact[pts[c]], u, v);
      zeros += want == 0;
      ASSERT_EQ(cdt.orient(a, b, c), want) << it;
    }
    EXPECT_GT(zeros, 0);
  }
}

// A certified approximation holds the exact point within its bound; an
// uncertified one keeps +infinity and its placeholder.
TEST(ExactArrangementOracle, ApproximationsHoldTheExactPoint) {
  Scene s(9);
  brim::test::Rng rng(10);
  int certified = 0;
  for (int it = 0; it < 400; ++it) {
    uint32_t e[9];
    for (uint32_t& x : e) x = s.RandomExplicit(it % 2 == 0);
    const double* c[9];
    for (int i = 0; i < 9; ++i) c[i] = s.store.entry(s.Entry(e[i]));
    gbx::PointRecord r{};
    const uint32_t lpi = s.Lpi(e[0], e[1], e[2], e[3], e[4], kNone);
    if (lpi != kNoPoint) {
      gbx::lpi_approx(c[0], c[1], c[2], c[3], c[4], r);
      ASSERT_FALSE(std::isinf(r.err));
      const double at[3] = {r.x, r.y, r.z};
      for (int k = 0; k < 3; ++k) ASSERT_TRUE(abs(mpq_class(at[k]) - s.exact[lpi].c[k]) <= mpq_class(r.err)) << it;
    }
    const uint32_t tpi = s.Tpi(e, kNone);
    if (tpi != kNoPoint && gbx::tpi_approx(c, r)) {
      ++certified;
      const double at[3] = {r.x, r.y, r.z};
      for (int k = 0; k < 3; ++k) ASSERT_TRUE(abs(mpq_class(at[k]) - s.exact[tpi].c[k]) <= mpq_class(r.err)) << it;
    }
  }
  EXPECT_GT(certified, 300);

  // Three planes through one line: the determinant is zero, so nothing
  // certifies it.
  const uint32_t p[9] = {s.Explicit(0.5, 0, 0), s.Explicit(1, 0, 0),  s.Explicit(0, 1, 0),
                         s.Explicit(0, 0, 0),   s.Explicit(1, 0, 0),  s.Explicit(0, 0, 1),
                         s.Explicit(0, 0, 0),   s.Explicit(0.25, 0, 0), s.Explicit(0, 1, 1)};
  const double* c[9];
  for (int i = 0; i < 9; ++i) c[i] = s.store.entry(s.Entry(p[i]));
  gbx::PointRecord r{};
  EXPECT_FALSE(gbx::tpi_approx(c, r));
  EXPECT_TRUE(std::isinf(r.err));
  EXPECT_EQ(r.x, 0.5);
  EXPECT_EQ(r.y, 0.0);
  EXPECT_EQ(r.z, 0.0);
}
#endif

// ------------------------------------------------- points and edge order

using gbx::test::Soup;

TEST(ExactArrangementPoints, EdgeCrossingUsesAnAuxiliaryPlanePointOffZero) {
  // Edge A along x, edge B along z, crossing at the origin; their normal is
  // along y, where B's first point has coordinate 0.
  Soup s;
  const uint32_t a0 = s.add(-0.5, 0, 0), a1 = s.add(0.5, 0, 0), a2 = s.add(0, 0.5, 0);
  const uint32_t b0 = s.add(0, 0, -0.5), b1 = s.add(0, 0, 0.5), b2 = s.add(0, -0.5, 0.25);
  s.tri(a0, a1, a2);
  s.tri(b0, b1, b2);
  ASSERT_TRUE(s.builder.run());
  EXPECT_EQ(s.stats.anomalies, 0u);
  const uint32_t ea = s.edge(a0, a1), eb = s.edge(b0, b1);
  ASSERT_EQ(s.builder.implicit_keys, (gbx::HeapVector<uint64_t>{gbx::key_edge_edge(ea, eb)}));
  ASSERT_EQ(s.store.explicit_count, 6u);
  const gbx::PointRecord& x = s.store.points[6];
  EXPECT_EQ(x.kind, gbx::kLpi);
  // The smaller edge id carries the line, the other the plane with s.
  const uint32_t line0 = ea < eb ? a0 : b0, plane0 = ea < eb ? b0 : a0;
  EXPECT_EQ(x.refs[0], line0);
  EXPECT_EQ(x.refs[2], plane0);
  ASSERT_EQ(x.refs[4], 6u);
  const double* aux = s.store.entry(6);
  const double* base = s.store.entry(plane0);
  // The normal of the two edges is along y; B0 (or A0) has y = 0, so the
  // auxiliary point moves to y = +1.
  EXPECT_EQ(aux[0], base[0]);
  EXPECT_EQ(aux[1], 1.0);
  EXPECT_EQ(aux[2], base[2]);
  EXPECT_LE(std::fabs(x.x) + std::fabs(x.y) + std::fabs(x.z), x.err * 3);
  EXPECT_EQ(s.stats.implicit, 1u);
}

TEST(ExactArrangementPoints, RepeatedKeysGiveOneRecordAndCoincidentKeysMergeToTheSmaller) {
  // Edge e (vertical, through the origin) meets fold f (z = 0) and edge g
  // (along x) in the same point: two keys for one point on e.
  Soup s;
  const uint32_t p = s.add(0, 0, -0.5), q = s.add(0, 0, 0.5), r = s.add(0.25, 0.25, 0);
  const uint32_t f0 = s.add(-0.5, -0.5, 0), f1 = s.add(0.5, -0.5, 0), f2 = s.add(0, 0.5, 0);
  const uint32_t g0 = s.add(-0.5, 0, 0), g1 = s.add(0.5, 0, 0), g2 = s.add(0, -0.25, 0.25);
  s.tri(p, q, r);
  s.tri(f0, f1, f2);
  s.tri(g0, g1, g2);
  gbx::StageTimer timer(&s.stats.laps);
  ASSERT_TRUE(s.builder.sort_and_fold(timer));
  const uint32_t e = s.edge(p, q), g = s.edge(g0, g1);
  uint32_t f = 0;
  while (s.builder.folded_triangles[3 * f] != f0 && s.builder.folded_triangles[3 * f + 1] != f0 &&
         s.builder.folded_triangles[3 * f + 2] != f0)
    ++f;
  ASSERT_EQ(s.builder.workers.init(2), 1);
  const uint64_t face_key = gbx::key_edge_face(e, f), edge_key = gbx::key_edge_edge(e, g);
  s.builder.workers.at(0).edge_points = {{e, face_key}, {e, edge_key}, {e, face_key}};
  s.builder.workers.at(1).edge_points = {{e, edge_key}};
  s.builder.workers.at(1).face_points = {{f, face_key}};
  s.builder.make_points();
  ASSERT_EQ(s.builder.implicit_keys.size(), 2u);
  EXPECT_EQ(s.store.points.size(), 9u + 2u);
  s.builder.sort_edges();
  EXPECT_EQ(s.stats.anomalies, 0u);
  ASSERT_EQ(s.builder.edge_chains[e].size(), 1u);
  EXPECT_EQ(gbx::find_root(s.builder.point_map, 9), 9u);
  EXPECT_EQ(gbx::find_root(s.builder.point_map, 10), 9u);
}

// A long edge pierced by n small triangles at shuffled places, with a closed
// fan far away that brings the edge count to `edges`: the chain runs from
// the edge's first vertex to its second in exact order, serially (256 edges)
// and on the pool (257).
void PiercedEdge(uint32_t edges) {
  Soup s;
  const uint32_t n = 80;
  const uint32_t l0 = s.add(0.9, 0, 0), l1 = s.add(-0.9, 0, 0), l2 = s.add(0, 0.4, 0);
  s.tri(l0, l1, l2);
  std::vector<int> places;
  for (uint32_t i = 0; i < n; ++i) places.push_back(int(i) - int(n / 2));
  brim::test::Rng rng(3);
  for (size_t i = places.size(); i > 1; --i) std::swap(places[i - 1], places[rng.below(uint32_t(i))]);
  for (const int k : places) {
    const double x = k / 64.0;
    s.tri(s.add(x, -0.1, -0.1), s.add(x, -0.1, 0.1), s.add(x, 0.1, 0.05));
  }
  // An open fan of j triangles has 2 j + 1 edges, a closed one 2 j.
  const uint32_t rest = edges - 3 - 3 * n;
  const bool close = rest % 2 == 0;
  const uint32_t j = close ? rest / 2 : (rest - 1) / 2;
  const uint32_t rim = close ? j : j + 1;
  const uint32_t c = s.add(0, 0, -0.8);
  std::vector<uint32_t> ring;
  for (uint32_t i = 0; i < rim; ++i) {
    const double a = 6.283185307179586 * i / rim;
    ring.push_back(s.add(std::ldexp(std::round(std::cos(a) * 1024), -13), std::ldexp(std::round(std::sin(a) * 1024), -13), -0.8));
  }
  for (uint32_t i = 0; i < j; ++i) s.tri(c, ring[i], ring[(i + 1) % rim]);
  ASSERT_TRUE(s.builder.run());
  ASSERT_EQ(s.builder.edge_vertices.size() / 2, edges);
  EXPECT_EQ(s.stats.anomalies, 0u);
  const uint32_t e = s.edge(l0, l1);
  const auto& chain = s.builder.edge_chains[e];
  ASSERT_EQ(chain.size(), n);
  // Endpoint 0 is the lower vertex id, l0 at x = 0.9: x falls along the chain.
  for (size_t i = 1; i < chain.size(); ++i)
    EXPECT_GT(s.store.points[chain[i - 1]].x, s.store.points[chain[i]].x) << i;
  const uint32_t lo = s.store.chain_offsets[e], hi = s.store.chain_offsets[e + 1];
  ASSERT_EQ(hi - lo, n + 2);
  EXPECT_EQ(s.store.chain_points[lo], l0);
  EXPECT_EQ(s.store.chain_points[hi - 1], l1);
}

TEST(ExactArrangementPoints, EdgeOrderAt256And257Edges) {
  PiercedEdge(256);
  PiercedEdge(257);
}

}  // namespace
