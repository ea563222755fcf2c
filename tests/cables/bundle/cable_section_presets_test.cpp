// The stack and section lines of six presets that use the bundle, route,
// settle and fittings lines, run whole: each lays its layers, and the
// strands come out byte for byte the same on the pool and under the serial
// switch.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/builder/cable_builder.h"
#include "cables/run/cable_run.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

struct Preset {
  const char* script;
  int layers;       // the highest cable_layer the run leaves
  uint64_t curves;  // at least this many strand curves
};

// Each curve minimum is a sum of the base strand, which counts even with base_show=false, and what
// the sections add. For Conduits that is 1 + 5 + 2 * 5 = 16. Presets with a bundle or route line
// end at layer 1, the others at layer 0. Line order matters: in CableBundle the settle line's on=1
// picks the layer that the bundle line has just laid.
const Preset kPresets[] = {
    // SingleCable
    {"stack: base_shape=1; base_length=5; base_radius=0.012; base_rigid=false\n"
     "settle: slack=0.08; wobble=0.6\n",
     0, 1},
    // CableBundle
    {"stack: base_shape=1; base_length=5; base_show=false; base_radius=0.02\n"
     "bundle: on=0; count=16; radius_range=0.005 0.01; twist=0.25; wander=0.4\n"
     "settle: on=1; slack=0.03; slack_random=0; pin_spacing=1.2; pin_random=0\n"
     "fittings: type=0; on=0; spacing=0.35\n",
     1, 1 + 16 + 2},
    // RibbonCable
    {"stack: base_shape=3; base_length=3; base_show=false; base_radius=0.01; sides_fewest=6\n"
     "bundle: on=0; shape=1; count=16; radius_range=0.004 0.004; wander=0; twist=0.12\n",
     1, 1 + 16},
    // StringLights
    {"stack: base_shape=1; base_length=8; base_radius=0.005; base_rigid=false\n"
     "settle: slack=0.05; slack_random=0.3; pin_spacing=2.7; pin_random=0\n"
     "fittings: type=4; on=0; spacing=0.35; size=1.6; slot=1\n",
     0, 1 + 2 * 4},
    // Conduits
    {"stack: base_shape=7; base_length=5; base_show=false; base_radius=0.02\n"
     "route: count=5; radius_range=0.016 0.028; spacing=1.5; bend_radius=0.1\n"
     "fittings: type=3; on=1; spacing=0.6; slot=1\n"
     "fittings: type=1; on=1; where=1; length=2; slot=1\n",
     1, 1 + 5 + 2 * 5},
    // Hose
    {"stack: base_shape=3; base_length=5; base_radius=0.035; base_style=1; base_rigid=false; ground=true\n"
     "settle: slack=0\n"
     "fittings: type=1; on=0; where=1; size=1.2; length=2.5; slot=1\n",
     0, 1 + 2},
};

// Plain copies of one run's strands, so two runs can be compared after their builders are gone.
// The floats hold x, y, z per point, then all radii; the ints hold id, flags and parent per curve.
struct RunResult {
  std::vector<float> floats;
  std::vector<int64_t> ints;
  uint64_t curves = 0;
  uint32_t top = 0;
};

// Uses EXPECT throughout because a fatal ASSERT needs a function that returns void. The log is
// printed when the script fails.
RunResult RunScript(const char* script, bool serial) {
  const int32_t before = Parallel_set_serial(serial ? 1 : 0);
  CableBuilder* b = CableBuilder_create();
  EXPECT_NE(b, nullptr);
  CableRunArgs args{-1, 0, 0, 5};
  EXPECT_EQ(CableBuilder_run(b->core, script, &args, &b->output), 1) << b->output.log;
  // The earlier switch setting goes back as soon as the run ends, so neither the next run nor
  // another test inherits this one.
  Parallel_set_serial(before);
  Curves& s = b->output.strands;
  RunResult out;
  for (uint64_t k = 0; k < s.positions.count; ++k) {
    out.floats.push_back(s.positions.x.data[k]);
    out.floats.push_back(s.positions.y.data[k]);
    out.floats.push_back(s.positions.z.data[k]);
  }
  for (uint64_t k = 0; k < s.radius.count; ++k) out.floats.push_back(s.radius.data[k]);
  out.curves = Curves_curve_count(&s);
  CableAttrView v{};
  // Strands without cable attributes leave ints empty.
  if (CableBuilder_cable_attrs_get(&s, &v))
    for (uint64_t i = 0; i < out.curves; ++i) {
      out.ints.push_back(v.id[i]);
      out.ints.push_back(v.flags[i]);
      out.ints.push_back(v.parent[i]);
    }
  out.top = CableBuilder_max_layer(&s);
  // s refers into b->output, so everything kept must be copied out before this release.
  CableBuilder_release(b);
  return out;
}

TEST(CableSectionPresets, WorkerCountLeavesTheStrandsAlone) {
  for (const Preset& p : kPresets) {
    SCOPED_TRACE(p.script);
    const RunResult pool = RunScript(p.script, false);
    const RunResult serial = RunScript(p.script, true);
    EXPECT_GE(pool.curves, p.curves);
    // The layer must match exactly, while the curve count above is only a lower bound.
    EXPECT_EQ(int(pool.top), p.layers);
    // The sizes must agree first, since memcmp reads the pool run's length from both buffers.
    ASSERT_EQ(pool.floats.size(), serial.floats.size());
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would count as different.
    EXPECT_EQ(std::memcmp(pool.floats.data(), serial.floats.data(), pool.floats.size() * sizeof(float)), 0);
    EXPECT_EQ(pool.ints, serial.ints);
  }
}

}  // namespace
}  // namespace brim
