// The planar polygon routines: closed-form areas and hulls, the hull
// against a brute-force extreme-point test, and clipping and containment
// against a numpy half-plane brute force on random convex polygons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "instancing/settle_supports/settle_supports.h"
#include "support/temp_path.h"

namespace brim {
namespace {

using Poly = std::vector<Vec2>;

// Sums the cross product of each edge's end points and halves it, so counter-clockwise polygons
// come out positive and clockwise ones negative. The corners (0, 0), (4, 0), (0, 3) give terms 0,
// 12, 0 and area 6. The index wraps to close the last edge, and an empty polygon skips the loop
// and returns 0. Products are taken in double so float rounding does not blur the reference value.
double Signed_area(const Poly& p) {
  double s = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const Vec2 a = p[i], b = p[(i + 1) % p.size()];
    s += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
  }
  return s / 2;
}

// The fourth case is a 3 by 2 box of area 6 with a triangle of base 2 and height 1 on its left
// side, hence 7. Two points and no points must both give 0 rather than fail.
TEST(Polygon2, AreaOfClosedForms) {
  const struct {
    Poly p;
    float area;
  } cases[] = {
      {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 1.0f},
      {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}, 1.0f},  // clockwise: still positive
      {{{0, 0}, {4, 0}, {0, 3}}, 6.0f},
      {{{-1, -1}, {2, -1}, {2, 1}, {-1, 1}, {-2, 0}}, 7.0f},
      {{{0, 0}, {1, 0}}, 0.0f},
      {{}, 0.0f},
  };
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(Polygon2_area(c.p.data(), static_cast<int32_t>(c.p.size())), c.area);
}

TEST(Polygon2, CompareXyOrdersByXThenY) {
  EXPECT_TRUE(Point2_compare_xy({0, 5}, {1, 0}));
  EXPECT_TRUE(Point2_compare_xy({1, 0}, {1, 2}));
  // Equal points must compare false in both orders: a sort comparison has to be strict.
  EXPECT_FALSE(Point2_compare_xy({1, 2}, {1, 2}));
  EXPECT_FALSE(Point2_compare_xy({2, 0}, {1, 9}));
}

TEST(Polygon2, HullOfFourCollinearPointsHasTwo) {
  // The x values are distinct and shuffled, so checking x alone proves both the hull's end points
  // and the sorted order of the input.
  Poly pts = {{2, 2}, {0, 0}, {3, 3}, {1, 1}};
  Vec2 out[8];
  ASSERT_EQ(Polygon2_convex_hull(pts.data(), 4, out), 2);
  EXPECT_EQ(out[0].x, 0.0f);
  EXPECT_EQ(out[1].x, 3.0f);
  // Sorted in place.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pts[i].x, static_cast<float>(i));
}

TEST(Polygon2, HullBelowThreePointsLeavesOutUntouched) {
  Poly pts = {{1, 0}, {0, 0}};
  // The 7s are sentinels: any write to the buffer would change one. Fewer than three points
  // returns 0, although the two points differ.
  Vec2 out[4] = {{7, 7}, {7, 7}, {7, 7}, {7, 7}};
  EXPECT_EQ(Polygon2_convex_hull(pts.data(), 2, out), 0);
  for (const Vec2& v : out) EXPECT_EQ(v.x, 7.0f);
}

TEST(Polygon2, HullDropsInteriorRepeatedAndEdgePoints) {
  // Square corners, an interior point, a repeat and points on the edges.
  Poly pts = {{1, 1}, {0, 0}, {0.5f, 0.5f}, {1, 0}, {0, 1}, {0.5f, 0}, {1, 1}, {0, 0.25f}, {1, 0.5f}};
  // Room for 2n points, here 2 * 9, the same size the other hull tests give the output.
  Vec2 out[18];
  const int32_t k = Polygon2_convex_hull(pts.data(), static_cast<int32_t>(pts.size()), out);
  ASSERT_EQ(k, 4);
  // Counter-clockwise from the lowest point in x, y order. Exact comparison is fine because hull
  // corners are input points, not computed ones.
  const Vec2 want[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i].x, want[i].x) << i;
    EXPECT_EQ(out[i].y, want[i].y) << i;
  }
}

// Comparisons with NaN are false, so neither the sort order nor the turn tests mean anything here.
// The test therefore asks nothing about which points come back, only that the count and the writes
// stay within 2n.
TEST(Polygon2, HullOfNaNInputStaysInItsBuffer) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Poly pts = {{nan, 0}, {1, nan}, {0, 0}, {nan, nan}, {2, 1}, {1, 3}, {nan, 2}};
  std::vector<Vec2> out(2 * pts.size() + 1, Vec2{-9, -9});
  const int32_t k = Polygon2_convex_hull(pts.data(), static_cast<int32_t>(pts.size()), out.data());
  EXPECT_GE(k, 0);
  EXPECT_LE(k, static_cast<int32_t>(2 * pts.size()));
  EXPECT_EQ(out.back().x, -9.0f);  // the guard slot past 2n is never written
}

// With points in general position a point is a hull corner exactly when no
// triangle of three other points contains it.
std::vector<int> Brute_extreme(const Poly& p) {
  std::vector<int> ext;
  const int n = static_cast<int>(p.size());
  // Twice the signed area of triangle o, a, b: positive when b lies to the left of the line from o
  // to a, zero when the three are collinear.
  auto side = [&](int o, int a, int b) {
    return (static_cast<double>(p[a].x) - p[o].x) * (static_cast<double>(p[b].y) - p[o].y) -
           (static_cast<double>(p[a].y) - p[o].y) * (static_cast<double>(p[b].x) - p[o].x);
  };
  // Tries every triangle for every point, so the cost grows as n to the fourth power; keep the
  // inputs small. The flag in the loop conditions ends all three loops at the first triangle that
  // contains v.
  for (int v = 0; v < n; ++v) {
    bool inside = false;
    for (int a = 0; a < n && !inside; ++a)
      for (int b = a + 1; b < n && !inside; ++b)
        for (int c = b + 1; c < n && !inside; ++c) {
          // A triangle with v as a corner says nothing about v being interior.
          if (a == v || b == v || c == v) continue;
          // v is strictly inside when it is on the same side of all three edges. Both signs are
          // accepted because a, b, c come in index order and may wind either way.
          const double s1 = side(a, b, v), s2 = side(b, c, v), s3 = side(c, a, v);
          inside = (s1 > 0 && s2 > 0 && s3 > 0) || (s1 < 0 && s2 < 0 && s3 < 0);
        }
    if (!inside) ext.push_back(v);
  }
  return ext;
}

TEST(Polygon2, HullMatchesBruteForceExtremePoints) {
  std::mt19937 rng(71);
  std::uniform_real_distribution<float> u(-5.0f, 5.0f);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    // Sizes run from 3 to 32, which includes the bare triangle, where each point is a corner.
    const int n = 3 + trial % 30;
    Poly pts(n);
    for (Vec2& v : pts) v = {u(rng), u(rng)};
    // The hull call sorts pts in place, while the brute-force result holds indices into the
    // unsorted order, so a copy must be kept for the lookup below.
    const Poly original = pts;
    std::vector<int> ext = Brute_extreme(original);
    std::vector<Vec2> out(2 * n);
    const int32_t k = Polygon2_convex_hull(pts.data(), n, out.data());
    ASSERT_EQ(k, static_cast<int32_t>(ext.size()));
    // Trim to the hull before taking the area; the leftover slots would otherwise count as
    // corners.
    out.resize(k);
    EXPECT_GT(Signed_area(out), 0.0);  // counter-clockwise
    for (int e : ext) {
      bool found = false;
      for (const Vec2& v : out) found |= v.x == original[e].x && v.y == original[e].y;
      EXPECT_TRUE(found) << e;
    }
    // The hull starts at the lowest point in x, y order.
    for (const Vec2& v : out) EXPECT_FALSE(Point2_compare_xy(v, out[0]));
  }
}

TEST(Polygon2, ContainsWithMarginOnTheUnitSquare) {
  const Poly sq = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The margin is the distance the point must keep from the edges. The centre is 0.5 from each
  // edge, so 0.4 passes and 0.6 fails; (0.1, 0.5) is 0.1 from the left edge, so 0.05 passes and
  // 0.15 fails. NaN in the point or the margin must give false.
  const struct {
    Vec2 p;
    float margin;
    bool in;
  } cases[] = {
      {{0.5f, 0.5f}, 0.4f, true},  {{0.5f, 0.5f}, 0.6f, false}, {{0.1f, 0.5f}, 0.05f, true},
      {{0.1f, 0.5f}, 0.15f, false}, {{1.5f, 0.5f}, 0.0f, false}, {{1.0f, 0.5f}, 0.0f, true},  // on the edge
      {{nan, 0.5f}, 0.0f, false},  {{0.5f, 0.5f}, nan, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Polygon2_contains_with_margin(sq.data(), 4, c.p, c.margin), c.in) << c.p.x << " " << c.margin;
  // Two points enclose no region, so the answer is false even at margin 0.
  EXPECT_FALSE(Polygon2_contains_with_margin(sq.data(), 2, {0.5f, 0.1f}, 0.0f));
}

TEST(Polygon2, ClipHalfPlaneClosedForm) {
  const Poly sq = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  Vec2 out[kPolygon2Capacity];
  // x >= 1 keeps the right half.
  int32_t k = Polygon2_clip_half_plane(sq.data(), 4, out, 1, 0, 1);
  EXPECT_EQ(k, 4);
  EXPECT_FLOAT_EQ(Polygon2_area(out, k), 2.0f);
  // Everything inside, nothing inside.
  EXPECT_EQ(Polygon2_clip_half_plane(sq.data(), 4, out, 1, 0, -1), 4);
  // The arguments after the buffer are a normal and an offset, and points with normal · p >=
  // offset are kept. No corner of the square reaches x = 3, so the result is empty.
  EXPECT_EQ(Polygon2_clip_half_plane(sq.data(), 4, out, 1, 0, 3), 0);
}

TEST(Polygon2, ClipOutputStopsAt128Points) {
  // A 128-gon with one corner cut off needs 129 points; the last is dropped.
  Poly ring(128);
  // Corner 0 is at x = 1 and its neighbours at about x = 0.9988. The half-plane below keeps x <=
  // 0.9999, so it removes corner 0 alone and adds two crossings: 128 - 1 + 2 = 129.
  for (int i = 0; i < 128; ++i) {
    const double t = 2 * M_PI * i / 128;
    ring[i] = {static_cast<float>(std::cos(t)), static_cast<float>(std::sin(t))};
  }
  // The extra slots hold -9, so a write just past the capacity shows up in the checks below.
  std::vector<Vec2> out(kPolygon2Capacity + 8, Vec2{-9, -9});
  EXPECT_EQ(Polygon2_clip_half_plane(ring.data(), 128, out.data(), -1, 0, -0.9999f), kPolygon2Capacity);
  EXPECT_EQ(out[kPolygon2Capacity].x, -9.0f);
  EXPECT_EQ(Polygon2_clip_convex(ring.data(), 128, ring.data(), 128, out.data()), kPolygon2Capacity);
  EXPECT_EQ(out[kPolygon2Capacity].x, -9.0f);
}

TEST(Polygon2, ClipConvexOfDisjointAndNestedSquares) {
  const Poly a = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const Poly far = {{3, 3}, {4, 3}, {4, 4}, {3, 4}};
  const Poly big = {{-1, -1}, {2, -1}, {2, 2}, {-1, 2}};
  Vec2 out[kPolygon2Capacity];
  EXPECT_EQ(Polygon2_clip_convex(a.data(), 4, far.data(), 4, out), 0);
  const int32_t k = Polygon2_clip_convex(a.data(), 4, big.data(), 4, out);
  EXPECT_EQ(k, 4);
  EXPECT_FLOAT_EQ(Polygon2_area(out, k), 1.0f);
  // With the roles swapped the region is the same unit square, so the area must agree whichever
  // polygon does the clipping.
  const int32_t j = Polygon2_clip_convex(big.data(), 4, a.data(), 4, out);
  EXPECT_FLOAT_EQ(Polygon2_area(out, j), 1.0f);
}

#ifdef BRIM_PYTHON
// A random strictly convex polygon: points of an ellipse at sorted angles.
Poly Random_convex(std::mt19937& rng) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  // Draws 3 to 16 angles; a draw of 0.5 gives 3 + 7 = 10. The final corner count can be lower once
  // close neighbours are dropped.
  const int n = 3 + static_cast<int>(u(rng) * 14);
  const double cx = 4 * u(rng) - 2, cy = 4 * u(rng) - 2, rx = 0.3 + 2 * u(rng), ry = 0.3 + 2 * u(rng);
  const double turn = 2 * M_PI * u(rng);
  std::vector<double> t(n);
  for (double& v : t) v = 2 * M_PI * u(rng);
  // Sorted angles visit the ellipse counter-clockwise without crossing, and the rotation and shift
  // below preserve that winding.
  std::sort(t.begin(), t.end());
  Poly p;
  for (double a : t) {
    const double x = rx * std::cos(a), y = ry * std::sin(a);
    p.push_back({static_cast<float>(cx + x * std::cos(turn) - y * std::sin(turn)),
                 static_cast<float>(cy + x * std::sin(turn) + y * std::cos(turn))});
  }
  // Angles too close give near-repeated corners; drop them so the oracle's
  // corner set and ours describe the same polygon.
  Poly q;
  for (const Vec2& v : p)
    if (q.empty() || std::hypot(v.x - q.back().x, v.y - q.back().y) > 1e-2) q.push_back(v);
  // The loop compares each point only with the one kept before it, so the closing pair, last
  // against first, needs its own check.
  if (q.size() > 1 && std::hypot(q[0].x - q.back().x, q[0].y - q.back().y) <= 1e-2) q.pop_back();
  // Too few corners left means drawing again from the same generator, so the sequence stays
  // repeatable for a given seed.
  return q.size() >= 3 ? q : Random_convex(rng);
}

// Appends one polygon record: the corner count as a float, then x, y pairs. The counts are small
// enough for float to hold exactly.
void Put(std::vector<float>& s, const Poly& p) {
  s.push_back(static_cast<float>(p.size()));
  for (const Vec2& v : p) {
    s.push_back(v.x);
    s.push_back(v.y);
  }
}

// Writes the stream as raw floats, runs the script in the given mode and reads its output back as
// raw doubles. A failing command gives an empty vector, which callers must check before indexing.
std::vector<double> Run_oracle(const char* mode, const std::vector<float>& stream) {
  const std::string in = ::brim::test::Temp_path("polygon2_") + mode + "_in.bin";
  const std::string out = ::brim::test::Temp_path("polygon2_") + mode + "_out.bin";
  {
    // The inner scope closes the stream, so the data is flushed to disk before the script opens
    // the file.
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size() * 4));
  }
  const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_TESTS_SOURCE_DIR +
                          "/instancing/settle_supports/polygon2_oracle.py " + mode + " " + in + " " + out;
  if (std::system(cmd.c_str()) != 0) return {};
  // Opening at the end makes tellg return the file size, which divided by 8 is the number of
  // doubles; the read position is then moved back to the start.
  std::ifstream f(out, std::ios::binary | std::ios::ate);
  std::vector<double> v(static_cast<size_t>(f.tellg()) / 8);
  f.seekg(0);
  f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * 8));
  std::remove(in.c_str());
  std::remove(out.c_str());
  return v;
}

// Distance from p to the closest of k corners stored as x, y pairs from index at. With no corners
// it stays 1e30, which fails any tolerance check.
double Nearest(const Vec2& p, const std::vector<double>& ref, size_t at, size_t k) {
  double best = 1e30;
  for (size_t i = 0; i < k; ++i) best = std::min(best, std::hypot(p.x - ref[at + 2 * i], p.y - ref[at + 2 * i + 1]));
  return best;
}

// Our clip result against the oracle's corners: the same area, every point
// of ours at a corner, every corner among our points.
void Expect_same_region(const Vec2* ours, int32_t k, const std::vector<double>& ref, size_t* at) {
  // Each oracle record is a corner count followed by that many x, y pairs. The cursor steps past
  // the count here and past the pairs at the end, so calls must follow the order in which the
  // records were written.
  const size_t m = static_cast<size_t>(ref[(*at)++]);
  Poly corners;
  for (size_t i = 0; i < m; ++i)
    corners.push_back({static_cast<float>(ref[*at + 2 * i]), static_cast<float>(ref[*at + 2 * i + 1])});
  // The signed area is compared with our unsigned one, so the oracle's corners must be
  // counter-clockwise. Fewer than three corners count as area 0, and our result may then hold
  // points as long as they enclose almost nothing.
  const double want = m >= 3 ? Signed_area(corners) : 0.0;
  EXPECT_NEAR(Polygon2_area(ours, k), want, 2e-4);
  if (m >= 3) {
    for (int32_t i = 0; i < k; ++i) EXPECT_LT(Nearest(ours[i], ref, *at, m), 2e-4) << "point " << i;
    // The loop above catches points that are not corners; this one catches corners we missed.
    // Repeated points on our side pass both.
    for (size_t i = 0; i < m; ++i) {
      double best = 1e30;
      for (int32_t j = 0; j < k; ++j)
        best = std::min(best, std::hypot(ours[j].x - ref[*at + 2 * i], ours[j].y - ref[*at + 2 * i + 1]));
      EXPECT_LT(best, 2e-4) << "corner " << i;
    }
  }
  *at += 2 * m;
}

TEST(Polygon2, ClipHalfPlaneMatchesNumpyBruteForce) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<Poly> polys;
  std::vector<Vec3> lines;
  std::vector<float> stream;
  for (int i = 0; i < 300; ++i) {
    polys.push_back(Random_convex(rng));
    // A unit normal at angle th and a random point the line passes through. The offset is the dot
    // product of the two, which puts the line near the polygons, whose centres lie within 2 of the
    // origin on each axis.
    const float th = 6.2831853f * u(rng), px = 6 * u(rng) - 3, py = 6 * u(rng) - 3;
    lines.push_back({std::cos(th), std::sin(th), std::cos(th) * px + std::sin(th) * py});
    Put(stream, polys.back());
    stream.insert(stream.end(), {lines.back().x, lines.back().y, lines.back().z});
  }
  const std::vector<double> ref = Run_oracle("clip_half_plane", stream);
  ASSERT_FALSE(ref.empty()) << "the numpy oracle did not run";
  size_t at = 0;
  int cut = 0;
  for (size_t i = 0; i < polys.size(); ++i) {
    SCOPED_TRACE(i);
    Vec2 out[kPolygon2Capacity];
    const int32_t k = Polygon2_clip_half_plane(polys[i].data(), static_cast<int32_t>(polys[i].size()), out,
                                               lines[i].x, lines[i].y, lines[i].z);
    // Counts results whose corner number changed. A cut that removes two corners and adds two goes
    // uncounted, so this is a lower bound.
    cut += k > 0 && k != static_cast<int32_t>(polys[i].size());
    Expect_same_region(out, k, ref, &at);
  }
  // Reading exactly to the end shows that the records stayed in step with the polygons.
  EXPECT_EQ(at, ref.size());
  EXPECT_GT(cut, 50);  // the lines really cut many polygons
}

TEST(Polygon2, ClipConvexMatchesNumpyBruteForce) {
  std::mt19937 rng(9);
  std::vector<std::pair<Poly, Poly>> pairs;
  std::vector<float> stream;
  for (int i = 0; i < 300; ++i) {
    // The order in which the two arguments are drawn is up to the compiler. The stream is written
    // from the stored pair, so both sides still see the same polygons.
    pairs.emplace_back(Random_convex(rng), Random_convex(rng));
    Put(stream, pairs.back().first);
    Put(stream, pairs.back().second);
  }
  const std::vector<double> ref = Run_oracle("clip_convex", stream);
  ASSERT_FALSE(ref.empty()) << "the numpy oracle did not run";
  size_t at = 0;
  int overlapping = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(i);
    const Poly& a = pairs[i].first;
    const Poly& b = pairs[i].second;
    Vec2 out[kPolygon2Capacity];
    const int32_t k =
        Polygon2_clip_convex(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()), out);
    overlapping += k >= 3;
    Expect_same_region(out, k, ref, &at);
  }
  EXPECT_EQ(at, ref.size());
  // Guards against a run where nearly all pairs are disjoint and the comparison would prove
  // little.
  EXPECT_GT(overlapping, 50);
}

TEST(Polygon2, ContainsWithMarginMatchesNumpyBruteForce) {
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  struct Case {
    Poly p;
    Vec2 q;
    float margin;
  };
  std::vector<Case> cases;
  std::vector<float> stream;
  // The factor i % 4 != 0 is 0 for every fourth case, so 500 of the 2000 cases test plain
  // containment with margin 0.
  for (int i = 0; i < 2000; ++i) {
    // Points spread over the polygon's box, a little beyond it.
    Case c{Random_convex(rng), {0, 0}, 0.5f * u(rng) * (i % 4 != 0)};
    float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
    for (const Vec2& v : c.p) {
      lo[0] = std::min(lo[0], v.x), hi[0] = std::max(hi[0], v.x);
      lo[1] = std::min(lo[1], v.y), hi[1] = std::max(hi[1], v.y);
    }
    // The point is uniform over the box widened by 0.2 on each side: for an extent of 0 to 1 it
    // runs from -0.2 to 1.2.
    c.q = {lo[0] - 0.2f + (hi[0] - lo[0] + 0.4f) * u(rng), lo[1] - 0.2f + (hi[1] - lo[1] + 0.4f) * u(rng)};
    Put(stream, c.p);
    stream.insert(stream.end(), {c.q.x, c.q.y, c.margin});
    cases.push_back(c);
  }
  const std::vector<double> ref = Run_oracle("contains", stream);
  // The oracle returns one slack per case, positive when the point is inside by more than the
  // margin. The size must match before the loop indexes it.
  ASSERT_EQ(ref.size(), cases.size()) << "the numpy oracle did not run";
  int inside = 0, decided = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    if (std::fabs(ref[i]) < 1e-4) continue;  // too close to call in float
    ++decided;
    const bool want = ref[i] > 0;
    inside += want;
    EXPECT_EQ(Polygon2_contains_with_margin(cases[i].p.data(), static_cast<int32_t>(cases[i].p.size()), cases[i].q,
                                            cases[i].margin),
              want)
        << i << " slack " << ref[i];
  }
  // At most 99 cases may fall in the undecided band, and both answers must occur often enough that
  // a routine returning a constant could not pass.
  EXPECT_GT(decided, 1900);
  EXPECT_GT(inside, 400);
  EXPECT_GT(decided - inside, 400);
}
#endif

}  // namespace
}  // namespace brim
