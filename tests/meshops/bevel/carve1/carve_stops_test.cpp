// Stop points (shared points per edge parameter, the tie rule at equal
// parameters) and the edge split table (runs, requests, clashes, lookups
// against a plain map).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "carve_fixture.h"
#include "meshops/bevel/carve1/carve1_stops.h"
#include "meshops/bevel/carve1/carve1_walks.h"

namespace brim {
namespace {

using test::CarveMesh;

// One stop to plant in the state. `t` gives a position only for kCarveOnEdge, running from 0 at
// the edge's first point to 1 at its second; `point` is kBevelNone for a stop that has no point
// yet.
struct StopWanted {
  int32_t kind;  // kCarve*
  uint32_t index;
  double t;
  uint32_t point;
};

// Replaces the state's stops with the wanted ones, in order, so that stop k is wanted[k]. The old
// array is freed here, so a test can call this again on the same mesh. Segments are left alone.
void set_stops(CarveMesh& m, const std::vector<StopWanted>& wanted) {
  CarveState* c = m.c;
  Heap_free(c->stops);
  // The spare element keeps the allocation non-empty for an empty list. The zero fill matters too:
  // a kCarveInFace stop gets no position below and stays at the origin.
  c->stops = static_cast<CarveStop*>(Heap_calloc(wanted.size() + 1, sizeof(CarveStop)));
  c->stop_capacity = static_cast<uint32_t>(wanted.size() + 1);
  c->stop_count = static_cast<uint32_t>(wanted.size());
  for (size_t i = 0; i < wanted.size(); ++i) {
    CarveStop& st = c->stops[i];
    st.location.kind = wanted[i].kind;
    st.location.index = wanted[i].index;
    st.location.t = wanted[i].t;
    st.via_face = st.via_edge = -1;
    st.point = wanted[i].point;
    if (wanted[i].kind == kCarveOnEdge) {
      uint32_t a = 0, b = 0;
      EdgeTopology_edge_points(m.s.topology, wanted[i].index, &a, &b);
      // a + t (b - a), with a and b in the order the topology gives them. Swapping them would put
      // t = 0.3 where 0.7 belongs.
      st.location.position = Vec3d_add(m.at(a), Vec3d_scale(Vec3d_sub(m.at(b), m.at(a)), wanted[i].t));
    } else if (wanted[i].kind == kCarveAtPoint) {
      st.location.position = m.at(wanted[i].index);
    }
  }
}

// `n` is the point count before any point is created. Created points are numbered from n upwards,
// so point p is found in new_points and point_merge at p - n.
class CarveStopPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    test::Mesh_grid(m.mesh.get(), 3, 3, false);
    ASSERT_TRUE(m.prepare({}, 0.1f, 1e-6));
    n = m.s.mesh_point_count;
  }
  uint32_t point(uint32_t stop) const { return m.c->stops[stop].point; }
  CarveMesh m;
  uint32_t n = 0;
};

TEST_F(CarveStopPoints, StopsWithinOneBillionthOfAnEdgeShareAPoint) {
  const uint32_t e = 3;
  // Gaps on both sides of the 1e-9 limit: 5e-10 joins stops 0 and 1, 2e-9 keeps stops 2 and 3
  // apart. The last stop has the same parameter as the first but lies on another edge, so it must
  // not join that group.
  set_stops(m, {{kCarveOnEdge, e, 0.3, kBevelNone}, {kCarveOnEdge, e, 0.3 + 5e-10, kBevelNone},
                {kCarveOnEdge, e, 0.6, kBevelNone}, {kCarveOnEdge, e, 0.6 + 2e-9, kBevelNone},
                {kCarveAtPoint, 5, 0.0, kBevelNone}, {kCarveOnEdge, e + 1, 0.3, kBevelNone}});
  ASSERT_EQ(Carve_assign_stop_points(&m.s, m.c), 1);
  EXPECT_EQ(point(0), point(1));
  EXPECT_NE(point(2), point(3));
  EXPECT_EQ(point(4), 5u);
  EXPECT_NE(point(5), point(0));
  // One each for the pair 0 and 1, for stop 2, for stop 3 and for stop 5. Stop 4 lies at mesh
  // point 5 and takes that point.
  EXPECT_EQ(m.s.new_point_count, 4u);
  for (uint32_t k : {0u, 2u, 3u, 5u}) {
    ASSERT_GE(point(k), n);
    // The new point sits at its stop, and its location is stored.
    const Vec3 p = m.s.new_points[point(k) - n];
    const Vec3d want = m.c->stops[k].location.position;
    // new_points holds floats while the stop's position is in doubles, hence the loose tolerance.
    EXPECT_NEAR(p.x, want.x, 1e-6);
    EXPECT_NEAR(p.y, want.y, 1e-6);
    const CarveLocation l = Carve_point_location(&m.s, m.c, point(k));
    EXPECT_EQ(l.kind, kCarveOnEdge);
    // Compared exactly: the group of stops 0 and 1 has to keep 0.3, the parameter of stop 0, and
    // not 0.3 + 5e-10.
    EXPECT_EQ(l.t, m.c->stops[k].location.t);
  }
}

TEST_F(CarveStopPoints, AGroupTakesAWalkPointAndCreatesNothing) {
  // The stop that carries point 7 is in the middle, so the point has to reach both an earlier and
  // a later stop.
  set_stops(m, {{kCarveOnEdge, 2, 0.5, kBevelNone}, {kCarveOnEdge, 2, 0.5, 7}, {kCarveOnEdge, 2, 0.5, kBevelNone}});
  ASSERT_EQ(Carve_assign_stop_points(&m.s, m.c), 1);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(point(k), 7u);
  EXPECT_EQ(m.s.new_point_count, 0u);
}

// Many stops at one parameter, two of them carrying different points: the
// later stop's point wins whatever order the sort meets them in, so the
// choice cannot depend on how a C library breaks ties.
TEST_F(CarveStopPoints, EqualParametersPickTheLastStopsPointInBothOrders) {
  for (bool reversed : {false, true}) {
    std::vector<StopWanted> wanted;
    for (uint32_t k = 0; k < 60; ++k) {
      // Twenty stops go to edge 1 and forty to edge 4, interleaved, so neighbours in the list are
      // often not in the same group.
      const uint32_t edge = (k % 3 == 0) ? 1 : 4;
      wanted.push_back({kCarveOnEdge, edge, 0.25, kBevelNone});
    }
    // Stop 51 wins in both rounds, with point 11 in the first and point 2 in the second. A rule
    // that picked the larger or smaller point number would fail one of them.
    wanted[reversed ? 51 : 9].point = 2;
    wanted[reversed ? 9 : 51].point = 11;
    set_stops(m, wanted);
    // Both rounds share one mesh, and the points made in the first stay, so the count is checked
    // as a difference.
    const uint32_t made = m.s.new_point_count;
    ASSERT_EQ(Carve_assign_stop_points(&m.s, m.c), 1);
    // Edge 1 holds stops 0, 3, ..., 57 (9 and 51 among them).
    for (uint32_t k = 0; k < 60; k += 3) EXPECT_EQ(point(k), reversed ? 2u : 11u) << k;
    EXPECT_EQ(m.s.new_point_count, made + 1);  // edge 4's group
  }
}

TEST_F(CarveStopPoints, AFaceStopWithoutAPointFails) {
  set_stops(m, {{kCarveAtPoint, 1, 0.0, kBevelNone}, {kCarveInFace, 0, 0.0, kBevelNone}});
  EXPECT_EQ(Carve_assign_stop_points(&m.s, m.c), 0);
  EXPECT_STREQ(m.c->message, "boundary stop without a vertex");
}

TEST_F(CarveStopPoints, PointsAreResolvedThroughMerges) {
  const uint32_t p = Bevel_new_point(&m.s, 0);
  ASSERT_NE(p, kBevelNone);
  // Merges point p into mesh point 6; the stop still names p and must come out as 6.
  m.s.point_merge[p - n] = 6;
  set_stops(m, {{kCarveInFace, 0, 0.0, p}});
  ASSERT_EQ(Carve_assign_stop_points(&m.s, m.c), 1);
  EXPECT_EQ(point(0), 6u);
}

// ---------------------------------------------------------------- split table

struct RunSpec {
  std::vector<uint32_t> points;  // stop points, first to last
};

// Builds the segments, rails first and then runs, with each segment owning a contiguous range of
// one shared stop list. Rails come in pairs that share r / 2 and differ in r % 2; runs have
// kBevelNone in that place.
void set_runs(CarveMesh& m, const std::vector<RunSpec>& runs, uint32_t rails = 0) {
  CarveState* c = m.c;
  std::vector<StopWanted> stops;
  Heap_free(c->segments);
  c->segment_count = static_cast<uint32_t>(runs.size() + rails);
  c->segments = static_cast<CarveSegment*>(Heap_calloc(c->segment_count + 1, sizeof(CarveSegment)));
  c->segment_capacity = c->segment_count + 1;
  uint32_t k = 0;
  for (uint32_t r = 0; r < rails; ++r, ++k) {
    c->segments[k] = CarveSegment{0, 1, {0, 0, 1}, static_cast<uint32_t>(stops.size()), 3, r / 2, uint8_t(r % 2)};
    // Three stops, so a rail has an interior stop and cannot be passed over merely for being too
    // short.
    for (uint32_t q : {1u, 40u, 41u}) stops.push_back({kCarveInFace, 0, 0.0, q});
  }
  for (const RunSpec& run : runs) {
    // The range starts at the list's current size, so the segment must be written before its stops
    // are pushed. After two rails the first run starts at stop 6.
    c->segments[k++] = CarveSegment{run.points.front(), run.points.back(), {0, 0, 1},
                                    static_cast<uint32_t>(stops.size()), static_cast<uint32_t>(run.points.size()),
                                    kBevelNone, 0};
    for (uint32_t q : run.points) stops.push_back({kCarveInFace, 0, 0.0, q});
  }
  set_stops(m, stops);
}

// Appends one request to the flat word buffer: a, b, kind, point count, then the points. For
// example 9, 4, 1 with points 60 and 61 becomes the six words 9 4 1 2 60 61.
void add_request(CarveState* c, uint32_t a, uint32_t b, uint32_t kind, const std::vector<uint32_t>& points) {
  // The old words are copied out first because their buffer is freed below.
  std::vector<uint32_t> words(c->insert_requests, c->insert_requests + c->insert_request_words);
  words.insert(words.end(), {a, b, kind, static_cast<uint32_t>(points.size())});
  words.insert(words.end(), points.begin(), points.end());
  Heap_free(c->insert_requests);
  c->insert_requests = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * words.size()));
  std::copy(words.begin(), words.end(), c->insert_requests);
  c->insert_request_words = c->insert_request_capacity = static_cast<uint32_t>(words.size());
  ++c->insert_request_count;
}

// Reads an entry's points from the array shared by the entries, using its offset and count. An
// empty result stands for a key that was not found.
std::vector<uint32_t> entry(const CarveState* c, uint32_t a, uint32_t b) {
  const uint32_t slot = CarveSplit_find(c, a, b);
  if (slot == kBevelNone) return {};
  return std::vector<uint32_t>(c->split_points + c->split_first[slot],
                               c->split_points + c->split_first[slot] + c->split_counts[slot]);
}

// The grid only supplies a prepared state. Its stops lie in a face and carry their points already,
// so numbers far beyond the grid's 9 points can serve as plain keys.
class CarveSplits : public ::testing::Test {
 protected:
  void SetUp() override {
    test::Mesh_grid(m.mesh.get(), 2, 2, false);
    ASSERT_TRUE(m.prepare({}, 0.1f, 1e-6));
  }
  CarveMesh m;
};

TEST_F(CarveSplits, NoRunsAndNoRequestsMakeNoTable) {
  set_runs(m, {{{3, 4}}}, 2);  // rails and a two-stop run only
  ASSERT_EQ(Carve_build_splits(&m.s, m.c), 1);
  EXPECT_EQ(m.c->split_size, 0u);
  EXPECT_EQ(m.c->split_keys, nullptr);
  // A lookup has to answer kBevelNone even when there is no table to probe.
  for (uint32_t a = 0; a < 50; ++a) EXPECT_EQ(CarveSplit_find(m.c, a, a + 1), kBevelNone);
}

TEST_F(CarveSplits, RunsGiveTheirInteriorPointsFromTheSmallerEnd) {
  set_runs(m, {{{10, 20, 21, 5}},   // reversed: 5 < 10
               {{3, 30, 31, 32, 8}},
               {{5, 90, 10}},       // same edge as the first: the first run wins
               {{7, 50, 7}}},       // a closed run is skipped
           2);
  ASSERT_EQ(Carve_build_splits(&m.s, m.c), 1);
  EXPECT_EQ(entry(m.c, 5, 10), (std::vector<uint32_t>{21, 20}));
  EXPECT_EQ(entry(m.c, 10, 5), (std::vector<uint32_t>{21, 20}));
  EXPECT_EQ(entry(m.c, 8, 3), (std::vector<uint32_t>{30, 31, 32}));
  EXPECT_EQ(CarveSplit_find(m.c, 7, 7), kBevelNone);
  EXPECT_EQ(CarveSplit_find(m.c, 1, 40), kBevelNone);  // rails leave no entry
  EXPECT_EQ(m.c->split_max, 3u);
  EXPECT_EQ(m.c->split_snap_count, 0u);
  // Only two entries are stored, yet the table must have at least 16 slots.
  EXPECT_GE(m.c->split_size, 16u);
}

TEST_F(CarveSplits, RequestsAfterRunsWithTheirSnapFlag) {
  set_runs(m, {{{10, 20, 5}}});
  add_request(m.c, 9, 4, 1, {60, 61});  // reversed: 4 < 9
  add_request(m.c, 2, 3, 0, {62});
  add_request(m.c, 6, 6, 1, {63});      // a = b: skipped
  add_request(m.c, 11, 12, 1, {});      // no points: skipped
  ASSERT_EQ(Carve_build_splits(&m.s, m.c), 1);
  EXPECT_EQ(entry(m.c, 4, 9), (std::vector<uint32_t>{61, 60}));
  EXPECT_EQ(m.c->split_snap[CarveSplit_find(m.c, 4, 9)], 1);
  EXPECT_EQ(entry(m.c, 2, 3), (std::vector<uint32_t>{62}));
  EXPECT_EQ(m.c->split_snap[CarveSplit_find(m.c, 3, 2)], 0);
  // Three requests have kind 1, but those on 6-6 and 11-12 are skipped and must not be counted.
  EXPECT_EQ(m.c->split_snap_count, 1u);
  EXPECT_EQ(CarveSplit_find(m.c, 6, 6), kBevelNone);
  EXPECT_EQ(CarveSplit_find(m.c, 11, 12), kBevelNone);
}

TEST_F(CarveSplits, ManyEntriesAllFoundAgainstAMap) {
  std::vector<RunSpec> runs;
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> want;
  uint32_t next = 100000;
  for (uint32_t k = 0; k < 300; ++k) {
    // a stays below 1000 and b is 1 to 17 above it, so each run already starts at its smaller end
    // and its inner points are expected unreversed.
    const uint32_t a = (k * 7919u) % 1000, b = a + 1 + (k * 31u) % 17;
    std::vector<uint32_t> pts{a};
    std::vector<uint32_t> inner;
    // One to four inner points, numbered without repeats, so an entry that returned another run's
    // points would show.
    for (uint32_t j = 0; j <= k % 4; ++j) pts.push_back(next), inner.push_back(next++);
    pts.push_back(b);
    runs.push_back({pts});
    want.emplace(std::make_pair(a, b), inner);  // emplace keeps the first
  }
  set_runs(m, runs);
  ASSERT_EQ(Carve_build_splits(&m.s, m.c), 1);
  for (const auto& [key, inner] : want) EXPECT_EQ(entry(m.c, key.second, key.first), inner);
  // No stored key has a smaller end of 1000 or more, so these are misses in a well-filled table,
  // and the search must still end.
  for (uint32_t a = 1000; a < 1100; ++a) EXPECT_EQ(CarveSplit_find(m.c, a, a + 1), kBevelNone);
}

TEST_F(CarveSplits, AllocationFailureLeavesTheMessage) {
  set_runs(m, {{{10, 20, 5}}});
  m.c->message = "earlier";
  int32_t ok;
  {
    // The scope holds the build alone, since set_runs allocates as well.
    test::HeapFailScope refuse(1);
    ok = Carve_build_splits(&m.s, m.c);
  }
  EXPECT_EQ(ok, 0);
  EXPECT_STREQ(m.c->message, "earlier");
}

// Runs as its own entry with BRIM_BEVEL_BORDER_DEBUG set.
TEST(CarveSplitsDebug, ARequestOnARunsEdgeIsPrintedAsAClash) {
  if (!std::getenv("BRIM_BEVEL_BORDER_DEBUG")) GTEST_SKIP() << "needs BRIM_BEVEL_BORDER_DEBUG";
  CarveMesh m;
  test::Mesh_grid(m.mesh.get(), 2, 2, false);
  ASSERT_TRUE(m.prepare({}, 0.1f, 1e-6));
  set_runs(m, {{{10, 20, 21, 5}}});
  // The run is entered first and keeps the edge. This request has three points to the run's two,
  // so the 3 in the printed line is the request's count.
  add_request(m.c, 5, 10, 1, {70, 71, 72});
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(Carve_build_splits(&m.s, m.c), 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "snap insertion clash on 5-10 (kept 1, 3 points)\n");
  EXPECT_EQ(entry(m.c, 5, 10), (std::vector<uint32_t>{21, 20}));
  // The dropped request had kind 1, but it must leave no trace in the snap count.
  EXPECT_EQ(m.c->split_snap_count, 0u);
}

}  // namespace
}  // namespace brim
