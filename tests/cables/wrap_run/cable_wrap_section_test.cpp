// The wrap line end to end: bands and sleeves on six straight parallel
// hosts commit strands whose surfaces no host capsule touches (FCL), with
// their flags and ring sizes; the two hose presets without their colour
// lines run to success, with the deepest lane and free-cable penetration
// into their wrap surfaces measured by FCL; strands and hosts come out byte
// for byte the same pooled, under the serial switch and pinned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/builder/cable_builder.h"
#include "cables/run/cable_run.h"
#include "cables/support/cable_wrap_fixture.h"
#include "curves/attributes/curve_attributes.h"
#include "runtime/attributes/attributes.h"
#include "cables/wrap/cable_wrap.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"

#ifdef BRIM_TEST_FCL
#include "cables/support/cable_fcl.h"
#endif

namespace brim {
namespace {

using test::WrapSet;

const int64_t* RingSizes(const Curves* c) {
  const AttributeEntry* e = Curves_find_attribute(c, "cable_ring", kCurvesDomainCurve);
  return e ? static_cast<const int64_t*>(e->data) : nullptr;
}

#ifdef BRIM_TEST_FCL
// The sheets of the committed wrap strands: consecutive rings joined by
// quads, two triangles each.
class WrapSurfaces {
 public:
  explicit WrapSurfaces(const Curves* c) {
    CableAttrView v{};
    if (!CableBuilder_cable_attrs_get(const_cast<Curves*>(c), &v)) return;
    const int64_t* ring = RingSizes(c);
    if (!ring) return;
    std::vector<fcl::Vector3d> points;
    std::vector<fcl::Triangle> triangles;
    const float* X = c->positions.x.data;
    const float* Y = c->positions.y.data;
    const float* Z = c->positions.z.data;
    for (uint64_t k = 0; k + 1 < c->offsets.count; ++k) {
      if (!(v.flags[k] & 32) || ring[k] < 3) continue;
      const int64_t a = c->offsets.data[k], b = c->offsets.data[k + 1], n = ring[k];
      const size_t base = points.size();
      for (int64_t p = a; p < b; ++p) points.emplace_back(X[p], Y[p], Z[p]);
      for (int64_t l = 0; l + 1 < (b - a) / n; ++l)
        for (int64_t i = 0; i < n; ++i) {
          const size_t p0 = base + l * n + i, p1 = base + l * n + (i + 1) % n;
          triangles.emplace_back(p0, p1, p1 + n);
          triangles.emplace_back(p0, p1 + n, p0 + n);
        }
      ++strands_;
    }
    if (triangles.empty()) return;
    object_ = test::CableFcl_mesh_object(points, triangles);
  }
  int strands() const { return strands_; }
  // The deepest contact of the capsule from a to b (0 when apart, -1 when
  // they touch without depth).
  double penetration(const float a[3], const float b[3], double radius) const {
    if (!object_) return 0.0;
    return test::CableFcl_capsule_depth(object_.get(), a, b, radius, 16, 1e-12);
  }

 private:
  std::unique_ptr<fcl::CollisionObjectd> object_;
  int strands_ = 0;
};

// Per curve class (0 wrap host layer, 1 other cables), the deepest
// penetration of the curves' segment capsules into the wrap surfaces and
// the count of touching segments.
struct Penetration {
  double deepest[2] = {0, 0};
  uint64_t touching[2] = {0, 0};
  uint64_t segments[2] = {0, 0};
};
// Segment capsules reaching across one of the `skip_x` planes (x values)
// are left out.
Penetration Measure(const Curves* c, const WrapSurfaces& w, int64_t host_layer, double shrink,
                    const std::vector<float>& skip_x = {}) {
  Penetration out;
  CableAttrView v{};
  if (!CableBuilder_cable_attrs_get(const_cast<Curves*>(c), &v)) return out;
  const float* X = c->positions.x.data;
  const float* Y = c->positions.y.data;
  const float* Z = c->positions.z.data;
  for (uint64_t k = 0; k + 1 < c->offsets.count; ++k) {
    if (v.flags[k] & (32 | 8 | 2)) continue;
    const int cls = v.layer[k] == host_layer ? 0 : 1;
    for (int32_t p = c->offsets.data[k]; p + 1 < c->offsets.data[k + 1]; ++p) {
      const float a[3] = {X[p], Y[p], Z[p]}, b[3] = {X[p + 1], Y[p + 1], Z[p + 1]};
      const float r = p < int64_t(c->radius.count) ? std::min(c->radius.data[p], c->radius.data[p + 1]) : 0.01f;
      // A capsule reaches its radius past its ends.
      bool across = false;
      for (float x : skip_x) across |= std::min(a[0], b[0]) - r <= x && x <= std::max(a[0], b[0]) + r;
      if (across) continue;
      const double d = w.penetration(a, b, double(r) * shrink);
      ++out.segments[cls];
      if (d > 0.0) {
        ++out.touching[cls];
        out.deepest[cls] = std::max(out.deepest[cls], d);
      }
    }
  }
  return out;
}
#endif

// Six straight parallel 10 m hosts in a 2 x 3 block, 0.03 apart.
void SixHosts(WrapSet& s) {
  for (int i = 0; i < 6; ++i) s.line({0, 0.03f * float(i % 3), 0.03f * float(i / 3)}, 41, 0.25f, 0.01f);
}

TEST(CableWrapSection, StraightHostsGetStrandsTheirCapsulesDoNotTouch) {
  for (int type = 0; type < 2; ++type) {
    SCOPED_TRACE(type ? "sleeves" : "bands");
    WrapSet s;
    SixHosts(s);
    CableWrapOptions o;
    CableWrap_settings_init(&o);
    o.type = type;
    o.chance = 1.0f;
    o.wrinkle = 0.0f;
    ASSERT_EQ(CableWrap_run_section(&s.c, &o, nullptr), 1);
    CableAttrView v{};
    ASSERT_EQ(CableBuilder_cable_attrs_get(&s.c, &v), 1);
    const int64_t* ring = RingSizes(&s.c);
    ASSERT_NE(ring, nullptr);
    const uint64_t curves = Curves_curve_count(&s.c);
    ASSERT_GT(curves, 6u);
    for (uint64_t k = 6; k < curves; ++k) {
      EXPECT_EQ(v.flags[k], 44);
      EXPECT_EQ(ring[k], type ? 64 : 40);
      const int64_t n = s.c.offsets.data[k + 1] - s.c.offsets.data[k];
      EXPECT_EQ(n % ring[k], 0);
      if (!type) {
        EXPECT_EQ(n, 3 * 40);
      }
    }
#ifdef BRIM_TEST_FCL
    const WrapSurfaces w(&s.c);
    EXPECT_EQ(uint64_t(w.strands()), curves - 6);
    // A sleeve is open at its ends, where its cables leave it spreading
    // out: the host segments reaching across its end rings are left out.
    std::vector<float> ends;
    if (type)
      for (uint64_t k = 6; k < curves; ++k) {
        ends.push_back(s.c.positions.x.data[s.c.offsets.data[k]]);
        ends.push_back(s.c.positions.x.data[s.c.offsets.data[k + 1] - 1]);
      }
    const Penetration p = Measure(&s.c, w, 0, 1.0, ends);
    EXPECT_GT(p.segments[0], 200u);
    EXPECT_EQ(p.touching[0], 0u) << "deepest " << p.deepest[0];
#endif
  }
}

TEST(CableWrapSection, ShellOffGivesBareFlags) {
  WrapSet s;
  SixHosts(s);
  CableWrapOptions o;
  CableWrap_settings_init(&o);
  o.chance = 1.0f;
  o.shell = 0;
  ASSERT_EQ(CableWrap_run_section(&s.c, &o, nullptr), 1);
  CableAttrView v{};
  ASSERT_EQ(CableBuilder_cable_attrs_get(&s.c, &v), 1);
  ASSERT_GT(Curves_curve_count(&s.c), 6u);
  for (uint64_t k = 6; k < Curves_curve_count(&s.c); ++k) EXPECT_EQ(v.flags[k], 108);
}

// Every allocation of a small line refused in turn: a failed line leaves no
// new strand (only moves), a line that goes on commits whole strands.
TEST(CableWrapSection, RefusedAllocationsLeaveNoPartialStrands) {
  for (int type = 0; type < 2; ++type) {
    SCOPED_TRACE(type ? "sleeves" : "bands");
    CableWrapOptions o;
    CableWrap_settings_init(&o);
    o.type = type;
    o.chance = 1.0f;
    o.spacing = 1.5f;
    o.set_color = 1;
    uint64_t rounds = 0, failures = 0;
    for (uint64_t n = 1; n < 20000; ++n) {
      WrapSet s;
      s.line({0, 0, 0}, 9, 0.25f, 0.01f);
      s.line({0, 0.025f, 0}, 9, 0.25f, 0.01f);
      int got = 0;
      bool refused = false;
      {
        test::HeapFailScope scope(n);
        got = CableWrap_run_section(&s.c, &o, nullptr);
        refused = scope.refused();
      }
      if (!refused) {
        ASSERT_EQ(got, 1);
        break;
      }
      ++rounds;
      const uint64_t curves = Curves_curve_count(&s.c);
      CableAttrView v{};
      if (got == 0) {
        ++failures;
        EXPECT_EQ(curves, 2u) << "round " << n;
        continue;
      }
      ASSERT_EQ(CableBuilder_cable_attrs_get(&s.c, &v), 1);
      const int64_t* ring = RingSizes(&s.c);
      for (uint64_t k = 2; k < curves; ++k) {
        EXPECT_EQ(v.flags[k], 44) << "round " << n;
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(ring[k], type ? 64 : 40) << "round " << n;
        EXPECT_EQ(s.c.colors.count, s.c.positions.count);
      }
    }
    EXPECT_GT(rounds, 10u);
    EXPECT_GT(failures, 0u);
  }
}

// The hose presets without their colour lines.
const char* const kTapedHoses =
    "stack: base_shape=2; base_length=5; base_show=false; rib_depth=0.09; rib_spacing=4\n"
    "bundle: on=0; shape=0; count=6; radius_range=0.028 0.042; spread=1.2; wander=0.8; wander_scale=1.8; "
    "twist=0.06; fray=0.55; fray_spread=1.6; length_random=0.12; style=2\n"
    "cables: on=0; count=6; radius_range=0.004 0.007; turns=0.25; wander=1.2; hang=0.25; loop_length=1.2; "
    "slack_range=0.1 0.5; loose=10; grip_range=0 0.5; collide=false\n"
    "wrap: type=0; reach=0.05; cables=2 24; partial=0.45; spacing=0.55; chance=0.9; width_range=0.015 0.09; "
    "bands=1 2; turns=1.3 2.8; at_ends=true; tightness=0.9; release=0.3; slot=1; set_color=true; "
    "color=0.045 0.045 0.05; color_random=0.25\n"
    "wrap: type=0; reach=0.05; cables=2 24; partial=0.3; spacing=1.3; chance=0.6; width_range=0.01 0.018; "
    "bands=1 2; band_gap=0.008; slant=1; turns=1 1.4; tightness=0.8; release=0.25; thickness=0.001; slot=2; "
    "seed=3; set_color=true; color=0.6 0.6 0.58; color_random=0.15\n";
const char* const kCoveredHoses =
    "stack: base_shape=2; base_length=5; base_show=false\n"
    "bundle: on=0; shape=0; count=5; radius_range=0.026 0.04; spread=1.1; wander=0.9; wander_scale=1.6; "
    "twist=0.08; fray=0.45; fray_spread=1.3; length_random=0.1\n"
    "cables: on=0; count=8; radius_range=0.003 0.005; turns=0.15; wander=1; hang=0.2; loop_length=1.5; "
    "slack_range=0.1 0.4; loose=6; grip_range=0 0.5; collide=false; seed=2\n"
    "wrap: type=1; gather=2; whole=true; length_range=0.5 4; cover_range=0.1 0.9; spacing=3; gap=0.3; "
    "wrinkle=0.7; wrinkle_scale=0.08; tightness=0.85; stiffness=6; thickness=0.0012; slot=1; set_color=true; "
    "color=0.6 0.7 0.62; color_random=0.05\n"
    "wrap: type=0; reach=0.06; cables=1 24; partial=0; spacing=0.75; chance=0.85; width_range=0.025 0.08; "
    "bands=1 2; turns=1.3 2.6; tightness=0.6; release=0.2; slot=2; seed=2; set_color=true; "
    "color=0.045 0.045 0.05; color_random=0.25\n";

struct RunResult {
  std::vector<float> floats;
  std::vector<int64_t> ints;
  uint64_t curves = 0;
  uint64_t wraps = 0;
};

RunResult RunScript(const char* script, bool serial, Curves* keep = nullptr) {
  const int32_t before = Parallel_set_serial(serial ? 1 : 0);
  CableBuilder* b = CableBuilder_create();
  EXPECT_NE(b, nullptr);
  CableRunArgs args{-1, 0, 0, 5};
  EXPECT_EQ(CableBuilder_run(b->core, script, &args, &b->output), 1) << b->output.log;
  Parallel_set_serial(before);
  Curves& s = b->output.strands;
  RunResult out;
  for (uint64_t k = 0; k < s.positions.count; ++k) {
    out.floats.push_back(s.positions.x.data[k]);
    out.floats.push_back(s.positions.y.data[k]);
    out.floats.push_back(s.positions.z.data[k]);
  }
  for (uint64_t k = 0; k < s.radius.count; ++k) out.floats.push_back(s.radius.data[k]);
  for (uint64_t k = 0; k < s.colors.count; ++k) {
    out.floats.push_back(s.colors.x.data[k]);
    out.floats.push_back(s.colors.y.data[k]);
    out.floats.push_back(s.colors.z.data[k]);
  }
  out.curves = Curves_curve_count(&s);
  CableAttrView v{};
  const int64_t* ring = RingSizes(&s);
  if (CableBuilder_cable_attrs_get(&s, &v))
    for (uint64_t i = 0; i < out.curves; ++i) {
      out.ints.push_back(v.id[i]);
      out.ints.push_back(v.flags[i]);
      out.ints.push_back(v.parent[i]);
      out.ints.push_back(ring ? ring[i] : -1);
      out.wraps += (v.flags[i] & 32) ? 1 : 0;
    }
  if (keep) {
    EXPECT_EQ(Curves_copy(&s, keep), 1);
  }
  CableBuilder_release(b);
  return out;
}

TEST(CableWrapPresets, WorkerCountLeavesTheHosePresetsAlone) {
  for (const char* script : {kTapedHoses, kCoveredHoses}) {
    SCOPED_TRACE(script);
    const RunResult pool = RunScript(script, false);
    const RunResult serial = RunScript(script, true);
    EXPECT_GT(pool.wraps, 0u);
    ASSERT_EQ(pool.floats.size(), serial.floats.size());
    EXPECT_EQ(std::memcmp(pool.floats.data(), serial.floats.data(), pool.floats.size() * sizeof(float)), 0);
    EXPECT_EQ(pool.ints, serial.ints);
  }
}

#ifdef BRIM_TEST_FCL
TEST(CableWrapPresets, PenetrationIntoWrapSurfacesIsMeasured) {
  const char* names[] = {"TapedHoses", "CoveredHoses"};
  int which = 0;
  for (const char* script : {kTapedHoses, kCoveredHoses}) {
    SCOPED_TRACE(names[which]);
    Curves c;
    Curves_init(&c);
    const RunResult r = RunScript(script, false, &c);
    const WrapSurfaces w(&c);
    EXPECT_EQ(uint64_t(w.strands()), r.wraps);
    // The bundle's hoses are layer 1 (the hosts of both wrap lines); the
    // thin wires of the cables line lie above them.
    const Penetration p = Measure(&c, w, 1, 1.0);
    printf("%s: %llu wraps; hoses %llu of %llu segments touch, deepest %.4f; wires %llu of %llu, deepest %.4f\n",
           names[which], (unsigned long long)r.wraps, (unsigned long long)p.touching[0],
           (unsigned long long)p.segments[0], p.deepest[0], (unsigned long long)p.touching[1],
           (unsigned long long)p.segments[1], p.deepest[1]);
    RecordProperty(std::string(names[which]) + "_hose_deepest", std::to_string(p.deepest[0]));
    RecordProperty(std::string(names[which]) + "_wire_deepest", std::to_string(p.deepest[1]));
    EXPECT_GT(p.segments[0], 0u);
    Curves_free(&c);
    ++which;
  }
}
#endif

}  // namespace
}  // namespace brim
