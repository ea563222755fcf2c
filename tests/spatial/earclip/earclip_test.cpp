// Ear clipping: triangle counts against n + 2h - 2, triangle areas summing
// to the polygon's area, one winding for every triangle whatever the input
// orientation, on simple shapes, glyph outlines with holes, holes whose
// leftmost points share x, and degenerate rings.
#include "spatial/earclip/earclip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace brim {
namespace {

using Ring = std::vector<Vec2>;

// All rings share one point array: the outer ring first, then each hole, with holes[k] holding the
// index where hole k begins. A ring runs up to the next start or to the end of points. The outer
// ring's start is implied to be 0 and is not stored, so add_outer has to run before the first
// add_hole. A four-point square plus one hole gives holes = {4}.
struct Polygon {
  std::vector<Vec2> points;
  std::vector<uint64_t> holes;  // hole starts
  void add_outer(const Ring& r) { points.insert(points.end(), r.begin(), r.end()); }
  void add_hole(const Ring& r) {
    // The start is the size before the insert; taken afterwards it would point past the hole's own
    // vertices.
    holes.push_back(points.size());
    points.insert(points.end(), r.begin(), r.end());
  }
};

struct Result {
  uint64_t count = 0;
  std::vector<uint32_t> indices;
};

// Runs the triangulator into a buffer sized by its own upper bound, then trims the buffer to the
// triangles reported, so callers can compare or scan indices without knowing the count.
Result Triangulate(const Polygon& p) {
  Result r;
  const uint64_t max = EarClip_max_triangles(p.points.size(), p.holes.size());
  // The fill value is no valid index here, so a triangle that is counted but never written fails
  // the index check in ExpectCovers.
  r.indices.assign(3 * max, 0xFFFFFFFFu);
  r.count = EarClip_triangulate(p.points.data(), p.points.size(), p.holes.empty() ? nullptr : p.holes.data(),
                                p.holes.size(), r.indices.data());
  EXPECT_LE(r.count, max);
  r.indices.resize(3 * r.count);
  return r;
}

// Shoelace sum, positive for counter-clockwise rings and negative for clockwise ones. j trails i
// and starts at the last vertex, which brings in the closing edge. The unit square sums to 2 and
// returns 1. The products are taken in double so that float rounding does not eat into the tight
// area tolerance.
double RingArea(const Ring& r) {
  double a = 0;
  for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++)
    a += (static_cast<double>(r[j].x) * r[i].y - static_cast<double>(r[i].x) * r[j].y);
  return a / 2;
}

// Half the cross product of two edges from the first corner, so the sign carries the winding:
// (0,0), (1,0), (0,1) gives +0.5, and swapping the last two corners gives -0.5.
double TriangleArea(const std::vector<Vec2>& p, const uint32_t* t) {
  const double ax = p[t[0]].x, ay = p[t[0]].y, bx = p[t[1]].x, by = p[t[1]].y, cx = p[t[2]].x, cy = p[t[2]].y;
  return ((bx - ax) * (cy - ay) - (by - ay) * (cx - ax)) / 2;
}

// Counter-clockwise triangles of valid indices covering the polygon's area.
void ExpectCovers(const Polygon& p, const Result& r, double area) {
  double sum = 0;
  for (uint64_t t = 0; t < r.count; ++t) {
    const uint32_t* tri = &r.indices[3 * t];
    // This has to come before TriangleArea, which reads the points without a bounds check. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    for (int k = 0; k < 3; ++k) ASSERT_LT(tri[k], p.points.size());
    const double a = TriangleArea(p.points, tri);
    // Requiring each area to be positive is what gives the sum its meaning: an inverted triangle
    // could otherwise cancel out an overlapping one and still reach the right total.
    EXPECT_GT(a, 0) << "triangle " << t << " is inverted or flat";
    sum += a;
  }
  // The tolerance is relative for areas above 1 and absolute below, so an area of 12 allows
  // 1.2e-8.
  EXPECT_NEAR(sum, area, 1e-9 * std::max(1.0, area));
}

Ring Reversed(Ring r) { return Ring(r.rbegin(), r.rend()); }

Ring Circle(double cx, double cy, double rx, double ry, int n, double from = 0, double to = 2 * M_PI,
            bool closed = true) {
  Ring r;
  // A closed curve divides the range by n, so the last point stops one step short of the first
  // instead of repeating it. An open one divides by n - 1 and ends exactly at `to`. With n = 4, a
  // full closed turn gives 0, 90, 180 and 270 degrees.
  const int steps = closed ? n : n - 1;
  for (int i = 0; i < n; ++i) {
    const double a = from + (to - from) * i / steps;
    r.push_back({static_cast<float>(cx + rx * std::cos(a)), static_cast<float>(cy + ry * std::sin(a))});
  }
  return r;
}

// Radii alternate between 1.0 and 0.4, which makes every second vertex reflex. Star(5) has 10
// vertices and so should give 8 triangles.
Ring Star(int spikes) {
  Ring r;
  for (int i = 0; i < 2 * spikes; ++i) {
    const double a = i * M_PI / spikes, rad = i % 2 ? 0.4 : 1.0;
    r.push_back({static_cast<float>(rad * std::cos(a)), static_cast<float>(rad * std::sin(a))});
  }
  return r;
}

// The figure "8": a waisted outline around two oval counters.
Polygon Eight() {
  Polygon p;
  Ring outer;
  for (int i = 0; i < 96; ++i) {
    const double phi = i * 2 * M_PI / 96;  // from the +y axis
    // The radius is 1.6 at the top and bottom and 0.8 at the sides, which forms the waist. With
    // sine for x and cosine for y the outline runs clockwise, while the holes from Circle run
    // counter-clockwise.
    const double r = 1.2 + 0.4 * std::cos(2 * phi);
    outer.push_back({static_cast<float>(r * std::sin(phi)), static_cast<float>(r * std::cos(phi))});
  }
  p.add_outer(outer);
  p.add_hole(Circle(0, 0.8, 0.3, 0.4, 40));
  p.add_hole(Circle(0, -0.8, 0.3, 0.4, 40));
  return p;
}

// The letter "B": a straight stem, two bowls, two D-shaped counters whose
// flat left sides share x = 0.25.
Ring BOuter() {
  // The outline runs clockwise, up the stem first. The point (0.9, 2) is already the top of the
  // upper bowl's arc, which is why the loop below starts at 1.
  Ring r = {{0, 0}, {0, 2}, {0.9f, 2}};
  const double step = M_PI / 24;
  for (int i = 1; i < 23; ++i) {
    const double a = M_PI / 2 - i * step * 170.0 / 180.0;
    r.push_back({static_cast<float>(0.9 + 0.5 * std::cos(a)), static_cast<float>(1.5 + 0.5 * std::sin(a))});
  }
  r.push_back({0.8f, 1.0f});
  for (int i = 1; i < 23; ++i) {
    const double a = M_PI * 80.0 / 180.0 - i * step * 170.0 / 180.0;
    r.push_back({static_cast<float>(0.95 + 0.5 * std::cos(a)), static_cast<float>(0.5 + 0.5 * std::sin(a))});
  }
  r.push_back({0.95f, 0});
  return r;
}
Ring DCounter(float y0, float y1, float xr, float dx = 0) {
  const float r = (y1 - y0) / 2, cy = (y0 + y1) / 2;
  Ring out = {{0.25f + dx, y0}};
  for (int i = 0; i <= 16; ++i) {
    // The half-step offset keeps the arc's ends short of -90 and +90 degrees, so its points stay
    // strictly between y0 and y1 and do not fall on the lines of the flat corners.
    const double a = -M_PI / 2 + (i + 0.5) * M_PI / 17;
    out.push_back({static_cast<float>(xr + dx + r * std::cos(a)), static_cast<float>(cy + r * std::sin(a))});
  }
  out.push_back({0.25f + dx, y1});
  return out;
}
// upper_first changes only the order in which the holes are listed. The nudges stay tied to the
// upper and lower counter by shape, not by position in the list.
Polygon LetterB(bool upper_first, float nudge_upper = 0, float nudge_lower = 0) {
  Polygon p;
  p.add_outer(BOuter());
  const Ring upper = DCounter(1.25f, 1.75f, 0.85f, nudge_upper), lower = DCounter(0.25f, 0.75f, 0.9f, nudge_lower);
  p.add_hole(upper_first ? upper : lower);
  p.add_hole(upper_first ? lower : upper);
  return p;
}

double Area(const Polygon& p) {
  std::vector<uint64_t> starts = p.holes;
  // With 0 in front and the point count at the end, ring k is the range from starts[k] to starts[k
  // + 1], the last ring included.
  starts.insert(starts.begin(), 0);
  starts.push_back(p.points.size());
  double a = 0;
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    const Ring r(p.points.begin() + static_cast<long>(starts[k]), p.points.begin() + static_cast<long>(starts[k + 1]));
    // Absolute values make the result independent of each ring's winding: a 4 x 4 square with a 2
    // x 2 hole gives 16 - 4 = 12.
    a += k == 0 ? std::fabs(RingArea(r)) : -std::fabs(RingArea(r));
  }
  return a;
}

TEST(EarClip, MaxTriangles) {
  // Each row is points, holes, expected bound. {8, 1} gives 8 + 2 - 2 = 8. {0, 0} has to give 0,
  // although the unsigned formula alone would wrap.
  const uint64_t cases[][3] = {{0, 0, 0}, {2, 0, 0}, {3, 0, 1}, {4, 0, 2}, {8, 1, 8}, {1, 1, 1}, {10, 3, 14}};
  for (const auto& c : cases) EXPECT_EQ(EarClip_max_triangles(c[0], c[1]), c[2]) << c[0] << ", " << c[1];
}

TEST(EarClip, SimplePolygonsInBothWindings) {
  const Ring L = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 3}, {0, 3}};
  const std::vector<std::pair<const char*, Ring>> shapes = {
      {"triangle", {{0, 0}, {1, 0}, {0, 1}}},
      {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
      {"L", L},
      {"star", Star(5)},
      {"many-spiked star", Star(40)},
      {"circle", Circle(3, -2, 5, 2, 500)},
      {"comb",
       [] {
         Ring r;
         for (int i = 0; i < 20; ++i) {
           r.push_back({static_cast<float>(2 * i), 0});
           r.push_back({static_cast<float>(2 * i + 1), 5});
         }
         r.push_back({40, -1});
         r.push_back({-1, -1});
         return r;
       }()},
  };
  for (const auto& [name, ring] : shapes) {
    for (bool reverse : {false, true}) {
      SCOPED_TRACE(std::string(name) + (reverse ? " clockwise" : ""));
      Polygon p;
      p.add_outer(reverse ? Reversed(ring) : ring);
      const Result r = Triangulate(p);
      EXPECT_EQ(r.count, ring.size() - 2);
      // The comb is listed clockwise as it stands, so its signed area is negative; the absolute
      // value gives the expected total for either direction.
      ExpectCovers(p, r, std::fabs(RingArea(ring)));
    }
  }
}

TEST(EarClip, TooFewPointsAndNullArguments) {
  const Vec2 pts[3] = {{0, 0}, {1, 0}, {0, 1}};
  uint32_t out[3] = {9, 9, 9};
  EXPECT_EQ(EarClip_triangulate(pts, 2, nullptr, 0, out), 0u);
  EXPECT_EQ(EarClip_triangulate(nullptr, 3, nullptr, 0, out), 0u);
  EXPECT_EQ(EarClip_triangulate(pts, 3, nullptr, 0, nullptr), 0u);
  ASSERT_EQ(EarClip_triangulate(pts, 3, nullptr, 0, out), 1u);
  std::vector<uint32_t> got(out, out + 3);
  // Sorted because the test does not fix which corner a triangle starts from.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 2}));
  // Three points on a line, and a ring whose points all coincide.
  const Vec2 line[3] = {{0, 0}, {1, 1}, {2, 2}};
  EXPECT_EQ(EarClip_triangulate(line, 3, nullptr, 0, out), 0u);
  const Vec2 same[4] = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
  EXPECT_EQ(EarClip_triangulate(same, 4, nullptr, 0, out), 0u);
}

TEST(EarClip, SquareWithSquareHole) {
  for (bool reverse_hole : {false, true}) {
    Polygon p;
    p.add_outer({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
    const Ring hole = {{1, 1}, {3, 1}, {3, 3}, {1, 3}};
    p.add_hole(reverse_hole ? Reversed(hole) : hole);
    const Result r = Triangulate(p);
    EXPECT_EQ(r.count, 8u);
    ExpectCovers(p, r, 12);
  }
}

TEST(EarClip, GlyphOutlinesWithCounters) {
  struct Case {
    const char* name;
    Polygon p;
  };
  std::vector<Case> cases = {{"8", Eight()}, {"B", LetterB(true)}, {"B, lower counter first", LetterB(false)}};
  {
    Polygon o;
    o.add_outer(Circle(0, 0, 1, 1.3, 64));
    o.add_hole(Circle(0, 0, 0.6, 0.9, 48));
    cases.push_back({"O", o});
  }
  {
    // A row of counters with equal leftmost x in one column.
    Polygon grid;
    grid.add_outer({{0, 0}, {10, 0}, {10, 21}, {0, 21}});
    for (int k = 0; k < 10; ++k) {
      const float y = 1 + 2 * k;
      // Slot k spans y from 1 + 2k to 2 + 2k, and each has two vertices at x = 2, so the leftmost
      // x ties within a hole as well as between holes.
      grid.add_hole({{2, y}, {2, y + 1}, {8, y + 1}, {8, y}});
    }
    cases.push_back({"ten stacked slots", grid});
  }
  for (const Case& c : cases) {
    for (bool reverse_outer : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reverse_outer ? " reversed" : ""));
      Polygon p = c.p;
      if (reverse_outer) {
        const uint64_t end = p.holes.empty() ? p.points.size() : p.holes[0];
        // Only the range before the first hole start is reversed, so the hole starts stay valid
        // and the outer ring's winding changes relative to the holes.
        std::reverse(p.points.begin(), p.points.begin() + static_cast<long>(end));
      }
      const Result r = Triangulate(p);
      // For the "B" this is 49 outline points plus two counters of 19, or 87, giving 87 + 4 - 2 =
      // 89 triangles.
      EXPECT_EQ(r.count, p.points.size() + 2 * p.holes.size() - 2);
      ExpectCovers(p, r, Area(p));
    }
  }
}

// Holes whose leftmost points share x are bridged in their input order: the
// same triangles as when the later hole sits a hair to the right.
TEST(EarClip, EqualLeftmostHolesBridgeInInputOrder) {
  const Result upper_first = Triangulate(LetterB(true));
  const Result lower_first = Triangulate(LetterB(false));
  // The second-listed hole is the one nudged right, which settles the order without a tie. The
  // hole order is the same on both sides, so the indices name the same vertices and can be
  // compared directly.
  EXPECT_EQ(upper_first.indices, Triangulate(LetterB(true, 0, 1e-4f)).indices);
  EXPECT_EQ(lower_first.indices, Triangulate(LetterB(false, 1e-4f, 0)).indices);
  // The order matters here, so the check above is not vacuous (the two
  // listings name the same vertices with different indices: compare the
  // upper-first result against the lower-first input bridged upper first).
  const Result swapped = Triangulate(LetterB(false, 0, 1e-4f));
  EXPECT_NE(lower_first.indices, swapped.indices);
}

TEST(EarClip, SingleVertexHoleKeepsItsVertex) {
  Polygon p;
  p.add_outer({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
  p.add_hole({{1.5f, 2.5f}});
  const Result r = Triangulate(p);
  EXPECT_LE(r.count, EarClip_max_triangles(5, 1));
  // Index 4 is the hole's only point, after the four corners.
  EXPECT_NE(std::find(r.indices.begin(), r.indices.end(), 4u), r.indices.end());
  ExpectCovers(p, r, 16);
  // Every triangle that uses the vertex has it as a real corner.
  EXPECT_EQ(r.count, 4u);
}

TEST(EarClip, RepeatedClosingVertexAndCollinearPoints) {
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "clockwise" : "counter-clockwise");
    Polygon closed;
    const Ring ring = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    closed.add_outer(reverse ? Reversed(ring) : ring);
    const Result r = Triangulate(closed);
    // Five points would allow three triangles, but the repeated corner adds no area, and a flat
    // triangle would fail ExpectCovers.
    EXPECT_EQ(r.count, 2u);
    ExpectCovers(closed, r, 1);

    // Midpoints on every side of a square: no sliver triangles.
    Polygon mid;
    const Ring m = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
    mid.add_outer(reverse ? Reversed(m) : m);
    const Result rm = Triangulate(mid);
    EXPECT_LE(rm.count, 6u);
    ExpectCovers(mid, rm, 4);
  }
}

TEST(EarClip, SelfTouchingOutlinesDoNotCrash) {
  // A figure eight crossing itself, and a bow tie touching at one vertex.
  std::vector<Ring> rings;
  Ring eight;
  for (int i = 0; i < 64; ++i) {
    const double t = i * 2 * M_PI / 64;
    eight.push_back({static_cast<float>(std::sin(t)), static_cast<float>(std::sin(t) * std::cos(t))});
  }
  rings.push_back(eight);
  rings.push_back({{0, 0}, {2, 2}, {2, 0}, {1, 1}, {0, 2}, {-1, 1}});
  rings.push_back({{0, 0}, {2, 0}, {1, 1}, {2, 2}, {0, 2}, {1, 1}});
  for (const Ring& ring : rings) {
    Polygon p;
    p.add_outer(ring);
    const Result r = Triangulate(p);
    // These rings have no well-defined area or triangle count, so only the index range is checked,
    // besides the bound inside Triangulate.
    for (uint32_t i : r.indices) EXPECT_LT(i, ring.size());
  }
}

TEST(EarClip, HoleStartsBeyondThePointsAreEmptyHoles) {
  const Vec2 pts[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const uint64_t starts[2] = {4, 1000};
  std::vector<uint32_t> out(3 * EarClip_max_triangles(4, 2));
  // Both holes are empty, so the square still gives 4 - 2 = 2 triangles.
  EXPECT_EQ(EarClip_triangulate(pts, 4, starts, 2, out.data()), 2u);
  const uint64_t past[1] = {1000};
  // Here the first start is itself past the end, so the outer ring must stop at the point count
  // and not at 1000.
  EXPECT_EQ(EarClip_triangulate(pts, 4, past, 1, out.data()), 2u);
}

}  // namespace
}  // namespace brim
