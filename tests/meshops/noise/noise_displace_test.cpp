// Noise displacement of mesh and curve points: the one-point recipe as the
// oracle, the eight-lane kernels, tables and memos against it, selections,
// normals, the profile switch and worker-count independence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/normals/normals.h"
#include "meshops/noise/noise.h"
#include "runtime/math/noise.h"
#include "runtime/parallel/parallel.h"
#include "support/array_fixtures.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

// ---------------------------------------------------------------- oracle
// The displacement of one point written out from the runtime's fractal sum,
// independent of the engine's kernels.
struct Recipe {
  // Held by value, so later edits to the caller's parameters do not reach a Recipe already built.
  // The pointers inside are not used here: weight, size and normal come in as arguments to Move.
  NoiseApplyParams p;
  // Applies the limit to one channel value, ignoring the limit's sign. Mode 1 is a threshold that
  // removes the first part of the value; other modes clamp. With limit 0.1 and softness 0, -0.25
  // becomes -0.15 under the threshold and -0.1 under the clamp.
  float Shape(float v) const {
    const float limit = std::fabs(p.limit);
    // A limit near zero switches shaping off. The negated comparison sends a NaN limit the same
    // way.
    if (!(limit > 1e-12f)) return v;
    if (p.shaping_mode == 1) {
      const float r = std::fabs(v) - limit;
      float t = std::fmax(r, 0.0f);
      // Softness fades the threshold in with a smoothstep over limit * (1 - a) to limit * (1 + a).
      // For limit 0.1, a = 0.5 and v = 0.12, u is 0.7, the weight 0.784 and the result about
      // 0.0157 instead of 0.02.
      if (p.softness > 0.0f) {
        const float a = std::fmin(p.softness, 1.0f);
        const float den = 2.0f * limit * a;
        // The product can underflow to 0 for a tiny softness, hence the test before dividing.
        const float u = den != 0.0f ? std::fmin(std::fmax((r + limit * a) / den, 0.0f), 1.0f) : 0.0f;
        t = t * u * u * (3.0f - 2.0f * u);
      }
      // The work above is done on the magnitude, so the sign is put back here; zero and NaN both
      // give 0.
      return v > 0 ? t : (v < 0 ? -t : 0.0f);
    }
    // Blends from the hard clamp towards tanh. Both lie in [-1, 1] and the blend factor is capped
    // at 1, so the result stays within the limit.
    const float b = v / limit, c = std::fmin(std::fmax(b, -1.0f), 1.0f);
    return p.softness > 0.0f ? limit * (c + std::fmin(p.softness, 1.0f) * (std::tanh(b) - c)) : limit * c;
  }
  // Samples one displacement channel. The offset is added to the seed in unsigned arithmetic, so
  // it wraps for large or negative seeds, and kinds outside 0 to 18 are clamped to the nearest
  // end.
  float Channel(uint32_t offset, float x, float y, float z) const {
    const int32_t kind = p.kind < 0 ? 0 : (p.kind > 18 ? 18 : p.kind);
    return Shape(p.amplitude * Noise_fractal(kind, static_cast<uint32_t>(p.seed) + offset, p.octaves,
                                             std::fmax(p.frequency, 0.0f), x, y, z));
  }
  // Moves (x, y, z); n is the normal when displacing along normals.
  void Move(float& x, float& y, float& z, float w, float size, const float* n) const {
    // Only the magnitude of a scale counts, and the floor of 1e-6 keeps a zero scale from dividing
    // by zero.
    float q[3] = {x * (1.0f / std::fmax(std::fabs(p.scale_x), 1e-6f)), y * (1.0f / std::fmax(std::fabs(p.scale_y), 1e-6f)),
                  z * (1.0f / std::fmax(std::fabs(p.scale_z), 1e-6f))};
    // Counts from the far end: 1 drops z, 2 drops y and 3 drops x; other values drop nothing. It
    // happens before the warp, so the warp cannot bring back a dependence on the dropped
    // coordinate.
    if (p.drop_axis >= 1 && p.drop_axis <= 3) q[3 - p.drop_axis] = 0.0f;
    if (std::fabs(p.warp) > 1e-12f) {
      const uint32_t s = static_cast<uint32_t>(p.seed);
      const float f = std::fmax(p.frequency, 0.0f);
      // All three warp channels at the same point.
      const float wx = Noise_fractal(2, s ^ 0x68BC21EBu, p.octaves, f, q[0], q[1], q[2]);
      const float wy = Noise_fractal(1, s ^ 0x02E5BE93u, p.octaves, f, q[0], q[1], q[2]);
      const float wz = Noise_fractal(0, s ^ 0xA24BAED4u, p.octaves, f, q[0], q[1], q[2]);
      // The sums wait until all three samples are taken; adding wx earlier would shift the point
      // that wy and wz are read at.
      q[0] += p.warp * wx;
      q[1] += p.warp * wy;
      q[2] += p.warp * wz;
    }
    // The size divides the coordinates after the warp, so it stretches the warp offset together
    // with the pattern. Sizes below 1e-6, negative ones included, count as 1e-6.
    const float m = std::fmax(size, 1e-6f);
    for (float& c : q) c /= m;
    // Along a normal a single channel is enough, read without the per-axis shift used below. The
    // weight multiplies after shaping, so a weight above 1 can carry a point past the limit.
    if (n) {
      const float v = w * Channel(0x1234, q[0], q[1], q[2]);
      x += v * n[0];
      y += v * n[1];
      z += v * n[2];
      return;
    }
    // Each axis has its own seed offset and its own shift of the sample point, so the three
    // components differ. They all read q, which is complete by now, so updating x first does not
    // affect y or z.
    x += w * Channel(0x1234, q[0] + 19.19f, q[1], q[2]);
    y += w * Channel(0x2345, q[0], q[1] + 47.77f, q[2]);
    z += w * Channel(0x3456, q[0], q[1], q[2] + 73.73f);
  }
};

// The seed depends on the kind, so calls with different kinds also differ in seed. Tests comparing
// a clamped kind with its limit have to change the field afterwards.
NoiseApplyParams Params(int32_t kind, int32_t octaves = 3, float warp = 0.0f) {
  NoiseApplyParams p;
  NoiseApplyParams_init(&p);
  p.kind = kind;
  p.seed = 17 + kind;
  p.frequency = 0.8f;
  p.amplitude = 0.3f;
  p.octaves = octaves;
  p.warp = warp;
  return p;
}

// Coordinates are drawn inside braces, which fixes the order x, y, z, so a seed gives the same
// cloud under any compiler.
std::vector<Vec3> Cloud(size_t n, float extent, uint64_t seed) {
  Rng rng(seed);
  std::vector<Vec3> out(n);
  for (Vec3& v : out) v = {rng.uniform(-extent, extent), rng.uniform(-extent, extent), rng.uniform(-extent, extent)};
  return out;
}

// Points on a coarse grid jittered a little: neighbours share lattice
// cells, so memos and shared table reads get exercised.
std::vector<Vec3> Coherent(size_t n, float step) {
  std::vector<Vec3> out(n);
  // Adding 1 makes side cubed exceed n, so the grid holds all points. For 131072 points side is 51
  // and the last layer index is 131071 / 2601 = 50.
  const size_t side = static_cast<size_t>(std::cbrt(static_cast<double>(n))) + 1;
  for (size_t i = 0; i < n; ++i)
    out[i] = {static_cast<float>(i % side) * step, static_cast<float>((i / side) % side) * step,
              static_cast<float>(i / (side * side)) * step - 3.0f};
  return out;
}

struct Moved {
  std::vector<float> x, y, z;
};

// Works on a copy of the points, so the caller's list can serve as the starting positions in later
// comparisons.
Moved Apply(const std::vector<Vec3>& pts, const NoiseApplyParams& p) {
  VectorArray v;
  ToVectorArray(pts, &v);
  // The null owner means there is no mesh to take normals from or to invalidate.
  Noise_apply(nullptr, &v, p);
  Moved m{{v.x.data, v.x.data + pts.size()}, {v.y.data, v.y.data + pts.size()}, {v.z.data, v.z.data + pts.size()}};
  VectorArray_free(&v);
  return m;
}

// Runs the recipe point by point as the expected result. A missing weight or size list stands for
// 1 at each point, and both lists are indexed by point.
Moved Reference(const std::vector<Vec3>& pts, const NoiseApplyParams& p, const std::vector<float>* weights = nullptr,
                const std::vector<float>* sizes = nullptr) {
  const Recipe r{p};
  Moved m;
  for (size_t i = 0; i < pts.size(); ++i) {
    float x = pts[i].x, y = pts[i].y, z = pts[i].z;
    r.Move(x, y, z, weights ? (*weights)[i] : 1.0f, sizes ? (*sizes)[i] : 1.0f, nullptr);
    m.x.push_back(x);
    m.y.push_back(y);
    m.z.push_back(z);
  }
  return m;
}

void ExpectNear(const Moved& a, const Moved& b, float tol, const std::string& what) {
  // A length mismatch must stop here, since the loop indexes b by a's length. A fatal assertion
  // leaves only this helper; the calling test carries on.
  ASSERT_EQ(a.x.size(), b.x.size());
  for (size_t i = 0; i < a.x.size(); ++i) {
    ASSERT_NEAR(a.x[i], b.x[i], tol) << what << " point " << i;
    ASSERT_NEAR(a.y[i], b.y[i], tol) << what << " point " << i;
    ASSERT_NEAR(a.z[i], b.z[i], tol) << what << " point " << i;
  }
}

// Stricter than comparing floats: 0 and -0 count as different, and a NaN matches only the same bit
// pattern. The x lengths are compared first so that memcmp does not read past the shorter result.
bool SameBits(const Moved& a, const Moved& b) {
  const size_t n = a.x.size() * sizeof(float);
  return a.x.size() == b.x.size() && !std::memcmp(a.x.data(), b.x.data(), n) &&
         !std::memcmp(a.y.data(), b.y.data(), n) && !std::memcmp(a.z.data(), b.z.data(), n);
}

// The option and table tests run over these kinds; of them, only 1 and 4 are expected to build
// tables.
constexpr int32_t kLaneKinds[] = {0, 1, 2, 3, 4, 12, 13, 14, 15, 16};

// ---------------------------------------------------------------- values

TEST(NoiseDisplace, EveryKindFollowsTheOnePointRecipe) {
  const std::vector<Vec3> pts = Cloud(300, 6.0f, 1);
  for (int32_t kind = 0; kind < kNoiseKindCount; ++kind) {
    const NoiseApplyParams p = Params(kind);
    ExpectNear(Apply(pts, p), Reference(pts, p), 1e-5f, "kind " + std::to_string(kind));
  }
}

TEST(NoiseDisplace, LaneKindsMatchTheRecipeUnderEveryOption) {
  const std::vector<Vec3> pts = Coherent(1000, 0.11f);
  std::vector<float> weights(pts.size()), sizes(pts.size());
  Rng rng(2);
  // Weights go below 0 and above 1 to show that they are not clamped, while sizes stay well above
  // the 1e-6 floor.
  for (size_t i = 0; i < pts.size(); ++i) weights[i] = rng.uniform(-1.0f, 2.0f), sizes[i] = rng.uniform(0.2f, 3.0f);
  FloatArray w, s;
  ToFloatArray(weights, &w);
  ToFloatArray(sizes, &s);
  struct Variant {
    const char* name;
    void (*set)(NoiseApplyParams*);
  };
  // Several values sit outside the plain range on purpose: a negative scale and a negative limit
  // count by magnitude, and a softness of 2 acts as 1.
  const Variant variants[] = {
      {"plain", [](NoiseApplyParams*) {}},
      {"warp", [](NoiseApplyParams* p) { p->warp = 0.7f; }},
      {"scaled_dropped", [](NoiseApplyParams* p) { p->scale_x = 2.0f, p->scale_y = -0.5f, p->drop_axis = 2; }},
      {"soft_clamp", [](NoiseApplyParams* p) { p->limit = -0.05f, p->softness = 0.5f; }},
      {"threshold", [](NoiseApplyParams* p) { p->limit = 0.02f, p->softness = 2.0f, p->shaping_mode = 1; }},
      {"octaves_17", [](NoiseApplyParams* p) { p->octaves = 17; }},
  };
  for (int32_t kind : kLaneKinds) {
    for (const Variant& v : variants) {
      // Built afresh for each variant, so one variant's edits do not carry over to the next.
      NoiseApplyParams p = Params(kind, 2);
      v.set(&p);
      const std::string what = std::string(v.name) + " kind " + std::to_string(kind);
      ExpectNear(Apply(pts, p), Reference(pts, p), 1e-5f, what);
      // The parameters only point at these arrays, which therefore stay alive until both loops are
      // done.
      p.weights = &w;
      p.sizes = &s;
      ExpectNear(Apply(pts, p), Reference(pts, p, &weights, &sizes), 1e-5f, what + " weights sizes");
    }
  }
  PodArray_free(AsPod(&w));
  PodArray_free(AsPod(&s));
}

TEST(NoiseDisplace, WarpSamplesAllThreeChannelsAtTheSamePoint) {
  // The array exports warp x, then y at the new x, then z; the displacement
  // does not, and the two differ.
  const std::vector<Vec3> pts = Cloud(50, 4.0f, 3);
  const NoiseApplyParams p = Params(2, 2, 1.5f);
  const Moved got = Apply(pts, p);
  ExpectNear(got, Reference(pts, p), 1e-5f, "same point");
  int differs = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    float x = pts[i].x, y = pts[i].y, z = pts[i].z;
    const uint32_t s = static_cast<uint32_t>(p.seed);
    // Here y reads its warp at the already shifted x, and z at the shifted x and y. The result is
    // the chained variant that the displacement must not follow.
    x += Noise_fractal(2, s ^ 0x68BC21EBu, 2, 0.8f, x, y, z) * 1.5f;
    y += Noise_fractal(1, s ^ 0x02E5BE93u, 2, 0.8f, x, y, z) * 1.5f;
    const float moved = pts[i].y + p.amplitude * Noise_fractal(2, s + 0x2345u, 2, 0.8f, x, y + 47.77f, z);
    differs += std::fabs(moved - got.y[i]) > 1e-4f;
  }
  // More than half of the 50 points must differ in y by over 1e-4; otherwise matching the recipe
  // would not tell the two variants apart.
  EXPECT_GT(differs, 25);
}

TEST(NoiseDisplace, NegativeFrequencyMovesEveryPointByOneVector) {
  const std::vector<Vec3> pts = Cloud(40, 9.0f, 4);
  NoiseApplyParams p = Params(2);
  // The frequency is floored at 0, which takes the position out of the noise sample, so all points
  // get the displacement of point 0.
  p.frequency = -2.0f;
  const Moved m = Apply(pts, p);
  for (size_t i = 1; i < pts.size(); ++i) {
    EXPECT_FLOAT_EQ(m.x[i] - pts[i].x, m.x[0] - pts[0].x);
    EXPECT_FLOAT_EQ(m.z[i] - pts[i].z, m.z[0] - pts[0].z);
  }
}

TEST(NoiseDisplace, ClampsKindOctavesAndDropAxis) {
  const std::vector<Vec3> pts = Cloud(30, 5.0f, 5);
  struct Pair {
    NoiseApplyParams a, b;
  };
  // The kind is changed only after Params has run, so both sides of a pair share a seed.
  // Params(-3) would give seed 14 instead of 17 and the comparison would fail for the wrong
  // reason.
  NoiseApplyParams k_neg = Params(0), k_zero = Params(0), k_big = Params(18), k_18 = Params(18);
  k_neg.kind = -3;
  k_big.kind = 40;
  // Octave counts of 0 and -4 are both expected to act as 1.
  NoiseApplyParams o0 = Params(2, 0), o1 = Params(2, 1), on = Params(2, -4);
  NoiseApplyParams d7 = Params(3), dn = Params(3), d0 = Params(3);
  d7.drop_axis = 7;
  dn.drop_axis = -1;
  const Pair pairs[] = {{k_neg, k_zero}, {k_big, k_18}, {o0, o1}, {on, o1}, {d7, d0}, {dn, d0}};
  // A clamped value should follow the same path as the limit itself, so the match is required to
  // the bit and not just within a tolerance.
  for (const Pair& c : pairs) EXPECT_TRUE(SameBits(Apply(pts, c.a), Apply(pts, c.b)));
}

TEST(NoiseDisplace, DroppedZMovesPointsThatDifferOnlyInZAlike) {
  for (int32_t kind : {2, 4, 9}) {
    // Warp is switched on because z has to be dropped before the warp is sampled; dropping it
    // later would let z back in through the offsets.
    NoiseApplyParams p = Params(kind, 3, 0.4f);
    p.drop_axis = 1;
    const std::vector<Vec3> pts = {{0.3f, 1.1f, -5.0f}, {0.3f, 1.1f, 2.5f}, {0.3f, 1.1f, 40.0f}};
    const Moved m = Apply(pts, p);
    for (int i = 1; i < 3; ++i) {
      EXPECT_EQ(m.x[i], m.x[0]) << kind;
      EXPECT_EQ(m.y[i], m.y[0]) << kind;
      EXPECT_NEAR(m.z[i] - pts[i].z, m.z[0] - pts[0].z, 1e-5f) << kind;  // z itself rounds
    }
  }
}

TEST(NoiseDisplace, ShapingBoundsTheDisplacement) {
  const std::vector<Vec3> pts = Cloud(400, 6.0f, 6);
  NoiseApplyParams p = Params(2);
  p.amplitude = 2.0f;
  p.limit = 0.1f;
  const Moved clamp = Apply(pts, p);
  p.shaping_mode = 1;
  const Moved threshold = Apply(pts, p);
  // The limit of 0 turns shaping off although mode 1 is still set, which gives the unshaped
  // displacement for comparison.
  p.limit = 0.0f;
  const Moved raw = Apply(pts, p);
  int zeroed = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    const float d = clamp.x[i] - pts[i].x, r = raw.x[i] - pts[i].x, t = threshold.x[i] - pts[i].x;
    // The slack covers the rounding from adding the displacement to a coordinate and subtracting
    // that coordinate again.
    EXPECT_LE(std::fabs(d), 0.1f + 1e-6f);
    // The threshold removes the first 0.1 of every value and keeps its sign.
    EXPECT_NEAR(std::fabs(t), std::fmax(std::fabs(r) - 0.1f, 0.0f), 1e-5f);
    EXPECT_TRUE(t == 0.0f || (t > 0) == (r > 0));
    zeroed += t == 0.0f;
  }
  // Makes sure some values fell inside the dead zone, so the checks above have covered that
  // branch.
  EXPECT_GT(zeroed, 0);
}

// ---------------------------------------------------------------- blocks

TEST(NoiseDisplace, ThirteenPointsRunAsBlocksOfEightAndFive) {
  // Room for 16 points, 13 in use: the last block's unused lanes must not
  // reach memory.
  const std::vector<Vec3> pts = Cloud(13, 5.0f, 7);
  for (int32_t kind : {0, 4, 13}) {
    VectorArray v;
    ToVectorArray(pts, &v);
    VectorArray grown;
    VectorArray_init(&grown);
    ASSERT_TRUE(VectorArray_resize(&grown, 16));
    // The three slots past the end hold a marker value; a kernel that stores a full block of eight
    // at point 8 would overwrite them.
    for (int i = 0; i < 16; ++i) {
      grown.x.data[i] = i < 13 ? v.x.data[i] : 1234.5f;
      grown.y.data[i] = i < 13 ? v.y.data[i] : 1234.5f;
      grown.z.data[i] = i < 13 ? v.z.data[i] : 1234.5f;
    }
    // Lowering the counts keeps the storage for 16 points, so the spare slots can still be read
    // afterwards.
    grown.x.count = grown.y.count = grown.z.count = 13;
    const NoiseApplyParams p = Params(kind);
    Noise_apply(nullptr, &grown, p);
    const Moved want = Reference(pts, p);
    for (int i = 0; i < 13; ++i) EXPECT_NEAR(grown.x.data[i], want.x[i], 1e-5f) << kind << " " << i;
    for (int i = 13; i < 16; ++i) {
      EXPECT_EQ(grown.x.data[i], 1234.5f);
      EXPECT_EQ(grown.z.data[i], 1234.5f);
    }
    VectorArray_free(&v);
    VectorArray_free(&grown);
  }
}

// ---------------------------------------------------------------- selections

TEST(NoiseDisplace, SelectionsMoveEachListedPointOnce) {
  const std::vector<Vec3> pts = Cloud(40, 5.0f, 8);
  for (int32_t kind : {2, 4, 9}) {
    const NoiseApplyParams base = Params(kind);
    // The full run of the recipe also serves the selections, since a listed point must land where
    // it would without a selection.
    const Moved all = Reference(pts, base);
    struct Case {
      std::vector<uint32_t> list;
      std::vector<uint32_t> moved;
    };
    // The last entry of the third list is -1 when read as a signed index, so range checking has to
    // reject negative values as well as large ones.
    const Case cases[] = {
        {{3, 3, 1, 3, 7, 1}, {1, 3, 7}},                                            // duplicates
        {{30, 2, 39, 11, 5, 17, 23, 8, 36, 0, 13}, {0, 2, 5, 8, 11, 13, 17, 23, 30, 36, 39}},  // 8 + 3
        {{40, 41, 0xFFFFFFFFu}, {}},                                                // all out of range
        {{5, 99, 5}, {5}},
    };
    for (const Case& c : cases) {
      IntArray sel;
      ToIntArray(c.list, &sel);
      NoiseApplyParams p = base;
      p.selection = &sel;
      const Moved m = Apply(pts, p);
      std::vector<bool> listed(pts.size(), false);
      for (uint32_t i : c.moved) listed[i] = true;
      for (size_t i = 0; i < pts.size(); ++i) {
        if (listed[i]) {
          // A duplicate that was applied twice would move its point a second time and miss this
          // position.
          EXPECT_NEAR(m.x[i], all.x[i], 1e-5f) << kind << " point " << i;
          EXPECT_NEAR(m.z[i], all.z[i], 1e-5f) << kind << " point " << i;
        } else {
          // Unlisted points are compared exactly, because they must not be written with even a
          // rounded copy.
          EXPECT_EQ(m.x[i], pts[i].x) << kind << " point " << i;
          EXPECT_EQ(m.y[i], pts[i].y) << kind << " point " << i;
        }
      }
      PodArray_free(AsPod(&sel));
    }
    // As long as the point count: every point, whatever the entries.
    IntArray sel;
    // The index 999 lies outside the 40 points, so the entries would select nothing if they were
    // read; only the length makes this the full run.
    ToIntArray(std::vector<uint32_t>(pts.size(), 999u), &sel);
    NoiseApplyParams p = base;
    p.selection = &sel;
    EXPECT_TRUE(SameBits(Apply(pts, p), Apply(pts, base)));
    PodArray_free(AsPod(&sel));
  }
}

TEST(NoiseDisplace, PrepareSelectionStatuses) {
  IntArray out;
  PodArray_init(AsPod(&out));
  // Status 0 means all points and needs no list, as for a null selection; -1 answers an empty
  // list, and 1 means that out holds the usable indices.
  EXPECT_EQ(Noise_prepare_selection(nullptr, 10, &out), 0);
  IntArray empty;
  PodArray_init(AsPod(&empty));
  EXPECT_EQ(Noise_prepare_selection(&empty, 10, &out), -1);
  IntArray sel;
  ToIntArray({9, 2, 2, 11}, &sel);
  // The index 11 is out of range for 10 points and the second 2 is a repeat, which leaves 2 and 9
  // in ascending order.
  EXPECT_EQ(Noise_prepare_selection(&sel, 10, &out), 1);
  ASSERT_EQ(out.count, 2u);
  EXPECT_EQ(out.data[0], 2);
  EXPECT_EQ(out.data[1], 9);
  PodArray_free(AsPod(&sel));
  ToIntArray({1, 0, 1, 0}, &sel);  // every one of two points
  EXPECT_EQ(Noise_prepare_selection(&sel, 2, &out), 0);
  PodArray_free(AsPod(&sel));
  PodArray_free(AsPod(&out));
}

// ---------------------------------------------------------------- owners and normals

TEST(NoiseDisplace, TinyAmplitudeChangesNothingNotEvenTheNormals) {
  Mesh m;
  Mesh_uv_sphere(m.get(), 6, 8, 1.0f);
  MeshOps_set_normals(m.get(), 0, 180.0f, 0);
  // Without stored normals at the start, the later check that they survived would prove nothing.
  ASSERT_TRUE(m->has_normals);
  const std::vector<float> before(m->positions.x.data, m->positions.x.data + m->positions.x.count);
  // The cut-off goes by magnitude and includes 1e-12 itself. One mesh serves all three amplitudes
  // because none of them may change it.
  for (float amplitude : {0.0f, 1e-12f, -1e-12f}) {
    Noise_geometry(m.get(), 2, 1, 1.0f, amplitude, 3, 0.5f);
    EXPECT_TRUE(m->has_normals);
    EXPECT_EQ(std::memcmp(before.data(), m->positions.x.data, before.size() * 4), 0);
  }
}

TEST(NoiseDisplace, GeometryNoiseDropsTheStoredNormals) {
  // By design: the moved surface no longer fits them, even though this
  // entry never displaces along normals.
  Mesh m;
  Mesh_uv_sphere(m.get(), 6, 8, 1.0f);
  MeshOps_set_normals(m.get(), 0, 180.0f, 0);
  ASSERT_TRUE(m->has_normals);
  Noise_geometry(m.get(), 0, 3, 2.0f, 0.1f, 2, 0.0f);
  EXPECT_FALSE(m->has_normals);
  // Clearing the flag is not enough: the stored array has to be emptied too.
  EXPECT_EQ(VectorArray_length(&m->normals), 0u);
}

TEST(NoiseDisplace, AlongNormalsUsesStoredPointNormalsElseComputedOnes) {
  Mesh m;
  Mesh_uv_sphere(m.get(), 8, 12, 1.0f);
  const uint64_t n = Geometry_point_count(m.get());
  // A snapshot of the unmoved points, needed because the runs below displace their copies in
  // place.
  const std::vector<Vec3> pts = [&] {
    std::vector<Vec3> out;
    for (uint64_t i = 0; i < n; ++i) out.push_back({m->positions.x.data[i], m->positions.y.data[i], m->positions.z.data[i]});
    return out;
  }();
  // Kind 2 is one of kLaneKinds and kind 5 is not.
  for (int32_t kind : {2, 5}) {
    NoiseApplyParams p = Params(kind);
    p.along_normals = 1;
    // Stored per-point normals: a made-up field (+x everywhere) shows they are read.
    Mesh a;
    ASSERT_TRUE(Geometry_copy(m.get(), a.get()));
    ASSERT_TRUE(VectorArray_resize_fill(&a->normals, n, Vec3{1.0f, 0.0f, 0.0f}));
    a->has_normals = 1;
    Noise_apply(a.get(), &a->positions, p);
    const Recipe r{p};
    for (uint64_t i = 0; i < n; ++i) {
      float x = pts[i].x, y = pts[i].y, z = pts[i].z;
      const float normal[3] = {1.0f, 0.0f, 0.0f};
      r.Move(x, y, z, 1.0f, 1.0f, normal);
      ASSERT_NEAR(a->positions.x.data[i], x, 1e-5f) << kind;
      // With a normal of +x the y term is v * 0, so y must keep its exact value; three-channel
      // displacement would change it.
      ASSERT_EQ(a->positions.y.data[i], pts[i].y);
    }
    EXPECT_FALSE(a->has_normals);
    // No stored normals: computed point normals.
    Mesh b;
    ASSERT_TRUE(Geometry_copy(m.get(), b.get()));
    // Taken before the displacement, since the same call on the moved mesh would give different
    // normals. The returned array belongs to this test and is freed at the end of the loop body.
    VectorArray computed = MeshOps_vertex_normals(b.get());
    ASSERT_EQ(VectorArray_length(&computed), n);
    Noise_apply(b.get(), &b->positions, p);
    for (uint64_t i = 0; i < n; ++i) {
      float x = pts[i].x, y = pts[i].y, z = pts[i].z;
      const float normal[3] = {computed.x.data[i], computed.y.data[i], computed.z.data[i]};
      r.Move(x, y, z, 1.0f, 1.0f, normal);
      ASSERT_NEAR(b->positions.y.data[i], y, 1e-5f) << kind;
    }
    // A selection takes the gathering kernel: listed points land where the
    // full run put them.
    Mesh d;
    ASSERT_TRUE(Geometry_copy(m.get(), d.get()));
    IntArray sel;
    std::vector<uint32_t> listed;
    // Only odd points are listed, which keeps the list shorter than the point count; a list of
    // full length would be treated as the whole mesh.
    for (uint32_t i = 1; i < n; i += 2) listed.push_back(i);
    ToIntArray(listed, &sel);
    NoiseApplyParams ps = p;
    ps.selection = &sel;
    Noise_apply(d.get(), &d->positions, ps);
    for (uint64_t i = 0; i < n; ++i) {
      // Odd points must match the full run exactly and even ones must not move at all.
      const float want = i % 2 ? b->positions.z.data[i] : pts[i].z;
      ASSERT_EQ(d->positions.z.data[i], want) << kind << " point " << i;
    }
    PodArray_free(AsPod(&sel));
    // Stored per corner: not one per point, so computed point normals again.
    Mesh c;
    ASSERT_TRUE(Geometry_copy(m.get(), c.get()));
    // If corners and points were equal in number, the array length could not tell per-corner
    // normals from per-point ones.
    ASSERT_NE(Geometry_corner_count(c.get()), n);
    ASSERT_TRUE(VectorArray_resize_fill(&c->normals, Geometry_corner_count(c.get()), Vec3{1.0f, 0.0f, 0.0f}));
    c->has_normals = 1;
    Noise_apply(c.get(), &c->positions, p);
    // The +x corner normals must have no effect, so the result equals that of the mesh without
    // stored normals bit for bit.
    EXPECT_EQ(std::memcmp(c->positions.y.data, b->positions.y.data, n * sizeof(float)), 0) << kind;
    EXPECT_FALSE(c->has_normals);
    VectorArray_free(&computed);
  }
}

TEST(NoiseDisplace, AlongNormalsWithoutOwnerUsesThreeChannels) {
  Curves c;
  Curves_init(&c);
  const std::vector<Vec3> pts = Cloud(20, 3.0f, 9);
  // The points go straight into the curves' own storage, which Curves_free releases at the end.
  ToVectorArray(pts, &c.positions);
  NoiseApplyParams p = Params(2);
  Noise_apply_curves(&c, p.kind, p.seed, p.frequency, p.amplitude, p.octaves, 0.0f, 0, 1, 1, 1, 0, 0, 0, nullptr,
                     nullptr, nullptr);
  // Reference passes a null normal, so the expected movement is the one with a separate channel
  // for x, y and z.
  const Moved want = Reference(pts, p);
  for (size_t i = 0; i < pts.size(); ++i) {
    EXPECT_NEAR(c.positions.x.data[i], want.x[i], 1e-5f);
    EXPECT_NEAR(c.positions.z.data[i], want.z[i], 1e-5f);
  }
  Curves_free(&c);
}

// ---------------------------------------------------------------- tables, switches, workers

struct EnvScope {
  // Only the pointer is kept, so the name has to outlive the scope; string literals do.
  const char* name;
  EnvScope(const char* n, bool on) : name(n) {
    if (on)
      setenv(n, "1", 1);
    else
      unsetenv(n);
  }
  // Leaves the variable unset whatever it held before, so scopes for the same name should follow
  // each other and not be nested.
  ~EnvScope() { unsetenv(name); }
};

// Values in the call's tables, read from the profile line.
uint64_t LatticeValues(const std::vector<Vec3>& pts, const NoiseApplyParams& p, Moved* out) {
  EnvScope profile("BRIM_NOISE_PROFILE", true);
  // The capture must surround the run, as the profile line is written to stderr during the call.
  testing::internal::CaptureStderr();
  *out = Apply(pts, p);
  const std::string text = testing::internal::GetCapturedStderr();
  const size_t at = text.find("ms, ");
  // Skips the four characters of the marker and reads digits up to the next space. A missing line
  // gives the largest value, which cannot be mistaken for 0, the answer for no tables.
  return at == std::string::npos ? ~uint64_t{0} : std::strtoull(text.c_str() + at + 4, nullptr, 10);
}

TEST(NoiseDisplaceLattice, TablesNeverChangeTheResult) {
  // The two counts sit on either side of 131072 points, the size from which tables are expected.
  for (size_t count : {size_t{131071}, size_t{131072}}) {
    const std::vector<Vec3> pts = Coherent(count, 0.05f);
    for (int32_t kind : kLaneKinds) {
      const NoiseApplyParams p = Params(kind, 2);
      Moved with, without;
      const uint64_t built = LatticeValues(pts, p, &with);
      {
        EnvScope off("BRIM_NOISE_NO_LATTICE", true);
        EXPECT_EQ(LatticeValues(pts, p, &without), 0u);
      }
      const bool table_kind = kind == 1 || kind == 4;
      if (table_kind && count >= 131072)
        EXPECT_GT(built, 0u) << kind;
      else
        EXPECT_EQ(built, 0u) << kind << " " << count;
      EXPECT_TRUE(SameBits(with, without)) << kind << " " << count;
      if (table_kind) {
        // Spot checks against the recipe.
        const Recipe r{p};
        // 4099 is 3 modulo 8, so the 32 points checked per run pass through all positions within a
        // group of eight.
        for (size_t i = 0; i < count; i += 4099) {
          float x = pts[i].x, y = pts[i].y, z = pts[i].z;
          r.Move(x, y, z, 1.0f, 1.0f, nullptr);
          ASSERT_NEAR(with.x[i], x, 1e-5f);
          ASSERT_NEAR(with.z[i], z, 1e-5f);
        }
      }
    }
  }
}

TEST(NoiseDisplaceLattice, BudgetRunsOutOnDeepOctavesAndSeventeenOctavesBuildNone) {
  const std::vector<Vec3> pts = Coherent(140000, 0.09f);
  // Kind 4 with 140000 points qualifies for tables, so the deep octaves here are what strains the
  // budget.
  NoiseApplyParams p = Params(4, 16);
  p.frequency = 0.5f;
  Moved with, without;
  const uint64_t built = LatticeValues(pts, p, &with);
  EXPECT_GT(built, 0u);
  // 4194304 values is the ceiling for one call. Octaves left without a table still have to give
  // the same bits, which the comparison below checks.
  EXPECT_LE(built, 4194304u);
  {
    EnvScope off("BRIM_NOISE_NO_LATTICE", true);
    LatticeValues(pts, p, &without);
  }
  EXPECT_TRUE(SameBits(with, without));
  p.octaves = 17;
  EXPECT_EQ(LatticeValues(pts, p, &with), 0u);
  // Far beyond 1e7 after scaling: no table either.
  p.octaves = 2;
  p.frequency = 1e8f;
  EXPECT_EQ(LatticeValues(pts, p, &with), 0u);
}

TEST(NoiseDisplaceProfile, PrintsTwoLinesOnlyWhileTheSwitchIsSet) {
  const std::vector<Vec3> pts = Cloud(100, 3.0f, 10);
  {
    // Clears the variable explicitly in case the test was started with it set.
    EnvScope off("BRIM_NOISE_PROFILE", false);
    testing::internal::CaptureStderr();
    Apply(pts, Params(2));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  EnvScope on("BRIM_NOISE_PROFILE", true);
  IntArray sel;
  ToIntArray({1, 2, 3}, &sel);
  NoiseApplyParams p = Params(2);
  p.selection = &sel;
  testing::internal::CaptureStderr();
  Apply(pts, p);
  const std::string text = testing::internal::GetCapturedStderr();
  PodArray_free(AsPod(&sel));
  const size_t nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  const std::string first = text.substr(0, nl), second = text.substr(nl + 1);
  // rfind with position 0 only matches at the start, so this is a prefix check.
  EXPECT_EQ(first.rfind("noise_profile lattice ", 0), 0u) << first;
  // Kind 2 on 100 points builds no table, hence 0 values; Apply passes no owner, and the selection
  // shows up as mask=1.
  EXPECT_NE(first.find(" ms, 0 values field=off owner=0 mask=1"), std::string::npos) << first;
  EXPECT_EQ(second.rfind("noise_profile apply ", 0), 0u) << second;
  EXPECT_EQ(second.back(), '\n');
  // Exactly two newlines, one of them at the very end, rule out a third line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(NoiseDisplace, WorkerCountDoesNotChangeABit) {
  const std::vector<Vec3> pts = Coherent(150000, 0.03f);
  IntArray sel;
  std::vector<uint32_t> list;
  for (uint32_t i = 0; i < pts.size(); i += 3) list.push_back(i);
  ToIntArray(list, &sel);
  for (int32_t kind : {0, 1, 2, 4, 9, 14}) {
    for (bool selected : {false, true}) {
      // Only kind 2 is warped, which brings the warp path into the comparison and leaves the
      // others on the plain path.
      NoiseApplyParams p = Params(kind, 2, kind == 2 ? 0.3f : 0.0f);
      if (selected) p.selection = &sel;
      const Moved pool = Apply(pts, p);
      // The earlier mode is restored before the result is checked, so a mismatch does not leave
      // later tests running serially.
      const int32_t prev = Parallel_set_serial(1);
      const Moved serial = Apply(pts, p);
      Parallel_set_serial(prev);
      EXPECT_TRUE(SameBits(pool, serial)) << kind << " selected " << selected;
    }
  }
  PodArray_free(AsPod(&sel));
}

}  // namespace
}  // namespace brim::test
