// Traced outlines against the pixel boundary found by brute force: for
// masks built here (squares, discs, rings, islands in holes, seeded blobs),
// each island's outer outline is the boundary of the island with its holes
// filled, flood-filled from the image border. Every face must come from one
// island's outline, lie within the tolerance of all of it, keep no corner in
// line with its neighbours, hold the island's area to within the tolerance
// times its perimeter, and come out the same, mirrored, without the flip.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/shapeforge.h"
#include "image/texture/texture.h"
#include "opacity/trace/trace.h"
#include "trace_distance.h"

namespace brim {
namespace {

struct Mask {
  int w = 0, h = 0;
  std::vector<uint8_t> on;  // row-major, 1 opaque
  bool at(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h && on[size_t(y) * w + x]; }
};

Mask Blank(int w, int h) { return Mask{w, h, std::vector<uint8_t>(size_t(w) * h, 0)}; }

void Disc(Mask* m, double cx, double cy, double r, uint8_t v = 1) {
  for (int y = 0; y < m->h; ++y)
    for (int x = 0; x < m->w; ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) m->on[size_t(y) * m->w + x] = v;
}

void Rect(Mask* m, int x0, int y0, int w, int h, uint8_t v = 1) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) m->on[size_t(y) * m->w + x] = v;
}

// Fills one pixel of every 2 x 2 block whose opaque pixels meet only at a
// corner, until none is left: then islands and holes are the same under 4
// and 8 neighbours and every boundary is a simple lattice loop.
void Well_composed(Mask* m) {
  for (bool again = true; again;) {
    again = false;
    for (int y = 0; y + 1 < m->h; ++y)
      for (int x = 0; x + 1 < m->w; ++x) {
        const bool a = m->at(x, y), b = m->at(x + 1, y), c = m->at(x, y + 1), d = m->at(x + 1, y + 1);
        if (a == d && b == c && a != b) {
          m->on[size_t(y) * m->w + x + (a ? 1 : 0)] = 1;
          again = true;
        }
      }
  }
}

// Discs and boxes of seeded sizes and places, some of them cut back out.
Mask Blobs(int w, int h, uint64_t seed) {
  Mask m = Blank(w, h);
  uint64_t s = seed;
  auto next = [&] { return double((s = s * 6364136223846793005ull + 1442695040888963407ull) >> 11) / 9007199254740992.0; };
  for (int i = 0; i < 14; ++i) {
    const double cx = next() * w, cy = next() * h, r = 1 + next() * 9;
    const uint8_t v = next() < 0.75 ? 1 : 0;
    if (next() < 0.6)
      Disc(&m, cx, cy, r, v);
    else
      Rect(&m, std::max(0, int(cx - r)), std::max(0, int(cy - r / 2)), std::min(w - std::max(0, int(cx - r)), int(2 * r) + 1),
           std::min(h - std::max(0, int(cy - r / 2)), int(r) + 1), v);
  }
  Well_composed(&m);
  return m;
}

struct Case {
  std::string name;
  Mask mask;
};

std::vector<Case> Cases() {
  std::vector<Case> out;
  {
    Mask m = Blank(40, 30);
    Rect(&m, 0, 0, 40, 30);
    out.push_back({"full_image", m});
  }
  {
    Mask m = Blank(64, 64);
    Disc(&m, 32, 32, 5.5);  // 97 pixels
    out.push_back({"small_disc", m});
  }
  {
    Mask m = Blank(64, 64);
    Rect(&m, 0, 0, 64, 64);
    Disc(&m, 32, 32, 5.5, 0);
    out.push_back({"small_hole", m});
  }
  {
    Mask m = Blank(70, 60);
    Disc(&m, 34.3, 29.1, 24);
    Disc(&m, 33.7, 30.4, 11, 0);
    Disc(&m, 33, 30, 4);  // an island inside the ring's hole
    Rect(&m, 62, 3, 5, 40);
    Rect(&m, 3, 52, 1, 1);  // a single pixel
    Rect(&m, 10, 55, 30, 2);
    Well_composed(&m);
    out.push_back({"ring_and_islands", m});
  }
  for (uint64_t seed : {3u, 17u, 91u, 2024u, 77777u}) {
    out.push_back({"blobs_" + std::to_string(seed), Blobs(60 + int(seed % 37), 50 + int(seed % 23), seed)});
  }
  return out;
}

using Point = std::pair<int, int>;

// The outer outline of every island, by brute force: its pixels with
// everything the flood from outside the image cannot reach through the
// island's complement.
struct Island {
  int64_t area = 0, perimeter = 0;
  std::vector<Point> boundary;  // lattice points on the outline
};

std::vector<Island> Islands(const Mask& m) {
  const int W = m.w + 2, H = m.h + 2;  // one transparent pixel all round
  std::vector<int> label(size_t(W) * H, -1);
  auto opaque = [&](int x, int y) { return m.at(x - 1, y - 1); };
  std::vector<int> stack;
  int count = 0;
  for (int y = 1; y < H - 1; ++y)
    for (int x = 1; x < W - 1; ++x) {
      if (!opaque(x, y) || label[size_t(y) * W + x] >= 0) continue;
      label[size_t(y) * W + x] = count;
      stack.assign(1, y * W + x);
      while (!stack.empty()) {
        const int q = stack.back();
        stack.pop_back();
        const int qx = q % W, qy = q / W;
        for (const auto& [dx, dy] : {Point{1, 0}, Point{-1, 0}, Point{0, 1}, Point{0, -1}}) {
          const int o = (qy + dy) * W + qx + dx;
          if (opaque(qx + dx, qy + dy) && label[size_t(o)] < 0) label[size_t(o)] = count, stack.push_back(o);
        }
      }
      ++count;
    }
  std::vector<Island> out(static_cast<size_t>(count));
  std::vector<uint8_t> outside(label.size());
  for (int l = 0; l < count; ++l) {
    std::fill(outside.begin(), outside.end(), 0);
    outside[0] = 1;
    stack.assign(1, 0);
    while (!stack.empty()) {
      const int q = stack.back();
      stack.pop_back();
      const int qx = q % W, qy = q / W;
      for (const auto& [dx, dy] : {Point{1, 0}, Point{-1, 0}, Point{0, 1}, Point{0, -1}}) {
        const int x = qx + dx, y = qy + dy;
        if (x < 0 || y < 0 || x >= W || y >= H) continue;
        const int o = y * W + x;
        if (!outside[size_t(o)] && label[size_t(o)] != l) outside[size_t(o)] = 1, stack.push_back(o);
      }
    }
    Island& is = out[size_t(l)];
    std::set<Point> points;
    for (int y = 1; y < H - 1; ++y)
      for (int x = 1; x < W - 1; ++x) {
        if (outside[size_t(y) * W + x]) continue;
        ++is.area;
        const int px = x - 1, py = y - 1;  // image pixel; its corners are lattice points
        const Point sides[4][2] = {{{px, py}, {px + 1, py}}, {{px, py + 1}, {px + 1, py + 1}},
                                   {{px, py}, {px, py + 1}}, {{px + 1, py}, {px + 1, py + 1}}};
        const Point across[4] = {{x, y - 1}, {x, y + 1}, {x - 1, y}, {x + 1, y}};
        for (int k = 0; k < 4; ++k)
          if (outside[size_t(across[k].second) * W + across[k].first]) {
            ++is.perimeter;
            points.insert(sides[k][0]);
            points.insert(sides[k][1]);
          }
      }
    is.boundary.assign(points.begin(), points.end());
  }
  return out;
}

struct Face {
  std::vector<double> xy;  // output units
};

std::vector<Face> Trace(const Mask& m, const OpacityTraceOptions& o) {
  std::vector<uint8_t> rgba(size_t(m.w) * m.h * 4, 255);
  for (size_t i = 0; i < m.on.size(); ++i) rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = m.on[i] ? 255 : 0;
  ::Texture* t = Vevuvez_Texture_from_rgba8(uint32_t(m.w), uint32_t(m.h), rgba.data());
  OpacityTraceResult r;
  OpacityTraceResult_init(&r);
  std::vector<Face> out;
  EXPECT_TRUE(OpacityTrace_run(&reinterpret_cast<brim::Texture*>(t)->image, &o, &r, 1));
  const Geometry& g = r.mesh;
  for (uint64_t f = 0; f + 1 < g.face_offsets.count; ++f) {
    Face face;
    for (int32_t c = g.face_offsets.data[f]; c < g.face_offsets.data[f + 1]; ++c) {
      const Vec3 p = VectorArray_get(&g.positions, uint64_t(g.corner_points.data[c]));
      face.xy.insert(face.xy.end(), {double(p.x), double(p.y)});
    }
    out.push_back(face);
  }
  OpacityTrace_result_free(&r);
  Vevuvez_release_texture(t);
  return out;
}

double Area(const std::vector<double>& xy) {
  double a = 0;
  const size_t n = xy.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    a += xy[2 * i] * xy[2 * j + 1] - xy[2 * j] * xy[2 * i + 1];
  }
  return a / 2;
}

using trace_test::Loop_distance;

// Output units back to the pixel lattice.
std::vector<double> To_lattice(const std::vector<double>& xy, const OpacityTraceOptions& o, const Mask& m) {
  std::vector<double> out(xy.size());
  for (size_t i = 0; i < xy.size(); i += 2) {
    double x = xy[i] / o.scale, y = xy[i + 1] / o.scale;
    if (o.flip_v) y = o.centre ? -y : m.h - y;
    if (o.centre) x += m.w / 2.0, y += m.h / 2.0;
    out[i] = x;
    out[i + 1] = y;
  }
  return out;
}

OpacityTraceOptions Options(float tolerance, int32_t connectivity, int32_t flip_v) {
  OpacityTraceOptions o;
  OpacityTraceOptions_init(&o);
  o.tolerance = tolerance;
  o.connectivity = connectivity;
  o.flip_v = flip_v;
  o.centre = 0;
  o.min_island_pixels = 1;
  o.min_region_pixels = 1;
  o.merge_distance = 0;
  return o;
}

// The faces of one trace against the islands.
void Check(const Mask& m, const std::vector<Island>& islands, const std::vector<Face>& faces,
                       const OpacityTraceOptions& o, const std::string& where) {
  std::map<Point, int> owner;
  for (size_t l = 0; l < islands.size(); ++l)
    for (const Point& p : islands[l].boundary) owner[p] = int(l);
  std::vector<int> faces_per_island(islands.size(), 0);
  const double tol = o.tolerance;
  for (size_t f = 0; f < faces.size(); ++f) {
    const std::string at = where + " face " + std::to_string(f);
    const std::vector<double> xy = To_lattice(faces[f].xy, o, m);
    const size_t n = xy.size() / 2;
    EXPECT_GT(Area(faces[f].xy), 0.0) << at << ": faces wind counter-clockwise";
    // Every corner is a lattice point of one island's outer outline.
    int l = -1;
    for (size_t i = 0; i < n; ++i) {
      const Point p{int(std::lround(xy[2 * i])), int(std::lround(xy[2 * i + 1]))};
      ASSERT_LT(std::fabs(xy[2 * i] - p.first) + std::fabs(xy[2 * i + 1] - p.second), 1e-4) << at;
      const auto it = owner.find(p);
      ASSERT_NE(it, owner.end()) << at << ": corner " << p.first << ", " << p.second << " is on no outer outline";
      if (l < 0) l = it->second;
      ASSERT_EQ(it->second, l) << at << ": corners of two islands";
    }
    ASSERT_GE(l, 0) << at;
    ++faces_per_island[size_t(l)];
    const Island& is = islands[size_t(l)];
    for (const Point& p : is.boundary)
      EXPECT_LE(Loop_distance(p.first, p.second, xy), tol + 1e-6) << at << ": outline point " << p.first << ", " << p.second;
    if (tol > 0) {
      for (size_t i = 0; i < n; ++i) {
        const size_t a = (i + n - 1) % n, b = (i + 1) % n;
        const double cross = (xy[2 * i] - xy[2 * a]) * (xy[2 * b + 1] - xy[2 * i + 1]) -
                             (xy[2 * i + 1] - xy[2 * a + 1]) * (xy[2 * b] - xy[2 * i]);
        EXPECT_NE(cross, 0.0) << at << ": corner " << xy[2 * i] << ", " << xy[2 * i + 1] << " in line with its neighbours";
      }
    }
    EXPECT_LE(std::fabs(std::fabs(Area(xy)) - double(is.area)), tol * double(is.perimeter) + 1e-6)
        << at << ": area " << Area(xy) << " of " << is.area;
  }
  for (size_t l = 0; l < islands.size(); ++l)
    EXPECT_EQ(faces_per_island[l], 1) << where << ": island " << l << " of area " << islands[l].area;
}

TEST(OpacityTraceOutline, FacesAreEachIslandsOuterOutlineWithinTheTolerance) {
  for (const Case& c : Cases()) {
    const std::vector<Island> islands = Islands(c.mask);
    ASSERT_FALSE(islands.empty()) << c.name;
    for (int32_t conn : {4, 8})
      for (float tol : {0.0f, 0.5f, 1.0f, 1.7f, 3.0f}) {
        std::vector<std::vector<Face>> by_flip;
        for (int32_t flip : {1, 0}) {
          const OpacityTraceOptions o = Options(tol, conn, flip);
          const std::string where = c.name + " connectivity " + std::to_string(conn) + " tolerance " +
                                    std::to_string(tol) + " flip_v " + std::to_string(flip);
          by_flip.push_back(Trace(c.mask, o));
          Check(c.mask, islands, by_flip.back(), o, where);
        }
        // Without the flip: the same outlines, mirrored, in the same order.
        const std::string where = c.name + " connectivity " + std::to_string(conn) + " tolerance " + std::to_string(tol);
        ASSERT_EQ(by_flip[0].size(), by_flip[1].size()) << where;
        for (size_t f = 0; f < by_flip[0].size(); ++f) {
          std::vector<Point> up, down;
          for (size_t i = 0; i < by_flip[0][f].xy.size(); i += 2)
            up.emplace_back(int(std::lround(by_flip[0][f].xy[i])), c.mask.h - int(std::lround(by_flip[0][f].xy[i + 1])));
          for (size_t i = 0; i < by_flip[1][f].xy.size(); i += 2)
            down.emplace_back(int(std::lround(by_flip[1][f].xy[i])), int(std::lround(by_flip[1][f].xy[i + 1])));
          std::sort(up.begin(), up.end());
          std::sort(down.begin(), down.end());
          EXPECT_EQ(up, down) << where << " face " << f;
        }
      }
  }
}

TEST(OpacityTraceOutline, CentreAndScaleMoveTheSameOutlines) {
  const Case c = Cases()[3];
  const std::vector<Island> islands = Islands(c.mask);
  for (int32_t flip : {0, 1}) {
    OpacityTraceOptions o = Options(1.0f, 4, flip);
    o.centre = 1;
    o.scale = 0.25f;  // the tolerance counts in pixels before the scale
    Check(c.mask, islands, Trace(c.mask, o), o, c.name + " centred, scaled, flip_v " + std::to_string(flip));
  }
}

TEST(OpacityTraceOutline, DefaultToleranceLeavesAFullImageItsFourCorners) {
  Mask m = Blank(256, 256);
  Rect(&m, 0, 0, 256, 256);
  for (int32_t flip : {0, 1}) {
    const std::vector<Face> faces = Trace(m, Options(1.0f, 8, flip));
    ASSERT_EQ(faces.size(), 1u) << "flip_v " << flip;
    EXPECT_EQ(faces[0].xy.size() / 2, 4u) << "flip_v " << flip;
    EXPECT_DOUBLE_EQ(Area(faces[0].xy), 65536.0) << "flip_v " << flip;
  }
}

// Long straight staircase runs and long arcs, at seeded sizes, places and
// slopes: diamonds, discs and slopes (the part of the image below a line)
// keep every outline point within the tolerance at every distance.
TEST(OpacityTraceOutline, SeededDiamondsDiscsAndSlopesStayWithinTheTolerance) {
  uint64_t s = 29;
  auto next = [&] { return double((s = s * 6364136223846793005ull + 1442695040888963407ull) >> 11) / 9007199254740992.0; };
  for (int trial = 0; trial < 9; ++trial) {
    const int w = 90 + int(next() * 130), h = 90 + int(next() * 130);
    const double cx = w * (0.4 + 0.2 * next()), cy = h * (0.4 + 0.2 * next());
    const double r = std::min(w, h) * (0.3 + 0.15 * next()), stretch = 0.4 + 1.2 * next();
    const double slope = std::tan((next() - 0.5) * 3.0);
    Mask m = Blank(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double px = x + 0.5 - cx, py = y + 0.5 - cy;
        const bool in = trial % 3 == 0   ? std::fabs(px) * stretch + std::fabs(py) <= r
                        : trial % 3 == 1 ? px * px + py * py <= r * r
                                         : py > slope * px;
        m.on[size_t(y) * w + x] = in ? 1 : 0;
      }
    Well_composed(&m);
    const std::vector<Island> islands = Islands(m);
    ASSERT_FALSE(islands.empty()) << "trial " << trial;
    for (float tol : {0.5f, 1.0f, 2.0f, 3.0f, 6.0f}) {
      const OpacityTraceOptions o = Options(tol, 8, 1);
      Check(m, islands, Trace(m, o), o, "trial " + std::to_string(trial) + " tolerance " + std::to_string(tol));
    }
  }
}

// Noise, where islands touch themselves at corners and one-pixel slivers
// abound: no face may fold back along a line or repeat a point, every
// corner is a pixel corner between an opaque and a transparent pixel (or
// the border), and the flip only mirrors.
TEST(OpacityTraceOutline, NoiseOutlinesHaveNoFoldsAndMirror) {
  uint64_t s = 11;
  auto next = [&] { return double((s = s * 6364136223846793005ull + 1442695040888963407ull) >> 11) / 9007199254740992.0; };
  for (int trial = 0; trial < 12; ++trial) {
    Mask m = Blank(50 + trial, 40 + 2 * trial);
    const double density = 0.3 + 0.05 * trial;
    for (uint8_t& v : m.on) v = next() < density ? 1 : 0;
    for (int32_t conn : {4, 8})
      for (float tol : {1.0f, 2.5f}) {
        std::vector<std::vector<Face>> by_flip;
        for (int32_t flip : {1, 0}) {
          const OpacityTraceOptions o = Options(tol, conn, flip);
          const std::string where = "trial " + std::to_string(trial) + " connectivity " + std::to_string(conn) +
                                    " tolerance " + std::to_string(tol) + " flip_v " + std::to_string(flip);
          by_flip.push_back(Trace(m, o));
          EXPECT_FALSE(by_flip.back().empty()) << where;
          for (size_t f = 0; f < by_flip.back().size(); ++f) {
            const std::vector<double> xy = To_lattice(by_flip.back()[f].xy, o, m);
            const size_t n = xy.size() / 2;
            EXPECT_GT(Area(by_flip.back()[f].xy), 0.0) << where << " face " << f;
            for (size_t i = 0; i < n; ++i) {
              const int x = int(std::lround(xy[2 * i])), y = int(std::lround(xy[2 * i + 1]));
              const bool opaque = m.at(x - 1, y - 1) || m.at(x, y - 1) || m.at(x - 1, y) || m.at(x, y);
              const bool clear = !m.at(x - 1, y - 1) || !m.at(x, y - 1) || !m.at(x - 1, y) || !m.at(x, y) ||
                                 x == 0 || y == 0 || x == m.w || y == m.h;
              EXPECT_TRUE(opaque && clear) << where << " face " << f << ": " << x << ", " << y << " is on no outline";
              const size_t a = (i + n - 1) % n, b = (i + 1) % n;
              const double ux = xy[2 * i] - xy[2 * a], uy = xy[2 * i + 1] - xy[2 * a + 1];
              const double vx = xy[2 * b] - xy[2 * i], vy = xy[2 * b + 1] - xy[2 * i + 1];
              EXPECT_NE(ux * vy - uy * vx, 0.0) << where << " face " << f << ": corner " << x << ", " << y
                                                << " in line with its neighbours";
            }
          }
        }
        ASSERT_EQ(by_flip[0].size(), by_flip[1].size());
        for (size_t f = 0; f < by_flip[0].size(); ++f) {
          std::vector<double> mirrored = by_flip[0][f].xy;
          for (size_t i = 1; i < mirrored.size(); i += 2) mirrored[i] = m.h - mirrored[i];
          std::vector<double> unflipped = by_flip[1][f].xy;
          std::reverse(unflipped.begin() + 2, unflipped.end());  // x, y pairs reversed after the first
          for (size_t i = 2; i + 1 < unflipped.size(); i += 2) std::swap(unflipped[i], unflipped[i + 1]);
          EXPECT_EQ(mirrored, unflipped) << "trial " << trial << " face " << f;
        }
      }
  }
}

// Closed loops off the lattice: a wobbly star sampled densely. After the
// simplification every original point lies within the distance of the
// simplified loop, whose points are original points in their order.
TEST(OpacityTraceSimplify, EveryOriginalPointStaysWithinTheDistance) {
  uint64_t s = 5;
  auto next = [&] { return double((s = s * 6364136223846793005ull + 1442695040888963407ull) >> 11) / 9007199254740992.0; };
  for (int trial = 0; trial < 40; ++trial) {
    const size_t n = 20 + size_t(next() * 400);
    const double lobes = 2 + std::floor(next() * 7), depth = next() * 0.5, noise = next() * 0.08;
    std::vector<double> xy;
    for (size_t i = 0; i < n; ++i) {
      const double a = 2 * 3.14159265358979323846 * double(i) / double(n);
      const double r = 50 * (1 + depth * std::sin(lobes * a) + noise * (next() - 0.5));
      xy.insert(xy.end(), {r * std::cos(a), r * std::sin(a)});
    }
    for (double d : {0.0, 0.3, 1.0, 4.0, 25.0}) {
      std::vector<double> out = xy;
      OpacityTrace_simplify(out, d);
      ASSERT_GE(out.size() / 2, 3u);
      for (size_t i = 0; i < n; ++i)
        EXPECT_LE(Loop_distance(xy[2 * i], xy[2 * i + 1], out), d + 1e-9) << "trial " << trial << " distance " << d;
      size_t j = 0;  // a subsequence of the original points
      for (size_t i = 0; i < out.size() / 2; ++i) {
        while (j < n && (xy[2 * j] != out[2 * i] || xy[2 * j + 1] != out[2 * i + 1])) ++j;
        EXPECT_LT(j, n) << "trial " << trial << " distance " << d << " point " << i;
      }
    }
  }
}

}  // namespace
}  // namespace brim
