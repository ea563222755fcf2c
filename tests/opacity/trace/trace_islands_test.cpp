// Traced faces of neighbouring islands against each other, by brute force:
// on seeded masks (blobs, rings, checkers, zigzags, noise, combs) at drawn
// tolerances, two faces may meet only at a lattice corner both exact
// outlines pass through, each staying on its own side there, and one lies
// inside the other exactly when its exact outline does. The exact outlines
// (tolerance 0) are held to the same, which is what the pixels give.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "api/shapeforge.h"
#include "image/texture/texture.h"
#include "opacity/trace/trace.h"

namespace brim {
namespace {

struct Mask {
  int w = 0, h = 0;
  std::vector<uint8_t> on;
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
    for (int x = 0; x < w; ++x) m.on[size_t(y) * w + x] = inside(x, y) ? 1 : 0;
  return m;
}

const char* kKinds[] = {"blobs", "rings", "checkers", "zigzags", "noise", "combs"};

// Sizes 6 to 40 pixels a side, shapes drawn from rng.
Mask Make(int kind, Rng& rng) {
  const int w = 6 + int(rng() * 35), h = 6 + int(rng() * 35);
  switch (kind) {
    case 0: {
      std::vector<double> discs;
      for (int i = 0; i < 8; ++i) discs.insert(discs.end(), {rng() * w, rng() * h, 0.8 + rng() * 5});
      return Fill(w, h, [&](int x, int y) {
        for (size_t i = 0; i < discs.size(); i += 3)
          if (std::hypot(x + 0.5 - discs[i], y + 0.5 - discs[i + 1]) <= discs[i + 2]) return true;
        return false;
      });
    }
    case 1: {
      // Rings about one centre, a drawn width apart: islands inside holes.
      const double cx = w * rng(), cy = h * rng(), period = 2.0 + 3.0 * rng(), width = 0.6 + 0.4 * rng();
      return Fill(w, h, [&](int x, int y) {
        const double r = std::hypot(x + 0.5 - cx, y + 0.5 - cy) / period;
        return r - std::floor(r) < width * 0.5;
      });
    }
    case 2: {
      const int cell = 1 + int(rng() * 3);
      return Fill(w, h, [&](int x, int y) { return (x / cell + y / cell) % 2 == 0; });
    }
    case 3: {
      // Zigzag bands: staircases a pixel or two apart.
      const int period = 3 + int(rng() * 4), amp = 1 + int(rng() * 5), gap = 1 + int(rng() * 2);
      return Fill(w, h, [&](int x, int y) {
        const int t = x % (2 * amp);
        const int shift = t < amp ? t : 2 * amp - t;
        return (y + shift) % period >= gap;
      });
    }
    case 4: {
      const double density = 0.3 + 0.4 * rng();
      return Fill(w, h, [&](int, int) { return rng() < density; });
    }
    default: {
      // Combs: teeth a pixel or two wide, interleaved from both sides.
      const int tooth = 1 + int(rng() * 2), gap = 1 + int(rng() * 2), depth = 2 + int(rng() * (h - 2));
      return Fill(w, h, [&](int x, int y) {
        const int period = 2 * (tooth + gap), t = x % period;
        if (t < tooth) return y < depth;
        if (t >= tooth + gap && t < 2 * tooth + gap) return y >= h - depth;
        return false;
      });
    }
  }
}

// The faces of a trace on the lattice (x right, rows down).
std::vector<std::vector<double>> Faces(const Mask& m, float tolerance, int32_t connectivity) {
  std::vector<uint8_t> px(size_t(m.w) * m.h * 4, 0);
  for (size_t i = 0; i < m.on.size(); ++i) {
    px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = m.on[i] ? 255 : 0;
    px[4 * i + 3] = 255;
  }
  ::Texture* t = Vevuvez_Texture_from_rgba8(uint32_t(m.w), uint32_t(m.h), px.data());
  OpacityTraceOptions o;
  OpacityTraceOptions_init(&o);
  o.tolerance = tolerance;
  o.merge_distance = 0.0f;
  o.min_island_pixels = 1;
  o.min_region_pixels = 1;
  o.connectivity = connectivity;
  o.centre = 0;
  o.flip_v = 0;
  OpacityTraceResult r;
  OpacityTraceResult_init(&r);
  EXPECT_TRUE(OpacityTrace_run(&reinterpret_cast<brim::Texture*>(t)->image, &o, &r, 1));
  std::vector<std::vector<double>> out;
  const Geometry& g = r.mesh;
  for (uint64_t f = 0; f + 1 < g.face_offsets.count; ++f) {
    std::vector<double> xy;
    for (int32_t c = g.face_offsets.data[f]; c < g.face_offsets.data[f + 1]; ++c) {
      const Vec3 p = VectorArray_get(&g.positions, uint64_t(g.corner_points.data[c]));
      xy.push_back(p.x);
      xy.push_back(p.y);
    }
    out.push_back(xy);
  }
  OpacityTrace_result_free(&r);
  Vevuvez_release_texture(t);
  return out;
}

struct P {
  double x, y;
  bool operator==(const P& o) const { return x == o.x && y == o.y; }
};
P At(const std::vector<double>& f, size_t i) {
  const size_t n = f.size() / 2;
  return {f[2 * (i % n)], f[2 * (i % n) + 1]};
}
int Orient(P a, P b, P c) {
  const double v = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  return (v > 0) - (v < 0);
}
bool On_segment(P a, P b, P p) {  // closed segment
  return Orient(a, b, p) == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}
bool Is_vertex(const std::vector<double>& f, P p) {
  for (size_t i = 0; i < f.size() / 2; ++i)
    if (At(f, i) == p) return true;
  return false;
}

// The directions face f leaves point p in, p on its boundary: towards its
// neighbours where p is a corner, along the side p lies on otherwise.
std::vector<std::pair<P, P>> Passes(const std::vector<double>& f, P p) {
  const size_t n = f.size() / 2;
  std::vector<std::pair<P, P>> out;
  for (size_t i = 0; i < n; ++i) {
    const P a = At(f, i), b = At(f, i + 1);
    if (a == p) out.push_back({At(f, i + n - 1), b});
    else if (!(b == p) && On_segment(a, b, p)) out.push_back({a, b});
  }
  return out;
}

// Where the boundaries of faces f and g meet anywhere but at a corner the
// exact outlines fx and gx share (sides that cross, a side's end on the
// other's side, sides along each other), or cross at such a corner: one
// side of g on each side of f there. Empty when they meet soundly.
std::string Bad_contact(const std::vector<double>& fx, const std::vector<double>& gx, const std::vector<double>& f,
                        const std::vector<double>& g) {
  std::vector<P> shared;
  for (size_t i = 0; i < fx.size() / 2; ++i)
    if (Is_vertex(gx, At(fx, i))) shared.push_back(At(fx, i));
  auto allowed = [&](P q) { return std::find(shared.begin(), shared.end(), q) != shared.end(); };
  const size_t nf = f.size() / 2, ng = g.size() / 2;
  char text[200];
  for (size_t i = 0; i < nf; ++i) {
    const P a = At(f, i), b = At(f, i + 1);
    for (size_t j = 0; j < ng; ++j) {
      const P c = At(g, j), d = At(g, j + 1);
      const int o1 = Orient(a, b, c), o2 = Orient(a, b, d), o3 = Orient(c, d, a), o4 = Orient(c, d, b);
      bool bad = o1 * o2 < 0 && o3 * o4 < 0;
      // Ends on the other side: one point where the two may meet, or more
      // where they run along each other.
      std::vector<P> met;
      for (const auto& [q, s0, s1] : {std::tuple{c, a, b}, std::tuple{d, a, b}, std::tuple{a, c, d}, std::tuple{b, c, d}})
        if (On_segment(s0, s1, q) && std::find(met.begin(), met.end(), q) == met.end()) met.push_back(q);
      if (met.size() > 1 || (met.size() == 1 && !allowed(met[0]))) bad = true;
      if (bad) {
        std::snprintf(text, sizeof text, "side (%g, %g)-(%g, %g) meets side (%g, %g)-(%g, %g)", a.x, a.y, b.x, b.y, c.x,
                      c.y, d.x, d.y);
        return text;
      }
    }
  }
  // At a shared corner, g's two sides lie on one side of the angle f turns
  // through there.
  for (const P p : shared)
    for (const auto& [f_in, f_out] : Passes(f, p))
      for (const auto& [g_in, g_out] : Passes(g, p)) {
        auto angle = [&](P q) { return std::atan2(q.y - p.y, q.x - p.x); };
        const double base = angle(f_in);
        auto turn = [&](P q) {
          double v = angle(q) - base;
          while (v < 0.0) v += 2.0 * 3.14159265358979323846;
          return v;
        };
        const double fo = turn(f_out);
        if ((turn(g_in) < fo) != (turn(g_out) < fo)) {
          std::snprintf(text, sizeof text, "the faces cross at their shared corner (%g, %g)", p.x, p.y);
          return text;
        }
      }
  return {};
}

// Whether a corner of f off g's boundary lies inside g (even-odd).
bool Inside(const std::vector<double>& f, const std::vector<double>& g) {
  const size_t ng = g.size() / 2;
  for (size_t i = 0; i < f.size() / 2; ++i) {
    const P p = At(f, i);
    bool on = false, in = false;
    for (size_t j = 0; j < ng; ++j) {
      const P a = At(g, j), b = At(g, j + 1);
      if (On_segment(a, b, p)) on = true;
      if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y)) in = !in;
    }
    if (!on) return in;
  }
  return false;
}

// Every pair of faces of one trace, against the same pair traced exactly.
void Expect_faces_meet_as_traced(const Mask& m, float tolerance, int32_t connectivity, const std::string& at) {
  const auto exact = Faces(m, 0.0f, connectivity), fitted = Faces(m, tolerance, connectivity);
  ASSERT_EQ(exact.size(), fitted.size()) << at;
  for (size_t p = 0; p < exact.size(); ++p)
    for (size_t q = 0; q < exact.size(); ++q) {
      if (p == q) continue;
      const std::string pair = at + ", faces " + std::to_string(p) + " and " + std::to_string(q);
      if (p < q) {
        ASSERT_EQ(Bad_contact(exact[p], exact[q], exact[p], exact[q]), "") << pair << " traced exactly";
        ASSERT_EQ(Bad_contact(exact[p], exact[q], fitted[p], fitted[q]), "") << pair;
      }
      ASSERT_EQ(Inside(fitted[p], fitted[q]), Inside(exact[p], exact[q])) << pair << ": one inside the other";
    }
}

TEST(OpacityTraceIslands, NeighbouringFacesOfASmallMaskDoNotCross) {
  // Traced alone, the first two islands' triangles cross each other twice.
  const char* rows[] = {"#..#.#", "##.##.", "##.###", "#.#...", "####.."};
  Mask m{6, 5, {}};
  for (const char* r : rows)
    for (int x = 0; x < 6; ++x) m.on.push_back(r[x] == '#');
  for (const int32_t connectivity : {4, 8})
    for (const float tolerance : {1.0f, 2.0f, 3.0f})
      Expect_faces_meet_as_traced(m, tolerance, connectivity,
                                  "connectivity " + std::to_string(connectivity) + ", tolerance " +
                                      std::to_string(tolerance));
}

TEST(OpacityTraceIslands, SeededMasksGiveFacesThatMeetOnlyWhereTheirOutlinesDo) {
  Rng rng{209};
  for (int trial = 0; trial < 360; ++trial) {
    const int kind = trial % 6;
    const Mask m = Make(kind, rng);
    const float tolerance = float(0.5 + 4.0 * rng());
    const int32_t connectivity = rng() < 0.5 ? 4 : 8;
    Expect_faces_meet_as_traced(m, tolerance, connectivity,
                                std::string(kKinds[kind]) + " trial " + std::to_string(trial) + " (" +
                                    std::to_string(m.w) + " x " + std::to_string(m.h) + "), tolerance " +
                                    std::to_string(tolerance) + ", connectivity " + std::to_string(connectivity));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace brim
