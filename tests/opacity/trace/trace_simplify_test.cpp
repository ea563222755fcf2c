// The outline simplification on lattice loops walked here by brute force
// along the pixel edges of seeded masks (blobs, discs, diamonds, slopes,
// noise, spirals, thin diagonal lines, slivers), at several distances: every
// original point stays within the distance of the simplified loop, which
// keeps original points in order, never folds back along a line and crosses
// or touches itself nowhere the traced loop does not; and the points it measures grow with the
// loop, not with the square of its straight staircase runs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "opacity/trace/trace.h"
#include "trace_distance.h"

namespace brim {
namespace {

struct Mask {
  int w = 0, h = 0;
  std::vector<uint8_t> on;
  bool at(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h && on[size_t(y) * w + x]; }
};

struct Rng {
  uint64_t s;
  double operator()() {
    return double((s = s * 6364136223846793005ull + 1442695040888963407ull) >> 11) / 9007199254740992.0;
  }
};

template <class Inside>
Mask Fill(int w, int h, Inside&& inside) {
  Mask m{w, h, std::vector<uint8_t>(size_t(w) * h, 0)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m.on[size_t(y) * w + x] = inside(x + 0.5, y + 0.5) ? 1 : 0;
  return m;
}

// kind 0 blobs, 1 a disc, 2 a diamond, 3 a slope, 4 noise; sizes and places
// drawn from rng.
Mask Make(int kind, Rng& rng) {
  const int w = 40 + int(rng() * 140), h = 40 + int(rng() * 140);
  const double cx = w * (0.4 + 0.2 * rng()), cy = h * (0.4 + 0.2 * rng());
  switch (kind) {
    case 0: {
      std::vector<double> discs;
      for (int i = 0; i < 10; ++i) discs.insert(discs.end(), {rng() * w, rng() * h, 2 + rng() * 25});
      return Fill(w, h, [&](double x, double y) {
        for (size_t i = 0; i < discs.size(); i += 3)
          if (std::hypot(x - discs[i], y - discs[i + 1]) <= discs[i + 2]) return true;
        return false;
      });
    }
    case 1: {
      const double r = std::min(w, h) * (0.2 + 0.25 * rng());
      return Fill(w, h, [&](double x, double y) { return std::hypot(x - cx, y - cy) <= r; });
    }
    case 2: {
      const double r = std::min(w, h) * (0.2 + 0.25 * rng()), stretch = 0.5 + rng();
      return Fill(w, h, [&](double x, double y) { return std::fabs(x - cx) * stretch + std::fabs(y - cy) <= r; });
    }
    case 3: {
      // Below a line of a seeded slope, a long staircase of one step kind.
      const double slope = std::tan((rng() - 0.5) * 3.0), at = h * (0.3 + 0.4 * rng());
      return Fill(w, h, [&](double x, double y) { return y > at + slope * (x - cx); });
    }
    case 4: {
      const double density = 0.25 + 0.5 * rng();
      return Fill(w, h, [&](double, double) { return rng() < density; });
    }
    case 5: {
      // A spiral arm a pixel or two wide, winding close to itself.
      const double gap = 3.0 + 4.0 * rng(), width = 0.7 + 1.5 * rng(), turn = rng() * 6.3;
      return Fill(w, h, [&](double x, double y) {
        const double r = std::hypot(x - cx, y - cy), a = std::atan2(y - cy, x - cx) + turn;
        const double along = r - gap * (a + 3.14159265358979) / 6.28318530717959;
        const double m = along - gap * std::floor(along / gap);
        return r < std::min(w, h) * 0.45 && m < width;
      });
    }
    case 6: {
      // Thin diagonal lines of drawn slopes: 8-connected staircases that
      // touch at their corners.
      std::vector<double> lines;
      for (int i = 0; i < 6; ++i) lines.insert(lines.end(), {rng() * w, rng() * h, (rng() - 0.5) * 4.0});
      return Fill(w, h, [&](double x, double y) {
        for (size_t i = 0; i < lines.size(); i += 3) {
          const double k = lines[i + 2];
          if (std::fabs((y - lines[i + 1]) - k * (x - lines[i])) / std::sqrt(1 + k * k) < 0.45) return true;
        }
        return false;
      });
    }
    default: {
      // Slivers: long wedges one to two pixels across, side by side.
      const double tilt = (rng() - 0.5) * 0.3;
      return Fill(w, h, [&](double x, double y) {
        const double u = x + tilt * y;
        const double m = u - 6.0 * std::floor(u / 6.0);
        return m < 1.0 + y / h && y > 3 && y < h - 3;
      });
    }
  }
}

// Pairs of sides of the closed loop that cross, touch or overlap, by brute
// force: a side's end on another side's inside, sides that cross inside
// both, collinear sides that share more than a point. Sides that meet at a
// corner they share (neighbours, or the two passes through a corner where a
// lattice loop touches itself) do not count.
size_t Crossings(const std::vector<double>& xy) {
  const size_t k = xy.size() / 2;
  auto orient = [&](size_t o, size_t p, size_t q) {
    const double c = (xy[2 * p] - xy[2 * o]) * (xy[2 * q + 1] - xy[2 * o + 1]) -
                     (xy[2 * p + 1] - xy[2 * o + 1]) * (xy[2 * q] - xy[2 * o]);
    return (c > 0) - (c < 0);
  };
  auto same = [&](size_t p, size_t q) { return xy[2 * p] == xy[2 * q] && xy[2 * p + 1] == xy[2 * q + 1]; };
  auto inside = [&](size_t p, size_t q, size_t r) {  // r strictly inside segment p-q, on its line
    if (orient(p, q, r) != 0 || same(r, p) || same(r, q)) return false;
    return std::min(xy[2 * p], xy[2 * q]) <= xy[2 * r] && xy[2 * r] <= std::max(xy[2 * p], xy[2 * q]) &&
           std::min(xy[2 * p + 1], xy[2 * q + 1]) <= xy[2 * r + 1] && xy[2 * r + 1] <= std::max(xy[2 * p + 1], xy[2 * q + 1]);
  };
  size_t bad = 0;
  for (size_t i = 0; i < k; ++i) {
    const size_t a = i, b = (i + 1) % k;
    for (size_t j = i + 1; j < k; ++j) {
      const size_t c = j, d = (j + 1) % k;
      if (c == b || d == a) continue;  // neighbours share their corner
      const int o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
      const bool proper = o1 * o2 < 0 && o3 * o4 < 0;
      if (proper || inside(a, b, c) || inside(a, b, d) || inside(c, d, a) || inside(c, d, b)) ++bad;
    }
  }
  // Two passes through one corner cross there when exactly one side of the
  // second lies strictly inside the angle the first turns through.
  for (size_t p = 0; p < k; ++p)
    for (size_t q = p + 1; q < k; ++q) {
      if (!same(p, q)) continue;
      auto angle = [&](size_t o, size_t r) { return std::atan2(xy[2 * r + 1] - xy[2 * o + 1], xy[2 * r] - xy[2 * o]); };
      const double base = angle(p, (p + k - 1) % k);
      auto turn = [&](size_t o, size_t r) {
        double v = angle(o, r) - base;
        while (v < 0.0) v += 2.0 * 3.14159265358979323846;
        return v;
      };
      const double p_out = turn(p, (p + 1) % k), q_in = turn(q, (q + k - 1) % k), q_out = turn(q, (q + 1) % k);
      if ((q_in > 0.0 && q_in < p_out) != (q_out > 0.0 && q_out < p_out)) ++bad;
    }
  return bad;
}

// The loops of lattice points around the opaque pixels, walked along the
// pixel edges with the opaque side on one hand; where a loop touches itself
// at a corner the walk takes either way on.
std::vector<std::vector<double>> Loops(const Mask& m) {
  const int row = m.w + 1;
  struct Out {
    int to[2] = {-1, -1};
  };
  std::vector<Out> out(size_t(row) * (m.h + 1));
  auto add = [&](int fx, int fy, int tx, int ty) {
    Out& o = out[size_t(fy) * row + fx];
    o.to[o.to[0] < 0 ? 0 : 1] = ty * row + tx;
  };
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x) {
      if (!m.at(x, y)) continue;
      if (!m.at(x, y - 1)) add(x + 1, y, x, y);
      if (!m.at(x - 1, y)) add(x, y, x, y + 1);
      if (!m.at(x, y + 1)) add(x, y + 1, x + 1, y + 1);
      if (!m.at(x + 1, y)) add(x + 1, y + 1, x + 1, y);
    }
  std::vector<std::vector<double>> loops;
  for (size_t v0 = 0; v0 < out.size(); ++v0) {
    while (out[v0].to[0] >= 0 || out[v0].to[1] >= 0) {
      std::vector<double> loop;
      size_t v = v0;
      do {
        Out& o = out[v];
        const int k = o.to[0] >= 0 ? 0 : 1;
        loop.insert(loop.end(), {double(v % size_t(row)), double(v / size_t(row))});
        const int to = o.to[k];
        o.to[k] = -1;
        v = size_t(to);
      } while (v != v0);
      loops.push_back(loop);
    }
  }
  return loops;
}

using trace_test::Loop_distance;

const char* kinds_of_masks[] = {"blobs", "disc", "diamond", "slope", "noise", "spiral", "lines", "slivers"};

TEST(OpacityTraceSimplify, SeededMasksKeepEveryTracedPointWithinTheDistanceWithoutFolds) {
  const char* const* kinds = kinds_of_masks;
  Rng rng{2027};
  for (int trial = 0; trial < 64; ++trial) {
    const int kind = trial % 8;
    const Mask m = Make(kind, rng);
    const std::vector<std::vector<double>> loops = Loops(m);
    ASSERT_FALSE(loops.empty());
    for (size_t l = 0; l < loops.size(); ++l) {
      const std::vector<double>& xy = loops[l];
      const size_t n = xy.size() / 2;
      const size_t traced_crossings = Crossings(xy);
      for (double d : {0.0, 0.5, 1.0, 1.5, 3.0, 7.0}) {
        const std::string at = std::string(kinds[kind]) + " trial " + std::to_string(trial) + " loop " +
                               std::to_string(l) + " of " + std::to_string(n) + " points, distance " +
                               std::to_string(d);
        std::vector<double> out = xy;
        OpacityTrace_simplify(out, d);
        const size_t k = out.size() / 2;
        ASSERT_GE(k, std::min<size_t>(n, 3)) << at;
        for (size_t i = 0; i < n; ++i)
          ASSERT_LE(Loop_distance(xy[2 * i], xy[2 * i + 1], out), d + 1e-9)
              << at << ": traced point " << xy[2 * i] << ", " << xy[2 * i + 1];
        // Original points in their order, from the lowest index kept.
        size_t j = 0;
        for (size_t i = 0; i < k; ++i, ++j) {
          while (j < n && (xy[2 * j] != out[2 * i] || xy[2 * j + 1] != out[2 * i + 1])) ++j;
          ASSERT_LT(j, n) << at << ": point " << i << " is not an original point in order";
        }
        // The loop crosses itself nowhere the traced one did not.
        ASSERT_EQ(Crossings(out), traced_crossings) << at;
        // No corner turns straight back along a line or sits on a neighbour.
        if (k <= 3) continue;
        for (size_t i = 0; i < k; ++i) {
          const size_t p = (i + k - 1) % k, r = (i + 1) % k;
          const double ux = out[2 * i] - out[2 * p], uy = out[2 * i + 1] - out[2 * p + 1];
          const double vx = out[2 * r] - out[2 * i], vy = out[2 * r + 1] - out[2 * i + 1];
          ASSERT_FALSE(ux * vy - uy * vx == 0.0 && ux * vx + uy * vy <= 0.0)
              << at << ": corner " << out[2 * i] << ", " << out[2 * i + 1] << " folds back";
        }
      }
    }
  }
}

// A staircase loop walked corner by corner through the given turning
// points, one pixel edge at a time, x steps first.
std::vector<double> Staircase(const std::vector<std::pair<int, int>>& turns, int step_x, int step_y) {
  std::vector<double> xy;
  for (size_t t = 0; t < turns.size(); ++t) {
    const auto [x0, y0] = turns[t];
    const auto [x1, y1] = turns[(t + 1) % turns.size()];
    int x = x0, y = y0;
    const int sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
    while (x != x1 || y != y1) {
      for (int s = 0; s < step_x && x != x1; ++s, x += sx) xy.insert(xy.end(), {double(x), double(y)});
      for (int s = 0; s < step_y && y != y1; ++s, y += sy) xy.insert(xy.end(), {double(x), double(y)});
    }
  }
  return xy;
}

// Long straight staircase runs: diamonds of one-pixel steps and
// parallelograms of steps 3 x 1 and 2 x 5, at four times the size. The
// points measured may grow about as the loop does; measuring every point a
// chord covers grows with the square of a run.
TEST(OpacityTraceSimplify, WorkGrowsWithTheLoopOnLongStraightRuns) {
  struct Shape {
    const char* name;
    int step_x, step_y;
  };
  for (const Shape& s : {Shape{"diamond", 1, 1}, Shape{"slope 3 x 1", 3, 1}, Shape{"slope 2 x 5", 2, 5}}) {
    for (double d : {1.0, 3.0}) {
      double per_point[2] = {0, 0};
      for (int size = 0; size < 2; ++size) {
        const int m = size == 0 ? 300 : 1200;
        const int rx = m * s.step_x, ry = m * s.step_y;
        const std::vector<double> xy =
            Staircase({{0, ry}, {rx, 0}, {2 * rx, ry}, {rx, 2 * ry}}, s.step_x, s.step_y);
        std::vector<double> out = xy;
        uint64_t measured = 0;
        OpacityTrace_simplify(out, d, &measured);
        const size_t n = xy.size() / 2;
        for (size_t i = 0; i < n; i += 97)
          ASSERT_LE(Loop_distance(xy[2 * i], xy[2 * i + 1], out), d + 1e-9) << s.name << " point " << i;
        per_point[size] = double(measured) / double(n);
        EXPECT_LE(per_point[size], 20.0) << s.name << " distance " << d << ", " << n << " points";
      }
      EXPECT_LE(per_point[1], 1.25 * per_point[0]) << s.name << " distance " << d;
    }
  }
}

// Points of other outlines given as obstacles, drawn among the lattice
// points of each traced loop's box off its boundary: by brute force (even-odd), every one lies
// inside the simplified loop exactly when it lies inside the traced one, and
// none lies on a simplified side, whatever triangle a drop would cut.
TEST(OpacityTraceSimplify, ObstaclesKeepTheirSideOfTheLoop) {
  auto on_side = [](const std::vector<double>& xy, double px, double py) {
    const size_t k = xy.size() / 2;
    for (size_t i = 0; i < k; ++i) {
      const size_t j = (i + 1) % k;
      const double ax = xy[2 * i], ay = xy[2 * i + 1], bx = xy[2 * j], by = xy[2 * j + 1];
      if ((bx - ax) * (py - ay) - (by - ay) * (px - ax) == 0 && std::min(ax, bx) <= px && px <= std::max(ax, bx) &&
          std::min(ay, by) <= py && py <= std::max(ay, by))
        return true;
    }
    return false;
  };
  auto inside = [](const std::vector<double>& xy, double px, double py) {
    const size_t k = xy.size() / 2;
    bool in = false;
    for (size_t i = 0; i < k; ++i) {
      const size_t j = (i + 1) % k;
      const double ax = xy[2 * i], ay = xy[2 * i + 1], bx = xy[2 * j], by = xy[2 * j + 1];
      if ((ay > py) != (by > py) && px < ax + (py - ay) * (bx - ax) / (by - ay)) in = !in;
    }
    return in;
  };
  Rng rng{4099};
  for (int trial = 0; trial < 48; ++trial) {
    const int kind = trial % 8;
    const Mask m = Make(kind, rng);
    const std::vector<std::vector<double>> loops = Loops(m);
    for (size_t l = 0; l < loops.size(); l += 1 + loops.size() / 12) {
      const std::vector<double>& xy = loops[l];
      if (Crossings(xy) != 0) continue;  // the even-odd test wants a simple loop
      double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
      for (size_t i = 0; i < xy.size(); i += 2)
        x0 = std::min(x0, xy[i]), x1 = std::max(x1, xy[i]), y0 = std::min(y0, xy[i + 1]), y1 = std::max(y1, xy[i + 1]);
      // Each lattice point of the box off the loop, with a drawn chance.
      const double chance = 0.02 + 0.3 * rng();
      std::vector<double> obstacles;
      for (double py = y0; py <= y1; ++py)
        for (double px = x0; px <= x1; ++px)
          if (rng() < chance && !on_side(xy, px, py)) obstacles.insert(obstacles.end(), {px, py});
      for (double d : {1.0, 2.5, 6.0}) {
        std::vector<double> out = xy;
        OpacityTrace_simplify(out, d, nullptr, &obstacles);
        for (size_t o = 0; o < obstacles.size(); o += 2) {
          const double px = obstacles[o], py = obstacles[o + 1];
          const std::string at = std::string(kinds_of_masks[kind]) + " trial " + std::to_string(trial) + " loop " +
                                 std::to_string(l) + ", distance " + std::to_string(d) + ": point " +
                                 std::to_string(px) + ", " + std::to_string(py);
          ASSERT_FALSE(on_side(out, px, py)) << at << " lies on a side";
          ASSERT_EQ(inside(out, px, py), inside(xy, px, py)) << at << " changed sides";
        }
      }
    }
  }
}

}  // namespace
}  // namespace brim
