// Source snapshots: sampling against a numpy Hermite port
// (sources_reference.txt, made by make_sources_reference.py), selection by
// mode, layer and flags, clamping and wrapping, locating against a linear
// scan, and the same snapshot inline and on the pool.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/sources/cable_sources.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// Fills a set of curves, snapshots it and checks what comes back: sampled frames, the curves
// chosen, behaviour at and past the ends, the cable found at a running distance, and the raw float
// block. Set owns the input and Snapshot the built result, and a test adds its curves before it
// builds. Cables are numbered by their place in the snapshot, which differs from the curve number
// once a curve is left out; cables[k].curve leads back to the input.
struct Set {
  Curves c;
  Set() { Curves_init(&c); }
  ~Set() { Curves_free(&c); }
  // Without radii the set's radius array stays empty. The array is indexed by point over the whole
  // set, so the curves of one set should all have radii or all go without.
  void add(const std::vector<std::array<float, 3>>& pts, int closed, const std::vector<float>& radii = {}) {
    for (size_t i = 0; i < pts.size(); ++i) {
      EXPECT_TRUE(VectorArray_push(&c.positions, Vec3{pts[i][0], pts[i][1], pts[i][2]}));
      if (!radii.empty()) {
        EXPECT_TRUE(FloatArray_push(&c.radius, radii[i]));
      }
    }
    if (c.offsets.count == 0) {
      EXPECT_TRUE(IntArray_push(&c.offsets, 0));
    }
    EXPECT_TRUE(IntArray_push(&c.offsets, int32_t(c.positions.count)));
    EXPECT_TRUE(IntArray_push(&c.closed, closed));
  }
};

// Declared after the Set in a test, so it is freed before the curves it was built from.
struct Snapshot {
  CableSources s{};
  ~Snapshot() { CableBuilder_sources_free(&s); }
};

const float kUp[3] = {0, 1, 0};

TEST(CableSources, SamplesMatchTheHermitePort) {
  std::ifstream in(std::string(BRIM_CABLES_TEST_DIR) + "/sources/sources_reference.txt");
  struct Ref {
    int closed;
    std::vector<std::array<float, 3>> pts;
    std::vector<float> radii;
    std::vector<std::array<double, 8>> samples;
  };
  std::vector<Ref> refs;
  std::string word;
  // Each record is the word cable, the closed flag and two counts, then x, y, z and radius per
  // point, then eight numbers per sample: distance, position, tangent, radius.
  while (in >> word && word == "cable") {
    Ref r;
    size_t n = 0, k = 0;
    in >> r.closed >> n >> k;
    r.pts.resize(n), r.radii.resize(n), r.samples.resize(k);
    for (size_t i = 0; i < n; ++i) in >> r.pts[i][0] >> r.pts[i][1] >> r.pts[i][2] >> r.radii[i];
    for (auto& s : r.samples)
      for (double& v : s) in >> v;
    refs.push_back(r);
  }
  // A file that is missing or cut short ends the loop early without an error, so this count is
  // what makes the test fail.
  ASSERT_EQ(refs.size(), 2u);
  Set set;
  for (const Ref& r : refs) set.add(r.pts, r.closed, r.radii);
  Snapshot snap;
  ASSERT_EQ(CableBuilder_sources_build(&set.c, 2, kUp, &snap.s), 1);
  ASSERT_EQ(snap.s.cable_count, 2u);
  for (uint64_t k = 0; k < 2; ++k)
    for (const auto& e : refs[k].samples) {
      CableSample out;
      CableBuilder_sources_sample(&snap.s, k, float(e[0]), &out);
      SCOPED_TRACE(::testing::Message() << "cable " << k << " at " << e[0]);
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(out.position[a], e[1 + a], 2e-5);
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(out.tangent[a], e[4 + a], 2e-5);
      EXPECT_NEAR(out.radius, e[7], 1e-6);
      const float* t = out.tangent;
      const float* n = out.normal;
      // The reference holds no normals, so the frame is checked by its own rules: unit normal,
      // square to the tangent, and binormal equal to tangent × normal.
      EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0, 1e-5);
      EXPECT_NEAR(n[0] * t[0] + n[1] * t[1] + n[2] * t[2], 0.0, 1e-5);
      EXPECT_NEAR(out.binormal[0], t[1] * n[2] - t[2] * n[1], 1e-6);
    }
}

TEST(CableSources, SelectionByModeLayerAndFlags) {
  Set set;
  set.add({{0, 0, 0}, {1, 0, 0}}, 0);  // base
  set.add({{0, 1, 0}, {1, 1, 0}}, 0);  // layer 1
  set.add({{0, 2, 0}, {1, 2, 0}}, 0);  // layer 2
  set.add({{0, 3, 0}, {1, 3, 0}}, 0);  // layer 3, a fitting
  set.add({{0, 4, 0}}, 0);             // one point
  {
    Snapshot any;  // without attributes every cable is layer 0, the top
    ASSERT_EQ(CableBuilder_sources_build(&set.c, 1, kUp, &any.s), 1);
    // Five curves give four cables, because a single point has no segment to follow.
    EXPECT_EQ(any.s.cable_count, 4u);
    EXPECT_NEAR(any.s.radius[0], 0.01f, 1e-9);  // no per-point radii
    EXPECT_EQ(any.s.cables[1].id, CableBuilder_cable_id_hash(17, 1));
  }
  ASSERT_EQ(CableBuilder_cable_attrs_ensure(&set.c), 1);
  CableAttrView v;
  ASSERT_EQ(CableBuilder_cable_attrs_get(&set.c, &v), 1);
  const int64_t layers[5] = {0, 1, 2, 3, 2}, flags[5] = {1, 0, 0, 8, 0};
  // The view points into the set's own attributes, so these writes are what the builds below read.
  for (int j = 0; j < 5; ++j) v.layer[j] = layers[j], v.flags[j] = flags[j];
  struct Case {
    int mode;
    std::vector<uint32_t> curves;
  };
  // Mode 1 takes the top layer, which is 2 and not 3: the fitting on layer 3 neither counts nor
  // raises the top. Curve 4 is also on layer 2 but has one point, so curve 2 is left alone. Mode 2
  // takes every layer and still omits both.
  for (const Case& c : {Case{0, {0}}, Case{1, {2}}, Case{2, {0, 1, 2}}}) {
    Snapshot s;
    ASSERT_EQ(CableBuilder_sources_build(&set.c, c.mode, kUp, &s.s), 1);
    std::vector<uint32_t> got;
    for (uint64_t k = 0; k < s.s.cable_count; ++k) got.push_back(s.s.cables[k].curve);
    EXPECT_EQ(got, c.curves) << c.mode;
    if (!got.empty()) {
      // Under mode 1 cable 0 is curve 2, so an id looked up by cable number would fail here.
      EXPECT_EQ(s.s.cables[0].id, uint64_t(v.id[got[0]]));
    }
  }
}

TEST(CableSources, ClampingWrappingAndTheStraightMiddle) {
  Set set;
  set.add({{0, 0, 0}, {2, 0, 0}}, 0, {0.2f, 0.4f});
  // A closed diamond whose four sides are each sqrt(2) long, the last running from the fourth
  // point back to the first.
  set.add({{1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1}}, 1, {1, 1, 1, 1});
  Snapshot snap;
  ASSERT_EQ(CableBuilder_sources_build(&set.c, 2, kUp, &snap.s), 1);
  CableSample a, b;
  CableBuilder_sources_sample(&snap.s, 0, 1.0f, &a);
  EXPECT_NEAR(a.position[0], 1.0, 1e-6);
  EXPECT_NEAR(a.tangent[0], 1.0, 1e-6);
  EXPECT_NEAR(a.radius, 0.3, 1e-6);
  // An open cable clamps: -3 gives its start, and 9 gives its end at x = 2.
  CableBuilder_sources_sample(&snap.s, 0, -3.0f, &a);
  EXPECT_EQ(a.position[0], 0.0f);
  CableBuilder_sources_sample(&snap.s, 0, 9.0f, &a);
  EXPECT_EQ(a.position[0], 2.0f);
  const float L = snap.s.cables[1].length;
  EXPECT_NEAR(L, 4 * std::sqrt(2.0), 1e-5);
  // Of these distances 5.0 lies in the closing segment, which runs from 3 sqrt(2), about 4.24, to
  // 5.66.
  for (float d : {0.3f, 2.0f, 5.0f}) {
    CableBuilder_sources_sample(&snap.s, 1, d, &a);
    CableBuilder_sources_sample(&snap.s, 1, d + L, &b);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a.position[k], b.position[k], 1e-5) << d;
  }
  // Inside the closing segment: between the last point and the first.
  CableBuilder_sources_sample(&snap.s, 1, L - 0.5f * std::sqrt(2.0f), &a);
  // The chord's middle is (0.5, 0, -0.5) and the curve need not pass through it, so the bounds
  // only pin down the right quarter.
  EXPECT_GT(a.position[0], 0.2f);
  EXPECT_LT(a.position[2], -0.2f);
}

TEST(CableSources, LocateAgreesWithALinearScan) {
  Set set;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.1f, 3.0f);
  for (int c = 0; c < 40; ++c) set.add({{0, float(c), 0}, {u(rng), float(c), 0}, {u(rng), float(c), 1}}, c % 3 == 0);
  Snapshot snap;
  ASSERT_EQ(CableBuilder_sources_build(&set.c, 2, kUp, &snap.s), 1);
  // Both start at wrong values, so the checks pass only if the call writes them.
  uint64_t k = 9;
  float local = -1;
  CableBuilder_sources_locate(&snap.s, 0.0f, &k, &local);
  EXPECT_EQ(k, 0u);
  EXPECT_EQ(local, 0.0f);
  // The full length belongs to the end of the last cable, not to a cable past it.
  CableBuilder_sources_locate(&snap.s, snap.s.total_length, &k, &local);
  EXPECT_EQ(k, 39u);
  EXPECT_NEAR(local, snap.s.cables[39].length, 1e-4);
  // Reaches 1 beyond both ends so that clamping is tried as well.
  std::uniform_real_distribution<float> d(-1.0f, snap.s.total_length + 1.0f);
  for (int i = 0; i < 100000; ++i) {
    const float x = d(rng);
    CableBuilder_sources_locate(&snap.s, x, &k, &local);
    const float clamped = std::fmin(std::fmax(x, 0.0f), snap.s.total_length);
    uint64_t expect = 0;
    // The last start not above the distance wins, so a distance exactly on a joint belongs to the
    // cable that begins there.
    for (uint64_t j = 0; j < snap.s.cable_count; ++j)
      if (snap.s.starts[j] <= clamped) expect = j;
    ASSERT_EQ(k, expect) << x;
  }
}

TEST(CableSources, WorkerCountLeavesTheSnapshotAlone) {
  Set set;
  for (int c = 0; c < 300; ++c) {
    std::vector<std::array<float, 3>> pts;
    for (int p = 0; p < 20; ++p) pts.push_back({float(p) * 0.1f, std::sin(0.3f * p + c), float(c)});
    set.add(pts, c % 5 == 0);
  }
  std::vector<float> first;
  // The inline run comes first and is kept as the reference for the pooled run.
  for (int serial = 1; serial >= 0; --serial) {
    const int32_t was = Parallel_set_serial(serial);
    Snapshot s;
    ASSERT_EQ(CableBuilder_sources_build(&set.c, 2, kUp, &s.s), 1);
    Parallel_set_serial(was);
    // The loops above make 300 * 20 = 6000 points; cutting them down too far fails here instead of
    // quietly weakening the comparison.
    ASSERT_GE(s.s.point_count, 4096u);
    const float* block = static_cast<const float*>(s.s.block);
    // Copied out because the snapshot is freed at the end of each pass. The floats are later
    // compared as bytes, so even a different order of rounding between the runs would show.
    std::vector<float> all(block, block + 11 * s.s.point_count + s.s.cable_count + 1);
    if (serial)
      first = all;
    else
      EXPECT_EQ(0, memcmp(first.data(), all.data(), all.size() * sizeof(float)));
  }
}

}  // namespace
}  // namespace brim
