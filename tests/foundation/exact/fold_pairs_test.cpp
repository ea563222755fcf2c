// The arrangement builder's first two stages: folding of triangles by vertex
// set, the box tree, and the pair classification's events.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <new>
#include <set>

#include "foundation/exact/prep_fixtures.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "support/random.h"

namespace gbx::test {
namespace {

// The builder after its first two stages over a hand-made soup.
struct Built {
  // The builder is made from the addresses of the three members before it. The mesh is still empty
  // at that moment; the constructor bodies fill it before sort_and_fold runs.
  gbx::PreparedMesh mesh;
  gbx::PointStore store;
  gbx::ArrangementStats stats;
  gbx::Builder builder{&mesh, &store, &stats};
  bool ok = false;

  // Takes the points as they are, without preparation, so tests can rely on their own point ids.
  // With pairs false it stops after folding, which leaves the workers' pair records out of the
  // test.
  Built(std::vector<double> points, std::vector<uint32_t> triangles, bool pairs = true) {
    mesh.points.assign(points.begin(), points.end());
    mesh.triangles.assign(triangles.begin(), triangles.end());
    // One entry per triangle, all of the same operand.
    mesh.triangle_operand.assign(mesh.triangles.size() / 3, 0);
    gbx::StageTimer timer(&stats.laps);
    ok = builder.sort_and_fold(timer);
    // Classification works on the folds, so it runs only after folding has succeeded.
    if (ok && pairs) builder.classify_pairs();
  }
  explicit Built(const gbx::PreparedMesh& m) : mesh(m) {
    gbx::StageTimer timer(&stats.laps);
    ok = builder.sort_and_fold(timer);
    if (ok) builder.classify_pairs();
  }
  // Adds up the counters of all workers. How the pairs were shared out differs from run to run, so
  // tests look at the totals.
  gbx::PairWorker Sums() const {
    gbx::PairWorker s;
    for (const gbx::PairWorker& w : builder.workers) {
      s.pairs += w.pairs;
      s.hit += w.hit;
      s.coplanar += w.coplanar;
      s.overfull += w.overfull;
      s.shared2 += w.shared2;
      s.shared1 += w.shared1;
      s.general += w.general;
      s.candidates_tested += w.candidates_tested;
    }
    return s;
  }
  // The edge that starts at the given corner of a fold: corner 2 of fold 1 is entry 5 and names
  // the edge from its last vertex back to its first.
  uint32_t Edge(uint32_t fold, int corner) const { return builder.corner_edges[3 * fold + corner]; }
};

PolyMesh FromTriangles(const brim::test::TriMesh& t, Vec3 shift) {
  PolyMesh m;
  for (const Vec3& p : t.points) m.points.push_back(Vec3{p.x + shift.x, p.y + shift.y, p.z + shift.z});
  for (uint32_t i = 0; i < t.triangles(); ++i)
    m.faces.push_back({t.corners[3 * i], t.corners[3 * i + 1], t.corners[3 * i + 2]});
  return m;
}

// ---------------------------------------------------------------- folding

TEST(exact_prep_Folding, SameAndReversedTrianglesFoldWithTheirSigns) {
  Built b({0, 0, 0, 0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5}, {1, 2, 0, 0, 2, 1, 0, 1, 2, 0, 1, 3, 2, 1, 0}, false);
  ASSERT_TRUE(b.ok);
  // Two folds: {0, 1, 2} with members 0, 1, 2, 4 and {0, 1, 3} with 3.
  EXPECT_EQ(b.store.folded_triangles, (gbx::HeapVector<uint32_t>{1, 2, 0, 0, 1, 3}));
  // Fold f owns the members from offset f up to offset f + 1: 0 to 3 for the first fold and 4 for
  // the second.
  EXPECT_EQ(b.store.fold_offsets, (gbx::HeapVector<uint32_t>{0, 4, 5}));
  // Members are grouped by fold, so triangle 4 comes before triangle 3.
  EXPECT_EQ(b.store.fold_members, (gbx::HeapVector<uint32_t>{0, 1, 2, 4, 3}));
  // Signs are relative to the fold's first member, (1, 2, 0). Triangle 2, (0, 1, 2), is a rotation
  // of it and gets 1; triangles 1 and 4 run the other way and get -1.
  EXPECT_EQ(b.store.fold_signs, (gbx::HeapVector<int8_t>{1, -1, 1, -1, 1}));
  EXPECT_EQ(b.stats.geo, 2u);
  EXPECT_EQ(b.stats.tris, 5u);
  // Edges in ascending vertex order; corner k names edge (v_k, v_k+1).
  EXPECT_EQ(b.builder.edge_vertices, (gbx::HeapVector<uint32_t>{0, 1, 0, 2, 0, 3, 1, 2, 1, 3}));
  EXPECT_EQ(std::vector<uint32_t>(b.builder.corner_edges.begin(), b.builder.corner_edges.end()),
            (std::vector<uint32_t>{3, 1, 0, 0, 4, 2}));
}

TEST(exact_prep_Folding, DegenerateTrianglesDropWithTheirWholeRun) {
  // Point 3 lies on the segment 0-1.
  Built b({0, 0, 0, 0.5, 0, 0, 0, 0.5, 0, 0.25, 0, 0}, {0, 0, 1, 0, 1, 3, 3, 1, 0, 0, 1, 2}, false);
  ASSERT_TRUE(b.ok);
  // Counts triangles, not folds: 0-0-1 with its repeated corner, and the flat 0-1-3 together with
  // its reverse.
  EXPECT_EQ(b.stats.degenerate, 3u);
  // The one member left keeps its index in the input.
  EXPECT_EQ(b.store.fold_members, (gbx::HeapVector<uint32_t>{3}));
  EXPECT_EQ(b.store.fold_offsets, (gbx::HeapVector<uint32_t>{0, 1}));

  // Empty input is not a failure. The offsets still hold their leading 0, so the number of folds
  // is their size less one here too.
  Built none({}, {}, true);
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.store.fold_offsets, (gbx::HeapVector<uint32_t>{0}));
  EXPECT_TRUE(none.builder.edge_vertices.empty());
  EXPECT_TRUE(none.store.box_tree.nodes.empty());
}

TEST(exact_prep_Folding, AxisTakesTheLargestNormalComponentFirst) {
  // Normal (-1, -1, 0) up to scale: x before y on a tie, and the sign of
  // the normal's x component.
  Built b({0, 0, 0, 0.25, -0.25, 0, 0, 0, 0.5, 0.1, 0.1, 0.1}, {0, 1, 2, 1, 0, 2}, false);
  ASSERT_TRUE(b.ok);
  // The second triangle is the reverse of the first, so both share one fold, and the axis and sign
  // are those of the first.
  ASSERT_EQ(b.builder.axis.size(), 1u);
  EXPECT_EQ(b.builder.axis[0], 0);
  EXPECT_EQ(b.builder.orientation[0], -1);
}

TEST(exact_prep_Folding, PackedAndComparisonSortsFoldAlike) {
  // Folds the same triangles with a chosen number of points. The generator is seeded inside, so
  // both calls draw the same values.
  auto fold = [](uint32_t points) {
    brim::test::Rng rng(7);
    std::vector<double> pts(3 * uint64_t{points}, 0.0);
    std::vector<uint32_t> tris;
    // Triangles use the first 4000 points; the rest stay at zero and only raise the point count.
    const uint32_t used = 4000;
    for (uint32_t i = 0; i < used; ++i) {
      pts[3 * i] = rng.uniform(-0.5f, 0.5f);
      pts[3 * i + 1] = rng.uniform(-0.5f, 0.5f);
      pts[3 * i + 2] = rng.uniform(-0.5f, 0.5f);
    }
    for (int t = 0; t < 20000; ++t) {
      // Three free draws can hit the same point twice, so degenerate triangles may occur, and
      // their count is compared as well.
      uint32_t v[3] = {static_cast<uint32_t>(rng.below(used)), static_cast<uint32_t>(rng.below(used)),
                       static_cast<uint32_t>(rng.below(used))};
      // Every third triangle copies an earlier one, chosen at random: t = 3 repeats it as it is, t
      // = 6 reverses it. At t = 0 there is nothing to copy yet.
      if (t % 3 == 0 && !tris.empty()) {  // a repeat, same or reversed
        const size_t o = 3 * rng.below(tris.size() / 3);
        v[0] = tris[o + (t % 2 ? 0 : 2)], v[1] = tris[o + 1], v[2] = tris[o + (t % 2 ? 2 : 0)];
      }
      tris.insert(tris.end(), v, v + 3);
    }
    Built b(pts, tris, false);
    EXPECT_TRUE(b.ok);
    return std::make_tuple(b.store.folded_triangles, b.store.fold_offsets, b.store.fold_members, b.store.fold_signs,
                           b.builder.corner_edges, b.stats.degenerate);
  };
  // The two runs differ just in the number of points, one below 2^21 and exactly 2^21. Three ids
  // of 21 bits take 63 bits.
  const auto packed = fold((1u << 21) - 1);
  const auto compared = fold(1u << 21);
  EXPECT_EQ(packed, compared);
  // Two empty results would compare equal too.
  EXPECT_GT(std::get<0>(packed).size(), 0u);
}

TEST(exact_prep_Folding, PointKeysKeepTheirFieldsApart) {
  // The limit is a count, so 2^31 is still allowed: its largest id is 2^31 - 1, which takes 31
  // bits.
  EXPECT_TRUE(gbx::point_keys_fit(uint64_t{1} << 31, uint64_t{1} << 31));
  EXPECT_FALSE(gbx::point_keys_fit((uint64_t{1} << 31) + 1, 0));
  EXPECT_FALSE(gbx::point_keys_fit(0, (uint64_t{1} << 31) + 1));
  const uint32_t top = (1u << 31) - 1;
  // Two edges give the same point whichever is named first.
  EXPECT_EQ(gbx::key_edge_edge(top, 0), gbx::key_edge_edge(0, top));
  EXPECT_NE(gbx::key_edge_edge(top, 0), gbx::key_edge_edge(0, top - 1));
  // These two would meet if the face had a field of 30 bits: 1 shifted by 30 equals the face
  // number 2^30.
  EXPECT_NE(gbx::key_edge_face(1, 0), gbx::key_edge_face(0, 1u << 30));
  // The top two bits tell the kind of point, 2 for edge and face, 1 for two edges. Even the
  // largest ids, 31 + 31 bits, must leave them alone.
  EXPECT_EQ(gbx::key_edge_face(top, top) >> 62, 2u);
  EXPECT_EQ(gbx::key_edge_edge(top, top) >> 62, 1u);
}

TEST(exact_prep_Folding, BoxTreeLeavesAndSplits) {
  struct Case {
    uint32_t boxes;
    std::vector<uint32_t> counts;  // per node
  };
  // A node with a count is a leaf and holds up to four boxes in these cases; 0 marks an inner
  // node. Nine boxes split into 4 and 5, and the 5 into 2 and 3, which gives 0, 4, 0, 2, 3.
  for (const Case& c : {Case{1, {1}}, Case{4, {4}}, Case{5, {0, 2, 3}}, Case{9, {0, 4, 0, 2, 3}}}) {
    gbx::HeapVector<double> boxes;
    // Six doubles per box, the three minima before the three maxima.
    for (uint32_t i = 0; i < c.boxes; ++i) boxes.insert(boxes.end(), {double(i), 0, 0, i + 0.5, 1, 1});
    gbx::BoxTree tree;
    tree.build(boxes);
    std::vector<uint32_t> counts;
    for (const auto& n : tree.nodes) counts.push_back(n.count);
    EXPECT_EQ(counts, c.counts) << c.boxes;
    // Every node's box holds its children's.
    for (const auto& n : tree.nodes)
      if (n.count == 0)
        for (uint32_t ch : {n.first_or_left, n.first_or_left + 1}) {
          // An inner node stores its left child, and the right one follows it. Index 0 is the
          // root, so it can't be a child.
          EXPECT_GT(ch, 0u);
          for (int k = 0; k < 3; ++k) {
            EXPECT_LE(n.box[k], tree.nodes[ch].box[k]);
            EXPECT_GE(n.box[3 + k], tree.nodes[ch].box[3 + k]);
          }
        }
  }
  // Equal centres: equal codes keep index order.
  gbx::HeapVector<double> same;
  // Boxes of growing width around the origin: they differ in size while their centres agree.
  for (int i = 0; i < 6; ++i) same.insert(same.end(), {-0.1 * i, -0.1, -0.1, 0.1 * i, 0.1, 0.1});
  gbx::BoxTree tree;
  tree.build(same);
  EXPECT_EQ(tree.order, (gbx::HeapVector<uint32_t>{0, 1, 2, 3, 4, 5}));
}

// ---------------------------------------------------------------- events

// Triangle A = (0, 0, 0), (0.5, 0, 0), (0, 0.5, 0) is fold 0 in every case;
// B is made of points 3.. (fold 1) unless it shares A's points.
TEST(exact_prep_PairEvents, EventTable) {
  const std::vector<double> A = {0, 0, 0, 0.5, 0, 0, 0, 0.5, 0};
  // Puts a case's points behind A's three, so their ids start at 3.
  auto with = [&](std::vector<double> more) {
    std::vector<double> p = A;
    p.insert(p.end(), more.begin(), more.end());
    return p;
  };

  {
    SCOPED_TRACE("shared edge, not coplanar");
    Built b(with({0.2, 0.1, 0.3}), {0, 1, 2, 1, 0, 3});
    ASSERT_TRUE(b.ok);
    // The pair was seen and counted as sharing two vertices, yet it leaves no event: the triangles
    // meet just along their common edge.
    EXPECT_EQ(b.Sums().shared2, 1u);
    EXPECT_EQ(b.Sums().hit, 0u);
    EXPECT_EQ(Collect(b.builder), PairRecords{});
  }
  {
    SCOPED_TRACE("shared edge, coplanar on opposite sides");
    // The third corners have y = 0.5 and y = -0.2, on either side of the common edge on y = 0, so
    // the triangles don't overlap.
    Built b(with({0.3, -0.2, 0}), {0, 1, 2, 1, 0, 3});
    EXPECT_EQ(b.Sums().coplanar, 0u);
    EXPECT_EQ(Collect(b.builder), PairRecords{});
  }
  {
    SCOPED_TRACE("shared edge, coplanar on the same side");
    // Now both third corners lie above y = 0, so the triangles overlap in an area and are recorded
    // as a coplanar pair.
    Built b(with({0.1, 0.1, 0}), {0, 1, 2, 1, 0, 3});
    EXPECT_EQ(b.Sums().coplanar, 1u);
    EXPECT_EQ(Collect(b.builder).coplanar_pairs, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}}));
  }
  {
    SCOPED_TRACE("pierce");
    // Point 3 lies below A's plane, points 4 and 5 above it. The sides 3-4 and 5-3 go through the
    // plane at (0.15, 0.1) and (0.1, 0.15), both inside A, while 4-5 stays above.
    Built b(with({0.1, 0.1, -0.2, 0.2, 0.1, 0.2, 0.1, 0.2, 0.2}), {0, 1, 2, 3, 4, 5});
    const PairRecords r = Collect(b.builder);
    const uint64_t k0 = gbx::key_edge_face(b.Edge(1, 0), 0), k2 = gbx::key_edge_face(b.Edge(1, 2), 0);
    // Both points lie in the interior of fold 0. Their order follows the keys, which depend on the
    // edge numbers, hence min and max.
    EXPECT_EQ(r.face_points,
              (std::vector<std::pair<uint32_t, uint64_t>>{{0, std::min(k0, k2)}, {0, std::max(k0, k2)}}));
    std::set<std::pair<uint32_t, uint64_t>> on_b(r.edge_points.begin(), r.edge_points.end());
    EXPECT_EQ(on_b, (std::set<std::pair<uint32_t, uint64_t>>{{b.Edge(1, 0), k0}, {b.Edge(1, 2), k2}}));
    // The one cut is recorded twice, once for each of the two triangles.
    ASSERT_EQ(r.segments.size(), 2u);
    EXPECT_EQ(std::get<0>(r.segments[0]), 0u);
    EXPECT_EQ(std::get<0>(r.segments[1]), 1u);
    EXPECT_EQ(b.Sums().hit, 1u);
  }
  {
    SCOPED_TRACE("edge through an edge");
    // Side 3-4 passes through (0.25, 0, 0) on A's first side. B meets A in that single point, so
    // there is no segment, and one key stands on both edges.
    Built b(with({0.25, -0.25, -0.25, 0.25, 0.25, 0.25, 0.25, -0.25, 0.25}), {0, 1, 2, 3, 4, 5});
    const PairRecords r = Collect(b.builder);
    const uint64_t key = gbx::key_edge_edge(b.Edge(0, 0), b.Edge(1, 0));
    EXPECT_EQ(r.edge_points, (std::vector<std::pair<uint32_t, uint64_t>>{{b.Edge(0, 0), key}, {b.Edge(1, 0), key}}));
    EXPECT_TRUE(r.face_points.empty());
    EXPECT_TRUE(r.segments.empty());
    EXPECT_EQ(b.Sums().hit, 1u);
  }
  {
    SCOPED_TRACE("touching at a shared vertex only");
    // B cuts A's plane from the origin towards (-0.15, -0.15), away from A, so the shared vertex
    // is all they have in common.
    Built b(with({-0.2, -0.1, 0.3, -0.1, -0.2, -0.3}), {0, 1, 2, 0, 3, 4});
    EXPECT_EQ(b.Sums().shared1, 1u);
    EXPECT_EQ(Collect(b.builder), PairRecords{});
  }
  {
    SCOPED_TRACE("coplanar star");
    Built b({0, 0.4, 0.1, -0.4, -0.2, 0.1, 0.4, -0.2, 0.1, 0, -0.4, 0.1, 0.4, 0.2, 0.1, -0.4, 0.2, 0.1},
            {0, 1, 2, 3, 4, 5});
    const PairRecords r = Collect(b.builder);
    EXPECT_EQ(r.coplanar_pairs, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}}));
    // Two triangles in one plane form a six-pointed star. Its 6 crossings are recorded on both
    // edges involved, which makes 12.
    ASSERT_EQ(r.edge_points.size(), 12u);
    std::map<uint64_t, int> per_key;
    for (const auto& [edge, key] : r.edge_points) {
      EXPECT_EQ(key >> 62, 1u);
      ++per_key[key];
    }
    EXPECT_EQ(per_key.size(), 6u);
    for (const auto& [key, n] : per_key) EXPECT_EQ(n, 2);
  }
  {
    SCOPED_TRACE("coplanar, touching along a side");
    // B hangs below A's first side and touches it from x = 0.1 to x = 0.3. They share no area, so
    // this is not a coplanar pair.
    Built b(with({0.1, 0, 0, 0.3, 0, 0, 0.2, -0.1, 0}), {0, 1, 2, 3, 4, 5});
    const PairRecords r = Collect(b.builder);
    EXPECT_TRUE(r.coplanar_pairs.empty());
    // Points 3 and 4 are corners of B, so their keys are their plain ids. The set drops a point
    // that was recorded more than once.
    std::set<std::pair<uint32_t, uint64_t>> distinct(r.edge_points.begin(), r.edge_points.end());
    EXPECT_EQ(distinct, (std::set<std::pair<uint32_t, uint64_t>>{{b.Edge(0, 0), 3}, {b.Edge(0, 0), 4}}));
  }
}

PolyMesh Icosphere(uint32_t level, float radius, Vec3 shift) {
  return FromTriangles(brim::test::TriMesh_icosphere(level, radius), shift);
}

TEST(exact_prep_Pairs, SortedRecordsAreTheSameAtOneAndAllWorkersWorkerCount) {
  Prepared p({Icosphere(4, 1.0f, {0, 0, 0}), Icosphere(4, 1.0f, {0.31f, 0.17f, 0.05f})}, false);
  ASSERT_TRUE(p.ok);
  PairRecords serial, parallel;
  gbx::ArrangementStats s1, s2;
  {
    SerialScope scope(true);
    Built b(p.adapter.mesh);
    ASSERT_TRUE(b.ok);
    serial = Collect(b.builder);
    s1 = b.stats;
  }
  {
    SerialScope scope(false);
    Built b(p.adapter.mesh);
    ASSERT_TRUE(b.ok);
    parallel = Collect(b.builder);
    s2 = b.stats;
  }
  EXPECT_TRUE(serial == parallel);
  // Without this check, two runs that found nothing would pass as equal.
  EXPECT_GT(serial.segments.size(), 0u);
  EXPECT_EQ(s1.pairs, s2.pairs);
  EXPECT_EQ(s1.hit, s2.hit);
  EXPECT_EQ(s1.anomalies, 0u);
  EXPECT_EQ(s2.anomalies, 0u);
  // Every segment of one sphere's triangle names a triangle of the other.
  for (const auto& seg : serial.segments) EXPECT_NE(std::get<0>(seg), std::get<1>(seg));
}

TEST(exact_prep_Pairs, AFailingChunkFailsTheRun) {
  Prepared p({Icosphere(3, 1.0f, {0, 0, 0}), Icosphere(3, 1.0f, {0.31f, 0.17f, 0.05f})}, false);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.adapter.arrange(), 1);
  // Several rounds, because the order in which parallel chunks reach a failing pair can change.
  for (int round = 0; round < 5; ++round) {
    const int32_t r = p.adapter.arrange([](uint32_t a, uint32_t b) {
      // Throws for some pairs only, such as 0 and 5, so failing work is mixed with work that
      // succeeds. The exception must come back as -1 and not leave arrange.
      if ((a ^ b) % 97 == 5) throw std::bad_alloc();
    });
    EXPECT_EQ(r, -1);
  }
  // The same adapter must work again after the failures, with nothing left over from them.
  EXPECT_EQ(p.adapter.arrange(), 1);
}

TEST(exact_prep_SkipPairs, PairsAreCountedButNotClassified) {
  if (!brim::Os_env_is_set("GBX_SKIP_PAIRS")) GTEST_SKIP() << "runs under GBX_SKIP_PAIRS (tests/env_tests.cmake)";
  Prepared p({Icosphere(2, 1.0f, {0, 0, 0}), Icosphere(2, 1.0f, {0.31f, 0.17f, 0.05f})}, false);
  ASSERT_TRUE(p.ok);
  Built b(p.adapter.mesh);
  ASSERT_TRUE(b.ok);
  // Candidate pairs were still found, so the zero hits below come from skipping the classification
  // and not from spheres that miss each other.
  EXPECT_GT(b.stats.pairs, 0u);
  EXPECT_EQ(b.stats.hit, 0u);
  EXPECT_EQ(Collect(b.builder), PairRecords{});
}

// ---------------------------------------------------------------- solids

// Faces of the convex hull of a few points: vertex sets on supporting
// planes, each ordered around its centre and wound outward.
PolyMesh Faceted(const std::vector<std::array<double, 3>>& v) {
  const size_t n = v.size();
  std::set<std::vector<uint32_t>> faces;
  auto sub = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::array<double, 3>{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  };
  auto cross = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::array<double, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  auto dot = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  };
  // Tries the plane through each three points. It carries a face of the hull when no point lies on
  // one side of it.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      for (size_t k = j + 1; k < n; ++k) {
        auto nrm = cross(sub(v[j], v[i]), sub(v[k], v[i]));
        const double len = std::sqrt(dot(nrm, nrm));
        // Three points in a line span no plane.
        if (len < 1e-9) continue;
        // With a unit normal, s is a distance, and the tolerance of 1e-6 means the same for every
        // triple.
        for (double& c : nrm) c /= len;
        int above = 0, below = 0;
        std::vector<uint32_t> on;
        for (size_t q = 0; q < n; ++q) {
          const double s = dot(nrm, sub(v[q], v[i]));
          if (s > 1e-6)
            ++above;
          else if (s < -1e-6)
            ++below;
          else
            on.push_back(static_cast<uint32_t>(q));
        }
        if (above && below) continue;
        // The other points must lie below the face. If they are above, the normal points inwards
        // and is turned round, which also makes the order by angle run counterclockwise as seen
        // from outside.
        if (above)
          for (double& c : nrm) c = -c;
        std::array<double, 3> c{0, 0, 0};
        for (uint32_t q : on)
          for (int d = 0; d < 3; ++d) c[d] += v[q][d] / on.size();
        const auto e0 = sub(v[on[0]], c);
        // At right angles to e0 in the plane and of the same length, so atan2 gives true angles
        // around the centre.
        const auto e1 = cross(nrm, e0);
        std::sort(on.begin(), on.end(), [&](uint32_t a, uint32_t b) {
          return std::atan2(dot(sub(v[a], c), e1), dot(sub(v[a], c), e0)) <
                 std::atan2(dot(sub(v[b], c), e1), dot(sub(v[b], c), e0));
        });
        // A cube's face is found from four triples. Starting the loop at its smallest id makes the
        // four results identical, so the set keeps one, and the rotation doesn't change the
        // winding.
        const auto first = std::min_element(on.begin(), on.end());
        std::rotate(on.begin(), first, on.end());
        faces.insert(on);
      }
  // Every face gets points of its own.
  PolyMesh m;
  for (const auto& f : faces) {
    std::vector<uint32_t> ids;
    for (uint32_t q : f) {
      ids.push_back(static_cast<uint32_t>(m.points.size()));
      m.points.push_back(Vec3{float(v[q][0]), float(v[q][1]), float(v[q][2])});
    }
    m.faces.push_back(ids);
  }
  return m;
}

TEST(exact_prep_Platonic, FacetedSolidsMergeClosedWithoutAnomalies) {
  const double g = (1 + std::sqrt(5.0)) / 2, h = 1 / g;
  std::vector<std::array<double, 3>> cube, octa, dodeca, icosa;
  const std::vector<std::array<double, 3>> tetra = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
  // The three bits of s choose the signs: s = 5 gives (1, -1, 1).
  for (int s = 0; s < 8; ++s) cube.push_back({s & 1 ? 1.0 : -1.0, s & 2 ? 1.0 : -1.0, s & 4 ? 1.0 : -1.0});
  for (int a = 0; a < 3; ++a)
    for (const double s : {1.0, -1.0}) {
      std::array<double, 3> p{0, 0, 0};
      p[a] = s;
      octa.push_back(p);
    }
  // The cube's 8 corners are part of the dodecahedron; the loop adds 3 for each of four sign
  // pairs, 20 in all.
  dodeca = cube;
  for (const double s : {1.0, -1.0})
    for (const double t : {1.0, -1.0}) {
      dodeca.push_back({0, s * h, t * g});
      dodeca.push_back({s * h, t * g, 0});
      dodeca.push_back({s * g, 0, t * h});
      icosa.push_back({0, s, t * g});
      icosa.push_back({s, t * g, 0});
      icosa.push_back({s * g, 0, t});
    }
  struct Solid {
    const char* name;
    const std::vector<std::array<double, 3>>* v;
    size_t faces;
    uint64_t triangles;
  };
  // A face with n corners gives n - 2 triangles: 6 * 2 = 12 for the cube, 12 * 3 = 36 for the
  // dodecahedron.
  for (const Solid& s :
       {Solid{"tetrahedron", &tetra, 4, 4}, Solid{"cube", &cube, 6, 12}, Solid{"octahedron", &octa, 8, 8},
        Solid{"dodecahedron", &dodeca, 12, 36}, Solid{"icosahedron", &icosa, 20, 20}}) {
    SCOPED_TRACE(s.name);
    const PolyMesh m = Faceted(*s.v);
    ASSERT_EQ(m.faces.size(), s.faces);
    Prepared p({m}, false);
    ASSERT_TRUE(p.ok);
    // The faces came with points of their own, 24 for the cube, and must be merged back to the 8
    // corners.
    EXPECT_EQ(p.adapter.mesh.point_count(), s.v->size());
    EXPECT_EQ(p.adapter.has_open, 0);
    EXPECT_EQ(p.adapter.generated, 0u);
    EXPECT_EQ(p.adapter.prepared_triangles.size(), s.triangles);
    Built b(p.adapter.mesh);
    ASSERT_TRUE(b.ok);
    // As many folds as triangles, so no two triangles have the same three vertices.
    EXPECT_EQ(b.stats.geo, s.triangles);
    EXPECT_EQ(b.stats.anomalies, 0u);
    const PairRecords r = Collect(b.builder);
    // The triangles of a convex solid meet just in shared edges and vertices, and the coplanar
    // parts of one face don't overlap, so no list may hold anything.
    EXPECT_TRUE(r.segments.empty());
    EXPECT_TRUE(r.face_points.empty());
    EXPECT_TRUE(r.edge_points.empty());
    EXPECT_TRUE(r.coplanar_pairs.empty());
    EXPECT_EQ(p.adapter.arrange(), 1);
    EXPECT_EQ(p.adapter.arrangement_stats.anomalies, 0u);
  }
}

}  // namespace
}  // namespace gbx::test
