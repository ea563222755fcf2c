// The route line: the row's offsets and attributes, the path shaping
// (snap steps, normals and their roll), the corner arcs against their
// closed form, the derived ids against a Python port, and FCL keeping the
// conduits of a row apart.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cables/route/cable_route.h"
#include "cables/sources/cable_sources.h"
#include "cables/support/cable_section_strands.h"
#include "runtime/hash/hash.h"

#ifdef BRIM_TEST_FCL
#include <fcl/geometry/shape/capsule.h>
#include <fcl/narrowphase/distance.h>
#endif

namespace brim {
namespace {

using test::CableLine;
using test::CableSectionRecord;
using test::CableStrands;

// Adds the section name, so a test writes only the keys it changes; an empty string gives the
// record of a bare route line.
RouteSectionSettings Route(const std::string& keys) {
  return CableSectionRecord<RouteSectionSettings>("route: " + keys);
}

// A straight target 4 long gets four conduits of equal radius, since both ends of radius_range are
// the same. That leaves the offsets, flags, layer and ids with exact expected values.
TEST(CableRoute, RowOffsetsFlagsAndLayer) {
  CableStrands s;
  s.add(CableLine({0, 0, 0}, {4, 0, 0}, 8));
  s.prepare(0.05f);
  // Copied out before the run, to compare with the parent that each conduit records.
  const int64_t target_id = s.view().id[0];
  const RouteSectionSettings r = Route("count=4; radius_range=0.02 0.02; spacing=1.5; bend_radius=0.1");
  ASSERT_EQ(CableRoute_run_section(&s.c, &r, nullptr), 1);
  ASSERT_EQ(s.curves(), 5u);
  // Taken after the run, so that it covers the four added curves as well as the target.
  const CableAttrView v = s.view();
  EXPECT_EQ(v.flags[0] & kCableFlagHidden, kCableFlagHidden);
  // A slot is the diameter times the spacing, 0.04 * 1.5 = 0.06, and the row is centred on the
  // target: (k - 1.5) * 0.06 gives -0.09 for k = 0 and 0.09 for k = 3.
  const float want[4] = {-0.09f, -0.03f, 0.03f, 0.09f};
  std::set<int64_t> ids;
  for (uint64_t k = 0; k < 4; ++k) {
    const uint64_t c = k + 1;
    EXPECT_EQ(s.count(c), 2u);  // a straight target shapes to two corners
    // Compared whole rather than masked, so a conduit that also carried the hidden flag would
    // fail.
    EXPECT_EQ(v.flags[c], kCableFlagRigid);
    EXPECT_EQ(v.parent[c], target_id);
    EXPECT_EQ(v.layer[c], 1);
    ids.insert(v.id[c]);
    // Derived ids have their lowest bit set.
    EXPECT_EQ(v.id[c] & 1, 1);
    for (uint64_t p = s.first(c); p < s.first(c) + s.count(c); ++p) {
      EXPECT_FLOAT_EQ(s.c.radius.data[p], 0.02f);
      EXPECT_EQ(v.pin[p], 1.0f);
      // The normal of a straight x run under up y is -z; offsets go along it.
      EXPECT_NEAR(s.point(p)[2], -want[k], 1e-6) << k;
      EXPECT_NEAR(s.point(p)[1], 0.0f, 1e-6);
    }
    // The offset is purely sideways, so the ends keep the target's x of 0 and 4.
    EXPECT_NEAR(s.point(s.first(c))[0], 0.0f, 1e-6);
    EXPECT_NEAR(s.point(s.first(c) + 1)[0], 4.0f, 1e-6);
  }
  EXPECT_EQ(ids.size(), 4u);
}

TEST(CableRoute, CountsKeepTargetAndTopLayer) {
  struct Case {
    const char* keys;
    int count;  // the record's count, written past the dispatcher's clamp
    uint64_t conduits;
    bool hidden;
  };
  // A count of 0 adds nothing and leaves the target visible even without keep_target, while 500 is
  // cut to 128, making 129 curves with the target.
  const Case cases[] = {
      {"keep_target=1", 3, 3, false},
      {"", 0, 0, false},
      {"", 500, 128, true},
  };
  for (const Case& c : cases) {
    CableStrands s;
    s.add(CableLine({0, 0, 0}, {4, 0, 0}, 4));
    s.prepare(0.05f);
    RouteSectionSettings r = Route(c.keys);
    r.count = c.count;
    ASSERT_EQ(CableRoute_run_section(&s.c, &r, nullptr), 1);
    EXPECT_EQ(s.curves(), 1 + c.conduits) << c.count;
    EXPECT_EQ((s.view().flags[0] & kCableFlagHidden) != 0, c.hidden) << c.count;
  }
  // on 1 routes only the top layer: a second line routes the conduits.
  CableStrands s;
  s.add(CableLine({0, 0, 0}, {4, 0, 0}, 4));
  s.prepare(0.05f);
  // keep_target leaves curve 0 visible, so the later check on its flags shows that the second line
  // did not touch it.
  const RouteSectionSettings first = Route("count=2; keep_target=1");
  ASSERT_EQ(CableRoute_run_section(&s.c, &first, nullptr), 1);
  // The conduits are rigid but still targets; on 1 takes the layer-1 pair.
  const RouteSectionSettings second = Route("on=1; count=1");
  ASSERT_EQ(CableRoute_run_section(&s.c, &second, nullptr), 1);
  // The target, the two conduits of the first line, and one more along each of those: 1 + 2 + 2.
  ASSERT_EQ(s.curves(), 5u);
  const CableAttrView v = s.view();
  EXPECT_EQ(v.flags[0] & kCableFlagHidden, 0);
  // The second line has no keep_target, so it hides the conduits it follows.
  EXPECT_NE(v.flags[1] & kCableFlagHidden, 0);
  // Layers count up from the target: 0, then 1 for the first pair, then 2. Curves 3 and 4 follow
  // the order of their parents, 1 and 2.
  EXPECT_EQ(v.layer[3], 2);
  EXPECT_EQ(v.parent[3], v.id[1]);
  EXPECT_EQ(v.parent[4], v.id[2]);
}

TEST(CableRoute, ConduitsPastFourThousandPointsAreDropped) {
  // A zigzag of 150 degree turns: 18 arc points a corner.
  for (int corners : {100, 300}) {
    CableStrands s;
    test::CablePoints zig;
    // Gives corners + 2 points, as the first and last are ends and not corners. Each step rises or
    // falls 1.1 over 0.3, about 74.7 degrees, so the path turns by twice that at a corner.
    for (int i = 0; i <= corners + 1; ++i) zig.push_back({float(i) * 0.3f, 1.0f, (i % 2) ? 1.1f : 0.0f});
    s.add(zig);
    s.prepare(0.01f);
    // With snap off the zigzag keeps its own corners, on which the point counts below depend.
    const RouteSectionSettings r = Route("count=1; snap=0; bend_radius=0.01");
    // The run returns 1 even when its only conduit is left out, so the two cases are told apart by
    // the curve count.
    ASSERT_EQ(CableRoute_run_section(&s.c, &r, nullptr), 1);
    if (corners == 100) {
      ASSERT_EQ(s.curves(), 2u);
      // Two ends and 18 points for each of 100 corners, 1802 in all, which is under the limit.
      EXPECT_EQ(s.count(1), 2u + 100u * 18u);
    } else {
      EXPECT_EQ(s.curves(), 1u);  // 5402 points: left out, silently
    }
  }
}

TEST(CableRoute, RadiiAndIdsRepeat) {
  // Builds everything afresh on each call, so nothing but the inputs can make two runs agree. Both
  // arrays need room for three values.
  auto run = [](uint64_t* ids, float* radii) {
    CableStrands s;
    s.add(CableLine({0, 0, 0}, {2, 0, 1}, 4));
    s.prepare(0.05f);
    const RouteSectionSettings r = Route("count=3; radius_range=0.01 0.05; seed=7");
    ASSERT_EQ(CableRoute_run_section(&s.c, &r, nullptr), 1);
    const CableAttrView v = s.view();
    for (int k = 0; k < 3; ++k) {
      ids[k] = uint64_t(v.id[k + 1]);
      radii[k] = s.c.radius.data[s.first(k + 1)];
    }
  };
  uint64_t a[3], b[3];
  float ra[3], rb[3];
  run(a, ra);
  run(b, rb);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(a[k], b[k]);
    // Exact equality is meant: the same seed has to give the same bits, not merely close radii.
    EXPECT_EQ(ra[k], rb[k]);
    EXPECT_GE(ra[k], 0.01f);
    EXPECT_LE(ra[k], 0.05f);
  }
  // Without this, one constant radius inside the range would pass every check above.
  EXPECT_NE(ra[0], ra[1]);
}

// The path of one cable of `points` under `keys`.
std::vector<std::array<float, 3>> Shape(const test::CablePoints& points, const std::string& keys,
                                        std::vector<std::array<float, 3>>* normals = nullptr) {
  CableStrands s;
  s.add(points);
  s.prepare(0.02f);
  const float up[3] = {0, 1, 0};
  CableSources src{};
  // EXPECT is used because gtest's fatal ASSERT checks return without a value, which a function
  // with a result does not allow.
  EXPECT_EQ(CableBuilder_sources_build(&s.c, 2, up, &src), 1);
  const RouteSectionSettings r = Route(keys);
  CableRoutePath path{};
  EXPECT_EQ(CableRoute_shape_path(&src, 0, &r, up, &path), 1);
  std::vector<std::array<float, 3>> out;
  for (uint32_t i = 0; i < path.count; ++i) {
    // Points and normals are flat x, y, z triples, so point i starts at 3 * i. They are copied out
    // here because the path is freed before the return.
    out.push_back({path.points[3 * i], path.points[3 * i + 1], path.points[3 * i + 2]});
    // Appends without clearing, so the caller passes an empty vector if index i is to match point
    // i.
    if (normals) normals->push_back({path.normals[3 * i], path.normals[3 * i + 1], path.normals[3 * i + 2]});
  }
  CableRoute_path_free(&path);
  CableBuilder_sources_free(&src);
  return out;
}

TEST(CableRoutePath, SnapStepsTheDiagonalOntoTheGrid) {
  const auto p = Shape(CableLine({0, 0, 0}, {3.2f, 0, 1.1f}, 10), "snap=1; snap_grid=0.5");
  ASSERT_EQ(p.size(), 3u);
  // 3.2 / 0.5 = 6.4 goes to 6 grid steps, or 3.0, and 1.1 / 0.5 = 2.2 to 2 steps, or 1.0. The x
  // move comes before the z move here, which puts the one bend at (3, 0, 0).
  const float want[3][3] = {{0, 0, 0}, {3, 0, 0}, {3, 0, 1}};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[i][k], want[i][k], 1e-5) << i << " " << k;
  // Without snap the straight cable keeps its two ends.
  const auto q = Shape(CableLine({0, 0, 0}, {3.2f, 0, 1.1f}, 10), "snap=0");
  ASSERT_EQ(q.size(), 2u);
  EXPECT_NEAR(q[1][0], 3.2f, 1e-5);
  EXPECT_NEAR(q[1][2], 1.1f, 1e-5);
}

TEST(CableRoutePath, StraightNormalIsLevelAndRolledBySide) {
  // At 0 the normal is -z, at 30 it is (0, 0.5, -0.866), at 90 it points straight up, and -45 tips
  // it below the level.
  for (float side : {0.0f, 30.0f, 90.0f, -45.0f}) {
    std::vector<std::array<float, 3>> n;
    const auto p = Shape(CableLine({0, 0, 0}, {5, 0, 0}, 5), "snap=0; side=" + std::to_string(side), &n);
    ASSERT_EQ(p.size(), 2u);
    // up x direction is -z; a roll of `side` degrees about +x.
    const double a = side * M_PI / 180.0;
    EXPECT_NEAR(n[0][0], 0.0, 1e-6);
    EXPECT_NEAR(n[0][1], std::sin(a), 1e-5) << side;
    EXPECT_NEAR(n[0][2], -std::cos(a), 1e-5) << side;
  }
}

// A three-corner path turning by `degrees` in the y = 0 plane.
CableRoutePath Corner(float degrees, float leg, std::vector<float>* storage) {
  // One buffer holds the points in its first half and the normals in its second. The path only
  // points into it, so the caller must keep the vector alive and unresized while using the path.
  // The zero fill also supplies the x and z of the normals set below.
  storage->assign(6 * kCableRoutePathMax, 0.0f);
  CableRoutePath path{storage->data(), storage->data() + 3 * kCableRoutePathMax, 0};
  const double t = degrees * M_PI / 180.0;
  // The path arrives along +x and leaves along (cos t, 0, sin t), so `degrees` is the turn and not
  // the angle between the legs: 0 would be straight on and 150 nearly doubles back.
  const float pts[3][3] = {{-leg, 0, 0}, {0, 0, 0}, {float(leg * std::cos(t)), 0, float(leg * std::sin(t))}};
  for (const auto& p : pts) CableRoute_path_append(&path, p);
  for (int i = 0; i < 3; ++i) {
    path.normals[3 * i + 1] = 1.0f;  // the plane's normal: no lateral offset
  }
  return path;
}

TEST(CableRoutePath, CornerArcsMatchTheirClosedForm) {
  struct Case {
    float degrees;
    uint32_t arc_points;  // 0: the corner stays sharp
  };
  for (const Case c : {Case{60, 8}, Case{150, 18}, Case{120, 15}, Case{0.4f, 0}, Case{5, 3}}) {
    std::vector<float> storage;
    const CableRoutePath path = Corner(c.degrees, 10.0f, &storage);
    ASSERT_EQ(path.count, 3u);
    // The arc takes R * tan(theta / 2) off each leg. The sharpest case, 150 degrees, needs 0.5 *
    // tan(75) = 1.87, so legs of 10 never limit the radius.
    const float R = 0.5f;
    // With null outputs the call only counts; the second call writes into arrays of that size and
    // must return the same count.
    const uint32_t n = CableRoute_offset_fillet(&path, 0.0f, 0.0f, 0.0f, R, nullptr, nullptr, nullptr);
    // The two path ends are added to the arc: 60 degrees gives 2 + 8 = 10 points. A corner left
    // sharp still counts as one point, giving 3.
    EXPECT_EQ(n, 2 + (c.arc_points ? c.arc_points : 1)) << c.degrees;
    std::vector<float> x(n), y(n), z(n);
    ASSERT_EQ(CableRoute_offset_fillet(&path, 0.0f, 0.0f, 0.0f, R, x.data(), y.data(), z.data()), n);
    if (!c.arc_points) {
      EXPECT_NEAR(x[1], 0.0f, 1e-6);
      continue;
    }
    // The arc of radius R tangent to both legs: its centre lies on the
    // inner bisector at R / cos(theta / 2) from the corner.
    const double t = c.degrees * M_PI / 180.0;
    // The sum of the unit directions from the corner back along the first leg and out along the
    // second, which points into the bend. At 60 degrees it is (-0.5, 0.866), and d = 0.5 / cos(30)
    // = 0.577.
    const double bx = -1.0 + std::cos(t), bz = std::sin(t), bl = std::hypot(bx, bz);
    const double d = R / std::cos(0.5 * t);
    const double cx = bx / bl * d, cz = bz / bl * d;
    // Skips the first and last points, which are the path's ends and do not lie on the arc.
    for (uint32_t i = 1; i + 1 < n; ++i) {
      EXPECT_NEAR(std::hypot(x[i] - cx, z[i] - cz), R, 2e-5) << c.degrees << " " << i;
      EXPECT_NEAR(y[i], 0.0f, 1e-6);
    }
    // Ends of the arc on the legs, R tan(theta / 2) from the corner.
    const double tl = R * std::tan(0.5 * t);
    EXPECT_NEAR(x[1], -tl, 2e-5);
    EXPECT_NEAR(z[1], 0.0, 2e-5);
    EXPECT_NEAR(x[n - 2], tl * std::cos(t), 2e-5);
    EXPECT_NEAR(z[n - 2], tl * std::sin(t), 2e-5);
  }
}

TEST(CableRoutePath, AppendMergesStraightRunsAndDropsRepeats) {
  std::vector<float> storage(6 * kCableRoutePathMax);
  CableRoutePath path{storage.data(), storage.data() + 3 * kCableRoutePathMax, 0};
  // (1, 0, 0) lies on the straight run to (2, 0, 0) and is merged away, and the fourth point is
  // too near the third to count. The start, the corner at x = 2 and the end remain.
  const float pts[][3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 0, 0.000001f}, {2, 0, 1}};
  for (const auto& p : pts) CableRoute_path_append(&path, p);
  ASSERT_EQ(path.count, 3u);
  // Index 3 is the x of the second point: the run was extended to 2, not stopped at 1.
  EXPECT_EQ(path.points[3], 2.0f);
  // Every point here makes a turn, so none is merged and the path fills up. Further points must be
  // ignored, since the normals begin right after the last point in this storage.
  for (int i = 0; i < 2000; ++i) {
    const float p[3] = {float(i % 2), 0, float(i)};
    CableRoute_path_append(&path, p);
  }
  EXPECT_EQ(path.count, kCableRoutePathMax);
}

TEST(CableRoutePath, SimplifyKeepsTheFarCorner) {
  // An L of 21 points: the corner is the only interior point kept.
  std::vector<float> x, y, z;
  for (int i = 0; i <= 10; ++i) x.push_back(float(i)), y.push_back(0), z.push_back(0);
  // Starts at 1 so that the corner, index 10, is not entered twice: 11 + 10 = 21 points.
  for (int i = 1; i <= 10; ++i) x.push_back(10), y.push_back(0), z.push_back(float(i));
  uint32_t keep[32];
  const uint32_t n = CableRoute_simplify(x.data(), y.data(), z.data(), 21, 0.01f, keep, 32);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(keep[0], 0u);
  EXPECT_EQ(keep[1], 10u);
  EXPECT_EQ(keep[2], 20u);
  // The last argument is the room in keep: with space for two indices the result is 2, though
  // three points would be kept.
  EXPECT_EQ(CableRoute_simplify(x.data(), y.data(), z.data(), 21, 0.01f, keep, 2), 2u);
}

TEST(CableRoute, SideVectorIsPerpendicularAndFallsBack) {
  struct Case {
    float pref[3], axis[3], second[3], want[3];
  };
  // The part of pref along the axis is removed and the rest brought to unit length, so (1, 1, 0)
  // about x leaves (0, 1, 0). When pref is parallel to the axis, second takes its place; when that
  // is parallel too, a cross product with a world axis decides.
  const Case cases[] = {
      {{1, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {{2, 0, 0}, {1, 0, 0}, {0, 0, 3}, {0, 0, 1}},
      {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 1}},   // axis x X is 0: axis x Y
      {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 0, -1}},  // axis x X
  };
  for (const Case& c : cases) {
    float out[3];
    CableRoute_side_vector(c.pref, c.axis, c.second, out);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.want[k], 1e-6);
  }
}

TEST(CableRoute, SeedMixEqualsThePythonPortOfBothForms) {
  std::ifstream in(BRIM_CABLES_TEST_DIR "/route/oracle/seed_mix_reference.txt");
  ASSERT_TRUE(in.good());
  std::string word;
  // The file opens with the word fold and its value, then holds rows of a word, seed, key, index
  // and expected result.
  unsigned long long fold_want = 0;
  in >> word >> fold_want;
  ASSERT_EQ(word, "fold");
  unsigned long long seed, key, index, value;
  int rows = 0;
  while (in >> word >> seed >> key >> index >> value) {
    EXPECT_EQ(CableRoute_seed_mix(seed, key, index), value);
    ++rows;
  }
  // The loop ends quietly at the first row it cannot read, so the row count is what catches a
  // short or damaged file.
  EXPECT_EQ(rows, 8);
  uint64_t state = 0x158, fold = 0;
  for (int i = 0; i < 100000; ++i) {
    const uint64_t s = SplitMix64_next(&state) & 0xFFFFFFFFu;
    const uint64_t k = SplitMix64_next(&state);
    // Either branch draws once, so each round advances the state by three. Odd rounds use a full
    // 64-bit index and even rounds one below 2^20. The order of the draws is part of the reference
    // value.
    const uint64_t n = (i % 2) ? SplitMix64_next(&state) : (SplitMix64_next(&state) & 0xFFFFF);
    // Each result is mixed into the next step, so one number compares all 100,000 results and
    // their order.
    fold = SplitMix64_mix(fold ^ CableRoute_seed_mix(s, k, n));
  }
  EXPECT_EQ(fold, fold_want);
}

#ifdef BRIM_TEST_FCL
TEST(CableRoute, FclFindsTheRowsConduitsApartRoundAnLShape) {
  CableStrands s;
  test::CablePoints pts = CableLine({0, 0, 0}, {20, 0, 0}, 20);
  const test::CablePoints leg = CableLine({20, 0, 0}, {20, 0, 20}, 20);
  // The second leg starts on the last point of the first, so that point is skipped to avoid a
  // segment of zero length.
  pts.insert(pts.end(), leg.begin() + 1, leg.end());
  s.add(pts);
  s.prepare(0.05f);
  const RouteSectionSettings r = Route("count=5; radius_range=0.016 0.028; spacing=1.5; bend_radius=0.1");
  ASSERT_EQ(CableRoute_run_section(&s.c, &r, nullptr), 1);
  ASSERT_EQ(s.curves(), 6u);
  struct Seg {
    fcl::Vector3d a, b;
    double r;
  };
  std::vector<std::vector<Seg>> conduits;
  for (uint64_t c = 1; c < 6; ++c) {
    std::vector<Seg> segs;
    // More than the two ends and two corner points, so the distances below are measured round a
    // real arc.
    EXPECT_GT(s.count(c), 4u);  // the corner is rounded
    for (uint64_t p = s.first(c); p + 1 < s.first(c) + s.count(c); ++p) {
      const auto a = s.point(p), b = s.point(p + 1);
      segs.push_back({{a[0], a[1], a[2]}, {b[0], b[1], b[2]}, s.c.radius.data[p]});
    }
    conduits.push_back(segs);
  }
  // An FCL capsule is centred on the origin along z, so it is turned from z onto the segment and
  // moved to its midpoint. Its length leaves out the round ends, which therefore cover the joints
  // between segments. The segment must not have zero length, as the direction is divided by it.
  auto object = [](const Seg& g) {
    const double length = (g.b - g.a).norm();
    auto capsule = std::make_shared<fcl::Capsuled>(g.r, length);
    fcl::Transform3d pose = fcl::Transform3d::Identity();
    pose.linear() = fcl::Quaterniond::FromTwoVectors(fcl::Vector3d::UnitZ(), (g.b - g.a) / length).toRotationMatrix();
    pose.translation() = 0.5 * (g.a + g.b);
    return fcl::CollisionObjectd(capsule, pose);
  };
  // Larger than any distance in this scene, so the first pair replaces it.
  double nearest = 1e30;
  for (size_t i = 0; i < conduits.size(); ++i)
    for (size_t j = i + 1; j < conduits.size(); ++j)
      for (const Seg& a : conduits[i])
        for (const Seg& b : conduits[j]) {
          fcl::CollisionObjectd oa = object(a), ob = object(b);
          fcl::DistanceRequestd request;
          fcl::DistanceResultd result;
          fcl::distance(&oa, &ob, request, result);
          nearest = std::min(nearest, result.min_distance);
        }
  // Slots of 1.5 radii leave at least half a smallest diameter between.
  EXPECT_GT(nearest, 0.0);
  // Neighbouring centres are 1.5 * (ra + rb) apart, which leaves 0.5 * (ra + rb), at least 0.016.
  // The check asks for 0.008.
  EXPECT_GT(nearest, 0.5 * 0.016);
}
#endif

}  // namespace
}  // namespace brim
