// New points and merge chains, rings (cube corner, two-leg corner profile,
// open fans that close, compaction, the buffer bound on random fans), the
// terminal steps, and the edge cross-sections: the arc on its circle, the
// straight cases, resampling, merged points and the UV wrap.
#include <cstring>
#include <random>

#include "meshops/bevel/offsets/offsets_fixture.h"

namespace brim {
namespace {

using test::BevelRun;

// Builds the ring of one bevelled vertex into its own buffer, and checks the length against
// BevelRings_capacity for that valence. A test that builds a Ring thereby tests the bound too.
struct Ring {
  std::vector<BevelRingEntry> entries;
  uint32_t count = 0;
  Ring(const BevelState& s, const BevelVertex* vx, uint32_t valence) {
    const uint64_t cap = BevelRings_capacity(s.segments, valence);
    // Twice the bound, so a ring that runs over by less than another cap still lands inside the
    // vector and shows up as a failed check below, not as a write past the end.
    entries.assign(2 * cap, BevelRingEntry{});
    count = BevelRings_build(&s, vx, entries.data());
    // EXPECT and not ASSERT: gtest's fatal assertions return from the function, which a
    // constructor does not allow.
    EXPECT_LE(count, cap);
  }
};

// Three bevelled edges meet at each corner. A cross-section of 2 segments has 3 points and shares
// its last with the next one's first, so the ring holds 3 * 2 = 6 entries.
TEST(BevelRings, CubeCornerAtTwoSegments) {
  test::Mesh mesh;
  test::Mesh_unit_cube(mesh.get());
  BevelRun run;
  ASSERT_TRUE(run.prepare(mesh.get(), test::All_edges(mesh.get()), test::Bevel_options(0.1f, 2)));
  run.stages();
  for (uint32_t i = 0; i < run.s.vertex_count; ++i) {
    Ring ring(run.s, &run.s.vertices[i], 3);
    ASSERT_EQ(ring.count, 6u);
    for (uint32_t k = 0; k < 6; ++k) {
      // Profile ids from 0 up to bevel_edge_count name edge cross-sections. Corner profiles are
      // numbered from bevel_edge_count on, and -1 marks a plain entry, so this range rules out
      // both.
      EXPECT_GE(ring.entries[k].profile, 0);
      EXPECT_LT(ring.entries[k].profile, int32_t(run.s.bevel_edge_count));
    }
    const BevelRingSummary sum = BevelRings_summary(&run.s.vertices[i], ring.entries.data(), &ring.count);
    EXPECT_EQ(sum.runs, 3u);
    EXPECT_EQ(sum.plain, 0u);
    EXPECT_EQ(sum.needs_fill, 1);
  }
}

void Mesh_l_prism(Geometry* g) {
  // The outline runs counter-clockwise and is laid down at z = 0 (points 0 to 5), then at z = 1
  // (points 6 to 11). Outline point 3, the inner corner (1, 1), is therefore point 9 on top,
  // joined to 8, 10 and 3.
  const float xy[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  std::vector<Vec3> pts;
  for (float z : {0.0f, 1.0f}) {
    for (auto& p : xy) pts.push_back(Vec3{p[0], p[1], z});
  }
  FaceList faces{{5, 4, 3, 2, 1, 0}, {6, 7, 8, 9, 10, 11}};
  for (uint32_t i = 0; i < 6; ++i) faces.push_back({i, (i + 1) % 6, 6 + (i + 1) % 6, 6 + i});
  test::Mesh_set(g, pts, faces);
}

TEST(BevelRings, TwoLegCornerProfileContributesTwiceTheSegmentsPlusOne) {
  const uint32_t n = 3;
  test::Mesh mesh;
  Mesh_l_prism(mesh.get());
  BevelOptions o = test::Bevel_options(0.1f, n);
  o.outer = 1;
  BevelRun run;
  ASSERT_TRUE(run.prepare(mesh.get(),
                          {test::Edge_of(mesh.get(), 9, 8), test::Edge_of(mesh.get(), 9, 10),
                           test::Edge_of(mesh.get(), 9, 3)},
                          o));
  run.stages();
  const BevelVertex* vx = run.vertex(9);
  ASSERT_NE(vx, nullptr);
  uint32_t p = kBevelNone;
  for (uint32_t j = 0; j < vx->face_count; ++j) {
    if (run.s.slot_profile_kind[vx->first_slot + j] == kBevelCornerLegs) p = vx->first_slot + j;
  }
  ASSERT_NE(p, kBevelNone);
  Ring ring(run.s, vx, 3);
  // Each slot owns two corner profile ids after the edge ids, one for each leg: bevel_edge_count +
  // 2p and the id after it.
  const int32_t id = int32_t(run.s.bevel_edge_count + 2 * p);
  uint32_t start = 0;
  while (start < ring.count && ring.entries[start].profile != id) ++start;
  // Fails also when the search found nothing, as start is then ring.count. Equality is allowed:
  // with n = 3 the legs fill start to start + 5, and end B at start + 6 may wrap round to entry 0.
  ASSERT_LT(start + 2 * n, ring.count + 1);
  for (uint32_t i = 0; i < n; ++i) {
    EXPECT_EQ(ring.entries[start + i].profile, id) << i;
    EXPECT_EQ(ring.entries[start + i].param, i) << i;
    EXPECT_EQ(ring.entries[start + n + i].profile, id + 1) << i;
    EXPECT_EQ(ring.entries[start + n + i].param, i) << i;
  }
  // The second leg starts at the control point, so the two legs share it: 2n + 1 points, not 2n +
  // 2. Ids are compared after Bevel_resolve because the slot tables may still name a point that
  // was merged away.
  EXPECT_EQ(ring.entries[start + n].point, Bevel_resolve(&run.s, run.s.slot_point_control[p]));
  // End B closes the profile (a following cross-section may retag it).
  EXPECT_EQ(ring.entries[(start + 2 * n) % ring.count].point, Bevel_resolve(&run.s, run.s.slot_point_b[p]));
}

// A run starts where an entry has a profile and the entry before it, going round the ring, has a
// different one. In "closed runs" the profiles are -1, 0, 0, 1, -1, 1, so runs start at entries 1,
// 3 and 5: three runs, two plain entries, first_run 1.
TEST(BevelRings, SummaryCountsRunsAndClosesAnOpenRing) {
  BevelVertex open{};
  // Point 3 is the vertex's own point, which only the "vertex plain" ring contains; that is what
  // sets vertex_seen there.
  open.point = 3;
  open.open = 1;
  struct Case {
    const char* name;
    std::vector<BevelRingEntry> ring;
    uint8_t open;
    uint32_t count, runs, plain, first_run;
    uint8_t vertex_seen, needs_fill;
  };
  const Case cases[] = {
      {"open, ends meet", {{5, 0, 0}, {6, 0, 1}, {5, -1, 0}}, 1, 2, 0, 0, 0, 0, 1},  // one profile: no change, no run
      {"open, ends apart", {{5, 0, 0}, {6, 0, 1}, {7, -1, 0}}, 1, 3, 1, 1, 0, 0, 0},
      {"open, vertex plain", {{5, 0, 0}, {3, -1, 0}, {7, 1, 0}}, 1, 3, 2, 1, 0, 1, 1},
      {"closed runs", {{5, -1, 0}, {6, 0, 0}, {7, 0, 1}, {8, 1, 0}, {9, -1, 0}, {10, 1, 0}}, 0, 6, 3, 2, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open.open = c.open;
    std::vector<BevelRingEntry> ring = c.ring;
    // The count goes in by address because the summary can shorten the ring: "open, ends meet"
    // enters with 3 entries and leaves with 2, its last entry repeating point 5.
    uint32_t n = uint32_t(ring.size());
    const BevelRingSummary s = BevelRings_summary(&open, ring.data(), &n);
    EXPECT_EQ(n, c.count);
    EXPECT_EQ(s.runs, c.runs);
    EXPECT_EQ(s.plain, c.plain);
    EXPECT_EQ(s.first_run, c.first_run);
    EXPECT_EQ(s.vertex_seen, c.vertex_seen);
    EXPECT_EQ(s.needs_fill, c.needs_fill);
  }
}

TEST(BevelRings, CompactRemovesSpikesAndTheClosingRepeat) {
  BevelState s{};
  // Every id used here is below 100 and so an input point, which lets the test do without
  // new-point tables in this zeroed state.
  s.mesh_point_count = 100;
  auto points = [&](std::vector<uint32_t> in) {
    std::vector<BevelRingEntry> ring;
    for (uint32_t p : in) ring.push_back(BevelRingEntry{p, -1, 0});
    const uint32_t n = BevelRings_compact(&s, ring.data(), uint32_t(ring.size()));
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(ring[i].point);
    return out;
  };
  // Going from 1 to 2 and straight back encloses nothing, so the spike's tip 2 goes together with
  // the repeated 1.
  EXPECT_EQ(points({1, 2, 1, 3}), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(points({1, 2, 3, 1}), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(points({1, 1, 2, 3}), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(points({4, 1, 2, 3, 1}), (std::vector<uint32_t>{1, 2, 3}));  // the spike 1, 4, 1 across the seam
}

TEST(BevelPoints, MergeChainsResolveToTheirLastMember) {
  BevelState s{};
  s.mesh_point_count = 10;
  // New ids follow the input points, so five points take 10 to 14. The tables written below exist
  // only if this succeeded, hence ASSERT.
  ASSERT_EQ(Bevel_new_points(&s, 5, 2), 10u);
  // Asking for no points returns the next free id without taking it, so the following call gets 15
  // as well.
  EXPECT_EQ(Bevel_new_points(&s, 0, 2), 15u);
  EXPECT_EQ(Bevel_new_point(&s, 4), 15u);
  // point_merge is indexed by id minus mesh_point_count but holds full ids, which is how a chain
  // can end at an input point such as 7.
  s.point_merge[0] = 11;
  s.point_merge[1] = 13;  // 10 -> 11 -> 13, a root
  s.point_merge[2] = 7;   // 12 -> input point 7
  s.point_merge[4] = 12;  // 14 -> 12 -> 7
  EXPECT_EQ(Bevel_resolve(&s, 10), 13u);
  EXPECT_EQ(Bevel_resolve(&s, 14), 7u);
  EXPECT_EQ(Bevel_resolve(&s, 15), 15u);
  EXPECT_EQ(Bevel_resolve(&s, 3), 3u);
  EXPECT_EQ(s.new_point_origin[5], 4u);
  EXPECT_GE(s.new_point_capacity, 1024u);
  BevelState_free(&s);
}

// With edge 4-5 bevelled, the other three spokes stand 90, 180 and 270 degrees round from it.
// Across the 4 segments they take steps 4, 2 and 0: the two side spokes get the ends of the
// cross-section and the opposite one its middle.
TEST(BevelRings, TerminalStepsFallWithTheAngle) {
  test::Mesh mesh;
  std::vector<Vec3> pts;
  for (uint32_t j = 0; j < 3; ++j) {
    for (uint32_t i = 0; i < 3; ++i) pts.push_back(Vec3{float(i), float(j), 0});
  }
  test::Mesh_set(mesh.get(), pts, {{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8, 7}});
  const int32_t e = test::Edge_of(mesh.get(), 4, 5);
  BevelRun run;
  ASSERT_TRUE(run.prepare(mesh.get(), {e}, test::Bevel_options(0.2f, 4)));
  run.stages();
  const BevelVertex* vx = run.vertex(4);
  ASSERT_NE(vx, nullptr);
  // The search needs no bound, since point 4 is an end of e and one of its slots must hold that
  // edge.
  uint32_t a = 0;
  while (run.s.slot_edge[vx->first_slot + a] != uint32_t(e)) ++a;
  uint32_t steps[4];
  BevelTerminal_steps(&run.s, vx, a, steps);
  EXPECT_EQ(steps[a], 0u);
  EXPECT_EQ(steps[(a + 1) % 4], 4u);
  EXPECT_EQ(steps[(a + 2) % 4], 2u);
  EXPECT_EQ(steps[(a + 3) % 4], 0u);
  const uint32_t record = run.s.edge_bevel[e];
  // Each bevelled edge has two rows of segments + 1 = 5 point ids, the row at point_a first. For
  // record 0 the row starts at 0 if point_a is 4, otherwise at 5.
  const uint32_t* row = run.s.edge_profile_points + (2 * record + (run.s.bevel_edges[record].point_a == 4 ? 0 : 1)) * 5;
  // The middle of the flat cross-section lies at the vertex itself, and
  // is the vertex once the points are welded.
  EXPECT_EQ(BevelTerminal_profile_point(&run.s, vx, a, 2), Bevel_resolve(&run.s, row[2]));
  EXPECT_EQ(Bevel_resolve(&run.s, row[2]), 4u);
}

// The real check is the one inside Ring. 128 segments and outer = 1, which gives reflex corners
// two legs, make for long rings.
TEST(BevelRings, RandomFansStayWithinTheRingBuffer) {
  std::mt19937 rng(131);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  uint32_t legs = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const uint32_t m = 3 + rng() % 9;
    std::vector<double> angles;
    for (uint32_t i = 0; i < m; ++i) angles.push_back(unit(rng) * 2 * kTestPi);
    // Sorted angles keep the rim in order round point 0, so the faces form one closed fan.
    std::sort(angles.begin(), angles.end());
    std::vector<Vec3> pts{{0, 0, 0}};
    for (uint32_t i = 0; i < m; ++i) {
      const double r = 0.5 + unit(rng);
      pts.push_back(Vec3{float(r * std::cos(angles[i])), float(r * std::sin(angles[i])), float(2 * unit(rng) - 1)});
    }
    FaceList faces;
    for (uint32_t i = 0; i < m; ++i) faces.push_back({0, 1 + i, 1 + (i + 1) % m});
    test::Mesh mesh;
    test::Mesh_set(mesh.get(), pts, faces);
    std::vector<int32_t> edges;
    for (uint32_t i = 0; i < m; ++i) {
      // Spoke 0 is always bevelled, so the edge list is never empty; each other spoke is taken
      // about two times in three.
      if (i == 0 || rng() % 3 != 0) edges.push_back(test::Edge_of(mesh.get(), 0, 1 + i));
    }
    BevelOptions o = test::Bevel_options(0.05f + 0.2f * float(unit(rng)), 128);
    o.outer = 1;
    o.boundary = 0;
    BevelRun run;
    ASSERT_TRUE(run.prepare(mesh.get(), edges, o));
    run.stages();
    if (const BevelVertex* vx = run.vertex(0)) {
      Ring ring(run.s, vx, std::max<uint32_t>(m, 3));
      EXPECT_GT(ring.count, 0u);
      for (uint32_t j = 0; j < vx->face_count; ++j) legs += run.s.slot_profile_kind[vx->first_slot + j] == kBevelCornerLegs;
    }
  }
  // Jittered L prisms: the inner top corner is reflex between bevelled edges.
  for (int trial = 0; trial < 40; ++trial) {
    test::Mesh mesh;
    Mesh_l_prism(mesh.get());
    for (uint64_t p = 0; p < mesh->positions.count; ++p) {
      // The jitter is at most 0.15 in x and y. Seen from above, each side of the notch at point 9
      // turns by at most atan(0.3 / 0.7), about 23 degrees, so the notch stays under 180 degrees
      // and the corner stays reflex.
      mesh->positions.x.data[p] += float(0.3 * (unit(rng) - 0.5));
      mesh->positions.y.data[p] += float(0.3 * (unit(rng) - 0.5));
      if (p >= 6) mesh->positions.z.data[p] += float(0.4 * (unit(rng) - 0.5));
    }
    std::vector<int32_t> edges = test::All_edges(mesh.get());
    edges.erase(std::remove_if(edges.begin(), edges.end(), [&](int32_t) { return rng() % 4 == 0; }), edges.end());
    // The three edges at the inner corner are put back whatever the draw removed. Those that
    // survived it are then listed twice, and prepare has to accept the duplicates.
    for (uint32_t q : {8u, 10u, 3u}) edges.push_back(test::Edge_of(mesh.get(), 9, q));
    BevelOptions o = test::Bevel_options(0.02f + 0.1f * float(unit(rng)), 128);
    o.outer = 1;
    BevelRun run;
    ASSERT_TRUE(run.prepare(mesh.get(), edges, o));
    run.stages();
    for (uint32_t i = 0; i < run.s.vertex_count; ++i) {
      const BevelVertex* vx = &run.s.vertices[i];
      // Every point of the prism has exactly three edges, two along its outline and one vertical.
      Ring ring(run.s, vx, 3);
      EXPECT_GT(ring.count, 0u);
      for (uint32_t j = 0; j < vx->face_count; ++j) legs += run.s.slot_profile_kind[vx->first_slot + j] == kBevelCornerLegs;
    }
  }
  EXPECT_GT(legs, 0u);  // the fans did reach two-leg corner profiles
}

// ---------------------------------------------------------------- edge profiles

TEST(BevelEdgeProfiles, QuarterCircleAtProfileHalf) {
  test::Mesh mesh;
  test::Mesh_unit_cube(mesh.get());
  BevelRun run;
  ASSERT_TRUE(run.prepare(mesh.get(), {0}, test::Bevel_options(0.1f, 9)));
  // Exponent 2 makes the profile x^2 + y^2 = 1, a circle; the distances below hold for no other
  // exponent.
  ASSERT_EQ(run.s.profile_exponent, 2.0f);
  const Vec3d k{0.3, -1.2, 2.0};
  const Vec3d u = Vec3d_normalize(Vec3d{1, 2, 2}), w = Vec3d_normalize(Vec3d{2, -2, 1});  // u . w = 0
  const double r = 0.7;
  const Vec3d a = Vec3d_add(k, Vec3d_scale(u, r)), b = Vec3d_add(k, Vec3d_scale(w, r));
  Vec3d out[kBevelMaxSegments + 1];
  BevelProfile_place(&run.s, a, k, b, 0, out);
  // a and b lie r from k in perpendicular directions, so a + b - k is the fourth corner of a
  // square, at distance r from both. The arc's middle is then r(sqrt 2 - 1) = 0.29 from k, the
  // chord's r / sqrt 2 = 0.49.
  const Vec3d centre = Vec3d_sub(Vec3d_add(a, b), k);
  for (uint32_t i = 0; i <= 9; ++i) {
    EXPECT_NEAR(Vec3d_length(Vec3d_sub(out[i], centre)) / r, 1.0, 1e-12) << i;
  }
  // The ends must be a and b bit for bit, not merely close, so they are compared as bytes.
  EXPECT_EQ(std::memcmp(&out[0], &a, sizeof a), 0);
  EXPECT_EQ(std::memcmp(&out[9], &b, sizeof b), 0);
  // The arc bulges towards the corner: its midpoint is nearer K than the chord's.
  EXPECT_LT(Vec3d_length(Vec3d_sub(out[4], k)), Vec3d_length(Vec3d_sub(Vec3d_scale(Vec3d_add(a, b), 0.5), k)));
}

TEST(BevelEdgeProfiles, StraightCrossSections) {
  struct Case {
    const char* name;
    uint32_t segments;
    float profile;
    int32_t flat;
    bool degenerate;
  };
  const Case cases[] = {
      {"one segment", 1, 0.5f, 0, false},
      {"exponent 1", 6, 0.25f, 0, false},
      {"flat edge", 6, 0.5f, 1, false},
      {"degenerate corner", 6, 0.5f, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Mesh mesh;
    test::Mesh_unit_cube(mesh.get());
    BevelOptions o = test::Bevel_options(0.1f, c.segments);
    o.profile = c.profile;
    BevelRun run;
    ASSERT_TRUE(run.prepare(mesh.get(), {0}, o));
    const Vec3d a{1, 0, 0}, b{0, 1, 0.5};
    // The degenerate k is the midpoint of a and b, so the three points span no plane to curve in.
    // In the other cases k is a proper corner, and the straight line comes from the setting alone.
    const Vec3d k = c.degenerate ? Vec3d{0.5, 0.5, 0.25} : Vec3d{0, 0, 0};
    Vec3d out[kBevelMaxSegments + 1];
    BevelProfile_place(&run.s, a, k, b, c.flat, out);
    for (uint32_t i = 0; i <= c.segments; ++i) {
      const Vec3d want = Vec3d_add(a, Vec3d_scale(Vec3d_sub(b, a), double(i) / c.segments));
      EXPECT_NEAR(Vec3d_length(Vec3d_sub(out[i], want)), 0.0, 1e-15) << i;
    }
    EXPECT_EQ(std::memcmp(&out[0], &a, sizeof a), 0);
    EXPECT_EQ(std::memcmp(&out[c.segments], &b, sizeof b), 0);
  }
}

TEST(BevelEdgeProfiles, NonUniformParametersResampleTheLine) {
  std::vector<float> tx{0.0f, 0.5f, 1.0f}, ty{0.0f, 0.2f, 1.0f};
  // The table only points into tx and ty, which therefore have to outlive the run.
  Vector2Array table{3, FloatArray{tx.data(), 3, 3}, FloatArray{ty.data(), 3, 3}};
  test::Mesh mesh;
  test::Mesh_unit_cube(mesh.get());
  BevelRun run;
  ASSERT_TRUE(run.prepare(mesh.get(), {0}, test::Bevel_options(0.1f, 4), kBevelModeUncarved, &table));
  ASSERT_EQ(run.s.profile_nonuniform, 1);
  const Vec3d a{1, 0, 0}, b{0, 1, 0}, k{0, 0, 0};
  Vec3d out[kBevelMaxSegments + 1];
  // Passing flat = 1 keeps the points on the chord, so only their spacing can differ. The table
  // maps 0.25 to 0.1 and 0.75 to 0.6.
  BevelProfile_place(&run.s, a, k, b, 1, out);
  const double t[5] = {0, 0.2 * 0.5, 0.2, 0.2 + 0.8 * 0.5, 1};  // the table at 0, 1/4, ..., 1
  for (uint32_t i = 0; i <= 4; ++i) {
    const Vec3d want = Vec3d_add(a, Vec3d_scale(Vec3d_sub(b, a), t[i]));
    EXPECT_NEAR(Vec3d_length(Vec3d_sub(out[i], want)), 0.0, 1e-7) << i;
  }
}

// Two quads side by side; the middle edge (points 1 and 4) is bevelled.
void Mesh_two_quads(Geometry* g) {
  test::Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}}, {{0, 1, 4, 3}, {1, 2, 5, 4}});
}

TEST(BevelEdgeProfiles, MergedInnerPointKeepsItsRootsPosition) {
  test::Mesh mesh;
  Mesh_two_quads(mesh.get());
  BevelRun run;
  ASSERT_TRUE(run.prepare(mesh.get(), {test::Edge_of(mesh.get(), 1, 4)}, test::Bevel_options(0.2f, 4)));
  run.stages();
  ASSERT_EQ(run.s.bevel_edge_count, 1u);
  const uint32_t* row = run.s.edge_profile_points;
  const uint32_t merged = row[1] - run.s.mesh_point_count, root = row[2] - run.s.mesh_point_count;
  const Vec3 root_before = run.s.new_points[root];
  // Point 1 of the row is merged into point 2 by hand and given a position no cross-section
  // reaches. Rebuilding the row must neither write to the merged point nor, by following the
  // merge, move its root to point 1's place.
  run.s.point_merge[merged] = row[2];
  run.s.new_points[merged] = Vec3{9, 9, 9};
  BevelEdgeProfile_points(&run.s, 0, 0);
  EXPECT_EQ(run.s.new_points[merged].x, 9.0f);
  EXPECT_EQ(std::memcmp(&run.s.new_points[root], &root_before, sizeof(Vec3)), 0);
}

// The last value moves by the whole number that brings it within half a unit of the first, in one
// step: from 0.3 to 7.9 the gap is 7.6, so 8 comes off and leaves -0.1.
TEST(BevelEdgeProfiles, UnwrapShiftsOnceByWholeUnits) {
  struct Case {
    float first, last, want;
  };
  const Case cases[] = {
      {0.95f, 0.05f, 1.05f}, {0.05f, 0.95f, -0.05f}, {0.2f, 0.6f, 0.6f},
      {0.3f, 7.9f, -0.1f},    {0.3f, -6.6f, 0.4f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(BevelChannel_unwrap(c.first, c.last), c.want, 1e-6) << c.first << " " << c.last;
  }
  // Floats near 1e9 are 64 apart, so no fraction is left to compare; only the half-unit bound can
  // be checked.
  const float big = BevelChannel_unwrap(0.05f, 1e9f);
  EXPECT_LE(std::fabs(big - 0.05f), 0.5f);
  // Infinities must come back as they are; subtracting a rounded infinite gap would turn them into
  // NaN.
  EXPECT_EQ(BevelChannel_unwrap(0.05f, INFINITY), INFINITY);
  EXPECT_EQ(BevelChannel_unwrap(0.05f, -INFINITY), -INFINITY);
  EXPECT_TRUE(std::isnan(BevelChannel_unwrap(0.05f, NAN)));
}

TEST(BevelEdgeProfiles, UvSeamInterpolatesThroughOne) {
  test::Mesh mesh;
  Mesh_two_quads(mesh.get());
  const uint64_t corners = mesh->corner_points.count;
  ASSERT_TRUE(VectorArray_resize_fill(&mesh->uvs, corners, Vec3{0, 0.5f, 0}));
  // Corners 0 to 3 belong to the first quad and 4 to 7 to the second, so u jumps from 0.95 to 0.05
  // across the bevelled edge.
  for (uint64_t c = 0; c < corners; ++c) VectorArray_set(&mesh->uvs, c, Vec3{c < 4 ? 0.95f : 0.05f, 0.5f, 0});
  mesh->has_uvs = 1;
  BevelRun run;
  ASSERT_TRUE(run.prepare(mesh.get(), {test::Edge_of(mesh.get(), 1, 4)}, test::Bevel_options(0.2f, 4)));
  run.stages();
  ASSERT_EQ(run.s.channel_count, 1);
  // The expected values run from face_a to the other face: 0.95 up to the unwrapped 1.05 in 4
  // steps of 0.025. Starting from the second quad they would run from 0.05 down to -0.05.
  ASSERT_EQ(run.s.bevel_edges[0].face_a, 0u);
  const float* uv = run.s.channel_values[kBevelChannelEdgeProfile][0];
  for (uint32_t end = 0; end < 2; ++end) {
    for (uint32_t j = 0; j <= 4; ++j) {
      // Values are stored as three floats each, in one row of 5 for each end of the edge.
      EXPECT_NEAR(uv[3 * (end * 5 + j)], 0.95 + 0.025 * j, 1e-6) << end << " " << j;
      EXPECT_NEAR(uv[3 * (end * 5 + j) + 1], 0.5, 1e-6);
    }
  }
}

}  // namespace
}  // namespace brim
