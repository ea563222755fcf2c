// Carrier decimation: options and locks handed to the simplifier, doubled
// triangles (also with colliding keys), the patch path and its worker-count
// independence, feature chains and corners kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "quad/quad_carrier/quad_carrier.h"
#include "quad/quad_simplify/quad_simplify.h"
#include "runtime/parallel/parallel.h"
#include "support/shapes.h"

namespace brim {
namespace {

// Fills the flat arrays: three floats per vertex, one flag per corner and one per vertex, all
// flags zero. Twins come last because they are worked out from the finished corners; a caller that
// edits corners afterwards would have to build them again.
QuadCarrier Carrier(const std::vector<Vec3>& pts, const std::vector<uint32_t>& corners) {
  QuadCarrier c;
  for (const Vec3& p : pts) c.positions.insert(c.positions.end(), {p.x, p.y, p.z});
  c.corners = corners;
  c.corner_flags.assign(corners.size(), 0);
  c.vertex_flags.assign(pts.size(), 0);
  QuadCarrier_build_twins(c.corners, static_cast<uint32_t>(pts.size()), &c.twins);
  return c;
}

// What the simplifier was asked, call by call.
struct Call {
  uint32_t options;
  // Number of nonzero lock bytes over all vertices, and 0 as well when no lock array was passed.
  size_t locked;
  // Both count indices, not triangles: a request for 18 triangles is recorded as a target of 54.
  size_t index_count, target;
};
// Patches may call Recording from several pool tasks at once, so each push into g_calls is
// guarded. The tests read the list without the lock, after QuadBuilder_decimate has returned.
std::mutex g_mutex;
std::vector<Call> g_calls;
bool g_keep = false;  // hand the input back unchanged

// Notes the request, then either passes the input through or runs QuadSimplify_run with the same
// arguments, so recording does not change the result unless g_keep is set. Returns the number of
// indices written, as the hook's callers expect.
size_t Recording(uint32_t* destination, const uint32_t* indices, size_t index_count, const float* positions,
                 size_t vertex_count, size_t stride, const uint8_t* locks, size_t target, float error, uint32_t options) {
  {
    // The lock covers the recording alone, so patches running side by side still simplify in
    // parallel.
    std::lock_guard<std::mutex> hold(g_mutex);
    g_calls.push_back({options, locks ? static_cast<size_t>(std::count_if(locks, locks + vertex_count, [](uint8_t b) { return b != 0; })) : 0,
                       index_count, target});
  }
  if (g_keep) {
    // memmove stays correct even when the caller passes overlapping buffers for destination and
    // indices.
    std::memmove(destination, indices, index_count * sizeof(uint32_t));
    return index_count;
  }
  return QuadSimplify_run(destination, indices, index_count, positions, vertex_count, stride, locks, target, error,
                          options, nullptr);
}

// Ties the recording hook to a block, so it is removed even when a failed ASSERT leaves the test
// early. g_calls keeps its entries after the scope ends and is emptied by the next scope, which is
// why loops create a new one for each run.
struct RecordScope {
  RecordScope(bool keep) {
    g_calls.clear();
    g_keep = keep;
    QuadField_set_patch_simplifier(&Recording);
  }
  ~RecordScope() {
    QuadField_set_patch_simplifier(nullptr);
    g_keep = false;
  }
};

// Checks array sizes, index range and twin links. A failed ASSERT returns from this helper only;
// the calling test goes on with its next statement.
void ExpectValidCarrier(const QuadCarrier& c) {
  const uint32_t nv = static_cast<uint32_t>(c.positions.size() / 3);
  ASSERT_EQ(c.vertex_flags.size(), nv);
  ASSERT_EQ(c.corner_flags.size(), c.corners.size());
  ASSERT_EQ(c.twins.size(), c.corners.size());
  std::vector<uint8_t> used(nv, 0);
  for (uint32_t v : c.corners) {
    ASSERT_LT(v, nv);
    used[v] = 1;
  }
  // Half-edge k runs from corner k to the next corner of its triangle, and a negative twin marks
  // an open edge. Otherwise the link must be mutual, and the twin must start where k ends, so the
  // two halves run opposite ways.
  for (uint32_t k = 0; k < c.corners.size(); ++k) {
    const int32_t t = c.twins[k];
    if (t < 0) continue;
    ASSERT_EQ(c.twins[static_cast<uint32_t>(t)], static_cast<int32_t>(k));
    ASSERT_EQ(c.corners[static_cast<uint32_t>(t)], c.corners[QuadCarrier_next_corner(k)]);
  }
}

// The share of open edges decides whether the border is locked, and QB_NOREG takes away the
// regularize option independently of that. A 6 x 6 grid has 24 open edges out of 120 (20 %), a 100
// x 100 grid 400 out of 30,200 (about 1.3 %).
TEST(QuadCarrierDecimate, OptionsFollowOpenEdgesAndQB_NOREG) {
  struct Case {
    const char* what;
    uint32_t cells;
    bool noreg;
    uint32_t options;
  } cases[] = {
      {"many open edges", 6, false, kQuadSimplifyRegularize},
      {"many open edges, QB_NOREG", 6, true, 0},
      {"few open edges", 100, false, kQuadSimplifyRegularize | kQuadSimplifyLockBorder},
      {"few open edges, QB_NOREG", 100, true, kQuadSimplifyLockBorder},
  };
  for (const Case& k : cases) {
    const test::TriMesh g = test::TriMesh_grid(k.cells, k.cells, 1.0f);
    QuadCarrier c = Carrier(g.points, g.corners);
    RecordScope record(false);
    // Cases with and without the variable alternate within one process, so they only pass if
    // QuadBuilder_decimate looks at the environment on every call. Unsetting it straight after the
    // call, before the first ASSERT, keeps it from leaking into later cases or tests.
    if (k.noreg) setenv("QB_NOREG", "", 1);
    QuadBuilder_decimate(&c, g.triangles() / 4);
    unsetenv("QB_NOREG");
    ASSERT_EQ(g_calls.size(), 1u) << k.what;
    EXPECT_EQ(g_calls[0].options, k.options) << k.what;
    // The simplifier takes its target in indices: the 6 x 6 grid has 72 triangles, a quarter is
    // 18, and the recorded target is 54.
    EXPECT_EQ(g_calls[0].target, 3u * (g.triangles() / 4)) << k.what;
  }
}

// R is the number of flagged vertices and T the target. With R = 10, a target of 40 equals 4R and
// keeps all ten locks, while 39 is below it and passes none, so the comparison is strict.
TEST(QuadCarrierDecimate, CornerLocksUnlessFourRExceedsT) {
  const test::TriMesh g = test::TriMesh_grid(40, 40, 1.0f);
  for (uint64_t target : {40ull, 39ull}) {
    QuadCarrier c = Carrier(g.points, g.corners);
    // The ids 5, 42, ... 338 are distinct and well inside the grid's 1,681 vertices, so exactly
    // ten vertices carry the flag.
    for (uint32_t v = 0; v < 10; ++v) c.vertex_flags[v * 37 + 5] = 2;
    RecordScope record(false);
    QuadBuilder_decimate(&c, target);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].locked, target >= 40 ? 10u : 0u) << target;
  }
}

// Triangles of the result as sorted position triples (ids are renumbered).
std::multiset<std::vector<float>> Triangles(const QuadCarrier& c) {
  // A multiset keeps repeated triangles apart from single ones. Sorting the three positions drops
  // start corner and winding, so a flipped copy compares equal to its original.
  std::multiset<std::vector<float>> out;
  for (uint32_t t = 0; t < QuadCarrier_triangle_count(&c); ++t) {
    std::vector<std::vector<float>> v;
    for (int k = 0; k < 3; ++k) v.push_back({c.positions[3 * c.corners[3 * t + k]], c.positions[3 * c.corners[3 * t + k] + 1],
                                             c.positions[3 * c.corners[3 * t + k] + 2]});
    std::sort(v.begin(), v.end());
    out.insert({v[0][0], v[0][1], v[0][2], v[1][0], v[1][1], v[1][2], v[2][0], v[2][1], v[2][2]});
  }
  return out;
}

TEST(QuadCarrierDecimate, DoubledTrianglesGoAlsoWhenKeysCollide) {
  const test::TriMesh g = test::TriMesh_grid(30, 30, 1.0f);
  // Copies: triangle 10 flipped (a pair), 20 exactly (a pair), 30 twice
  // more (three in all: one stays), 40 three times more (four: all go).
  std::vector<uint32_t> corners = g.corners;
  // Swapping the second and third corner reverses the winding but leaves the same three vertices,
  // so a flipped copy must land in the same group as a plain one.
  auto copy = [&](uint32_t t, bool flip) {
    const uint32_t a = g.corners[3 * t], b = g.corners[3 * t + 1], d = g.corners[3 * t + 2];
    if (flip) corners.insert(corners.end(), {a, d, b});
    else corners.insert(corners.end(), {a, b, d});
  };
  copy(10, true);
  copy(20, false);
  copy(30, false);
  copy(30, true);
  copy(40, false);
  copy(40, true);
  copy(40, false);
  // Brute force: a triangle stays when its group of equal triples has an
  // odd size, once.
  std::map<std::vector<uint32_t>, int> groups;
  for (size_t t = 0; t < corners.size(); t += 3) {
    // Sorted ids make the group key independent of winding and start corner. The groups of
    // triangles 10, 20, 30 and 40 end up with 2, 2, 3 and 4 members, every other group with one.
    std::vector<uint32_t> v{corners[t], corners[t + 1], corners[t + 2]};
    std::sort(v.begin(), v.end());
    ++groups[v];
  }
  std::multiset<std::vector<float>> want;
  for (const auto& [v, n] : groups) {
    if (n % 2 == 0) continue;
    std::vector<float> key;
    // The positions are listed by ascending id here but by ascending position in Triangles, so the
    // comparison needs both orders to agree within a triangle.
    for (uint32_t id : v) key.insert(key.end(), {g.points[id].x, g.points[id].y, g.points[id].z});
    want.insert(key);
  }
  // Guards the brute force itself: of 1,800 distinct triangles the even groups 10, 20 and 40
  // vanish, which leaves 1,797.
  ASSERT_EQ(want.size(), g.triangles() - 3);
  // Four bits can tell at most 16 keys apart, so many different triangles share one. The result
  // has to match the run with 0, which means equal keys alone must not make two triangles count as
  // doubled.
  for (uint32_t bits : {0u, 4u}) {
    QuadCarrier c = Carrier(g.points, corners);
    // With the input handed back unchanged, any triangle missing from the result was taken out by
    // the decimation code around the simplifier. The carrier goes in with 1,807 triangles.
    RecordScope record(true);
    const uint32_t previous = QuadBuilder_set_doubled_key_bits(bits);
    QuadBuilder_decimate(&c, g.triangles());
    QuadBuilder_set_doubled_key_bits(previous);
    EXPECT_EQ(Triangles(c), want) << "key bits " << bits;
    ExpectValidCarrier(c);
  }
}

// When the simplifier returns less than one triangle, the carrier must come back untouched rather
// than empty.
TEST(QuadCarrierDecimate, NoCompleteTriangleLeavesTheCarrier) {
  const test::TriMesh g = test::TriMesh_grid(6, 6, 1.0f);
  QuadCarrier c = Carrier(g.points, g.corners);
  c.twins.assign(c.twins.size(), 7);  // stale on purpose: no repair may run
  const QuadCarrier before = c;
  // Two indices make 2 / 3 = 0 whole triangles, and the destination is never written. Had twins
  // been rebuilt after this call, the 7s put in above would be gone.
  QuadField_set_patch_simplifier([](uint32_t*, const uint32_t*, size_t, const float*, size_t, size_t, const uint8_t*, size_t,
                                    float, uint32_t) -> size_t { return 2; });
  QuadBuilder_decimate(&c, 10);
  QuadField_set_patch_simplifier(nullptr);
  EXPECT_EQ(c.corners, before.corners);
  EXPECT_EQ(c.twins, before.twins);
  EXPECT_EQ(c.positions, before.positions);
}

TEST(QuadCarrierDecimate, CoincidentVerticesComeOutAtTheirCommonPosition) {
  // Two grids over the same square, not welded: coincident vertices.
  const test::TriMesh g = test::TriMesh_grid(20, 20, 1.0f);
  std::vector<Vec3> pts = g.points;
  std::vector<uint32_t> corners = g.corners;
  const uint32_t n = static_cast<uint32_t>(pts.size());
  for (const Vec3& p : g.points) pts.push_back(p);
  // The second sheet takes its ids n higher and swaps two corners, so it faces the other way. Each
  // place on the square then has two vertices that no triangle connects.
  for (size_t t = 0; t < g.corners.size(); t += 3)
    corners.insert(corners.end(), {g.corners[t] + n, g.corners[t + 2] + n, g.corners[t + 1] + n});
  QuadCarrier c = Carrier(pts, corners);
  std::set<std::vector<float>> grid_points;
  for (const Vec3& p : g.points) grid_points.insert({p.x, p.y, p.z});
  QuadBuilder_decimate(&c, 200);
  ExpectValidCarrier(c);
  // The lookup compares floats exactly, so each output vertex has to sit on an input point; an
  // averaged or slightly moved position would fail.
  for (size_t v = 0; v < c.positions.size() / 3; ++v)
    EXPECT_TRUE(grid_points.count({c.positions[3 * v], c.positions[3 * v + 1], c.positions[3 * v + 2]})) << v;
}

// A grid of exactly `triangles` triangles (200 x 200 gives 80,000), plus
// one far triangle when asked.
QuadCarrier Grid80k(bool extra) {
  test::TriMesh g = test::TriMesh_grid(200, 200, 0.01f);
  // A polynomial bump: plain float arithmetic gives the same points on
  // every platform, so the pinned hash below holds everywhere.
  for (Vec3& p : g.points) p.z = 0.4f * p.x * (2.0f - p.x) * p.y * (2.0f - p.y) + 0.05f * p.x * p.x * p.y;
  std::vector<Vec3> pts = g.points;
  std::vector<uint32_t> corners = g.corners;
  if (extra) {
    // The far triangle has three vertices of its own and touches nothing else. It lifts the count
    // from 80,000 to 80,001, just past the patch threshold, and barely changes the shape.
    const uint32_t n = static_cast<uint32_t>(pts.size());
    pts.insert(pts.end(), {{5, 5, 0}, {5.01f, 5, 0}, {5, 5.01f, 0}});
    corners.insert(corners.end(), {n, n + 1, n + 2});
  }
  return Carrier(pts, corners);
}

TEST(QuadCarrierDecimate, PatchesAbove80000Triangles) {
  for (bool extra : {false, true}) {
    for (int32_t serial : {0, 1}) {
      QuadCarrier c = Grid80k(extra);
      RecordScope record(false);
      const int32_t was = Parallel_set_serial(serial);
      QuadBuilder_decimate(&c, 8000);
      Parallel_set_serial(was);
      // The patches follow the mesh alone, serial switch or not.
      const size_t expected_calls = extra ? 4 : 1;
      EXPECT_EQ(g_calls.size(), expected_calls) << extra << " serial " << serial;
      ExpectValidCarrier(c);
      const uint32_t tris = QuadCarrier_triangle_count(&c);
      // The bounds allow 10 % either side of the target of 8,000.
      EXPECT_GE(tris, 7200u);
      EXPECT_LE(tris, 8800u);
      if (expected_calls == 4) {
        // Patch targets: 25 % over their share plus 64 triangles.
        size_t patch_faces = 0;
        // Leaves out the last entry, the closing call, which can only start once the patches are
        // done. Pooled patches may be recorded in any order, but their sum must equal the input,
        // 80,001 triangles.
        for (size_t i = 0; i + 1 < g_calls.size(); ++i) patch_faces += g_calls[i].index_count / 3;
        EXPECT_EQ(patch_faces, 80001u);
      }
    }
  }
}

// Folds the raw bytes of positions, corners and corner flags into one number. Start value,
// multiplier and the order of the three mix calls all shape the pinned hash below, so changing any
// of them means a new pinned value. Vertex flags and twins are not covered.
uint64_t Fnv(const QuadCarrier& c) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* data, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  mix(c.positions.data(), 4 * c.positions.size());
  mix(c.corners.data(), 4 * c.corners.size());
  mix(c.corner_flags.data(), c.corner_flags.size());
  return h;
}

// The patches run as pool tasks, each writing only its own list, and the
// serial switch runs the same patches one after another: the result is the
// same either way and at any worker count (the pinned reruns check 1, 2 and
// 3 processors against this hash).
TEST(QuadCarrierDecimate, PatchedDecimationSerialOrPooledWorkerCount) {
  QuadCarrier pooled = Grid80k(true), serial = Grid80k(true);
  QuadBuilder_decimate(&pooled, 8000);
  const int32_t was = Parallel_set_serial(1);
  QuadBuilder_decimate(&serial, 8000);
  Parallel_set_serial(was);
  // Comparing corners directly shows a difference in connectivity; the hash adds positions and
  // corner flags.
  EXPECT_EQ(pooled.corners, serial.corners);
  EXPECT_EQ(Fnv(pooled), Fnv(serial));
  // The pinned value also catches a change that alters both runs alike. On failure the new hash is
  // printed in hex.
  EXPECT_EQ(Fnv(pooled), 0xe55b3bcfaeef7b01ull) << std::hex << Fnv(pooled);
}

// A closed rippled sphere above the patch threshold: every edge of the
// decimated carrier has exactly two triangles, running opposite ways. A
// collapse onto a patch's seam vertex sees only the patch's side of the
// seam, so the seam's neighbours are held in the patch pass.
TEST(QuadCarrierDecimate, ClosedCarrierAboveThePatchThresholdStaysClosed) {
  test::TriMesh m = test::TriMesh_icosphere(6, 1.0f);  // 81,920 triangles
  for (Vec3& p : m.points) {
    // The radius depends on the position alone and stays between 0.93 and 1.07, so the surface is
    // only pushed in and out along its rays and remains closed.
    const float r = 1.0f + 0.05f * std::sin(7 * p.x) * std::sin(5 * p.y) * std::sin(6 * p.z) + 0.02f * std::sin(23 * p.x + 17 * p.z);
    p = {p.x * r, p.y * r, p.z * r};
  }
  for (int32_t serial : {0, 1}) {
    QuadCarrier c = Carrier(m.points, m.corners);
    const int32_t was = Parallel_set_serial(serial);
    QuadBuilder_decimate(&c, 15000);
    Parallel_set_serial(was);
    ExpectValidCarrier(c);
    std::map<std::pair<uint32_t, uint32_t>, int> uses;
    // Counts directed edges by vertex id, without relying on twins. On a closed, consistently
    // wound surface each directed edge occurs once and so does its reverse; a gap, a third
    // triangle or a flipped one breaks this.
    for (uint32_t k = 0; k < c.corners.size(); ++k) ++uses[{c.corners[k], c.corners[QuadCarrier_next_corner(k)]}];
    size_t bad = 0;
    for (const auto& [edge, n] : uses) {
      const auto back = uses.find({edge.second, edge.first});
      if (n != 1 || back == uses.end() || back->second != 1) ++bad;
    }
    EXPECT_EQ(bad, 0u) << "serial " << serial;
    EXPECT_EQ(std::count(c.twins.begin(), c.twins.end(), -1), 0) << "serial " << serial;
    EXPECT_LE(QuadCarrier_triangle_count(&c), 16500u);
  }
}

TEST(QuadCarrierDecimate, DenseCubeKeepsTwelveFeatureChainsAndCorners) {
  // A cube of 6 x 120 x 120 cells a face (172,800 triangles: five patches
  // unless serial), welded, its edges flagged.
  const uint32_t n = 120;
  std::vector<Vec3> pts;
  std::vector<uint32_t> corners;
  std::map<std::vector<int>, uint32_t> id;
  auto vertex = [&](int x, int y, int z) {
    // Welds the faces by integer lattice position, so vertices on cube edges and corners are
    // shared and no float comparison is needed. The id offered to insert is the next free index
    // and is used only when the position is new.
    auto [it, fresh] = id.insert({{x, y, z}, static_cast<uint32_t>(pts.size())});
    if (fresh) pts.push_back({2.0f * x / n - 1.0f, 2.0f * y / n - 1.0f, 2.0f * z / n - 1.0f});
    return it->second;
  };
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side)
      for (int i = 0; i < static_cast<int>(n); ++i)
        for (int j = 0; j < static_cast<int>(n); ++j) {
          // Maps face coordinates (u, v) to the two axes after `axis` in cyclic order. This keeps
          // the handedness the same for all three axes, so the winding below depends on `side`
          // alone.
          auto at = [&](int u, int v) {
            int q[3];
            q[axis] = side ? static_cast<int>(n) : 0;
            q[(axis + 1) % 3] = u;
            q[(axis + 2) % 3] = v;
            return vertex(q[0], q[1], q[2]);
          };
          const uint32_t a = at(i, j), b = at(i + 1, j), d = at(i + 1, j + 1), e = at(i, j + 1);
          if (side) corners.insert(corners.end(), {a, b, d, a, d, e});
          else corners.insert(corners.end(), {a, d, b, a, e, d});
        }
  QuadCarrier c = Carrier(pts, corners);
  // Counts coordinates at -1 or 1: one inside a face, two on a cube edge, three at a corner.
  auto on_edge = [](const float* p) {
    int extreme = 0;
    for (int k = 0; k < 3; ++k) extreme += std::fabs(std::fabs(p[k]) - 1.0f) < 1e-6f;
    return extreme;
  };
  for (uint32_t k = 0; k < c.corners.size(); ++k) {
    const float* p = &c.positions[3 * c.corners[k]];
    const float* q = &c.positions[3 * c.corners[QuadCarrier_next_corner(k)]];
    if (on_edge(p) >= 2 && on_edge(q) >= 2) {
      int common = 0;
      // Both ends must share the same two extreme coordinates. Near a corner, a diagonal can join
      // (1, -1, 1 - 1/60) to (1, -1 + 1/60, 1): each end lies on a cube edge, but only x is
      // common, so it stays unflagged.
      for (int a = 0; a < 3; ++a) common += std::fabs(std::fabs(p[a]) - 1.0f) < 1e-6f && p[a] == q[a];
      if (common >= 2) c.corner_flags[k] = 1;
    }
  }
  for (uint32_t v = 0; v < pts.size(); ++v)
    if (on_edge(&c.positions[3 * v]) == 3) c.vertex_flags[v] = 2;
  ASSERT_EQ(c.corners.size(), 6u * n * n * 6);
  QuadBuilder_decimate(&c, 2000);
  ExpectValidCarrier(c);
  EXPECT_EQ(std::count(c.twins.begin(), c.twins.end(), -1), 0);
  // Feature graph: 8 corners of degree 3, every other flagged vertex of
  // degree 2 on a cube edge, 12 chains.
  std::map<uint32_t, std::set<uint32_t>> deg;
  for (uint32_t k = 0; k < c.corners.size(); ++k)
    if (c.corner_flags[k]) {
      const uint32_t a = c.corners[k], b = c.corners[QuadCarrier_next_corner(k)];
      deg[a].insert(b);
      deg[b].insert(a);
    }
  uint32_t corner_count = 0, inner = 0;
  for (const auto& [v, nb] : deg) {
    const int e = on_edge(&c.positions[3 * v]);
    if (e == 3) {
      ++corner_count;
      EXPECT_EQ(nb.size(), 3u);
    } else {
      ++inner;
      EXPECT_EQ(e, 2);
      EXPECT_EQ(nb.size(), 2u);
    }
  }
  EXPECT_EQ(corner_count, 8u);
  uint32_t edges = 0;
  // Each edge is counted from both ends, hence the halving. A chain with m inner vertices has m +
  // 1 edges, so three inner vertices go with four edges, and subtracting the inner vertices leaves
  // one for each chain.
  for (const auto& [v, nb] : deg) edges += static_cast<uint32_t>(nb.size());
  edges /= 2;
  EXPECT_EQ(edges - inner, 12u) << "chains = edges - inner vertices";
}

TEST(QuadCarrierDecimate, SphereToItsTargetKeepsFlaggedCorners) {
  const test::TriMesh s = test::TriMesh_uv_sphere(250, 400, 1.0);
  QuadCarrier c = Carrier(s.points, s.corners);
  // Flagged vertices are remembered by position, since decimation renumbers the ids.
  std::set<std::vector<float>> flagged;
  for (uint32_t v = 1000; v < c.vertex_flags.size(); v += 4999) {
    c.vertex_flags[v] = 2;
    flagged.insert({c.positions[3 * v], c.positions[3 * v + 1], c.positions[3 * v + 2]});
  }
  QuadBuilder_decimate(&c, 20000);
  ExpectValidCarrier(c);
  const uint32_t tris = QuadCarrier_triangle_count(&c);
  EXPECT_GE(tris, 18000u);
  EXPECT_LE(tris, 22000u);
  std::set<std::vector<float>> kept;
  for (size_t v = 0; v < c.positions.size() / 3; ++v)
    if (c.vertex_flags[v] == 2) kept.insert({c.positions[3 * v], c.positions[3 * v + 1], c.positions[3 * v + 2]});
  // Equality works both ways: no flagged vertex may be lost or moved, and no flag may turn up at
  // another position.
  EXPECT_EQ(kept, flagged);
}

}  // namespace
}  // namespace brim
