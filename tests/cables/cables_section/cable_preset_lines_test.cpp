// The stack and cables lines of four ground and mesh presets, run whole:
// each lays cables, and the strands and tube mesh come out byte for byte
// the same on the pool and under the serial switch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cables/builder/cable_builder.h"
#include "cables/run/cable_run.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// Adjacent literals join up to the next comma, so each preset is one string of two script lines; a
// lost comma would fuse two presets into one entry.
const char* const kScripts[] = {
    // CablePile
    "stack: base_shape=1; base_length=0.3; base_show=false; ground=true\n"
    "cables: on=4; count=30; density=30; radius_range=0.008 0.016; length_range=2 8; area=0.35; stay=true; "
    "turns=0.55; wander=1.3; wander_scale=0.5; hang=0\n",
    // FloorCables
    "stack: base_shape=0; base_show=false; ground=true\n"
    "cables: on=4; count=14; radius_range=0.008 0.018; length_range=4 12; area=1.5; turns=0.12; wander=1.1; "
    "wander_scale=0.45; hang=0\n",
    // DrapedCables
    "stack: base_shape=10; base_length=1.6; ground=true\n"
    "cables: on=3; cling=false; count=16; radius_range=0.01 0.02; length_range=1.5 4.5; turns=0; wander=0.7; "
    "hang=0\n",
    // ServerRack
    "stack: base_shape=9; base_length=2; ground=true\n"
    "cables: on=3; count=0; density=17; facing=1; radius_range=0.005 0.008; length_range=0.2 1.2; turns=0; "
    "wander=0.3; drop=0; hang=1; loop_length=10; slack_range=0.15 0.8; dangle=0.08; dangle_range=0.3 1.4; "
    "cross=0.45; cross_reach=1.3\n",
};

// Flattens a run into one vector: x, y, z of every strand point, then the radii, then one float
// per tube vertex. The vector holds no curve boundaries, so the curve count goes out through
// `curves`.
std::vector<float> RunScript(const char* script, bool serial, uint64_t* curves) {
  // The switch outlives this call, so its previous state is kept and put back once the run is
  // over.
  const int32_t before = Parallel_set_serial(serial ? 1 : 0);
  CableBuilder* b = CableBuilder_create();
  EXPECT_NE(b, nullptr);
  CableRunArgs args{-1, 0, 0, 3};
  // EXPECT, unlike ASSERT, lets a failed run carry on to the line that restores the switch.
  EXPECT_EQ(CableBuilder_run(b->core, script, &args, &b->output), 1) << b->output.log;
  Parallel_set_serial(before);
  const Curves& s = b->output.strands;
  std::vector<float> out;
  for (uint64_t k = 0; k < s.positions.count; ++k) {
    out.push_back(s.positions.x.data[k]);
    out.push_back(s.positions.y.data[k]);
    out.push_back(s.positions.z.data[k]);
  }
  for (uint64_t k = 0; k < s.radius.count; ++k) out.push_back(s.radius.data[k]);
  const VectorArray& t = b->output.tube.positions;
  for (uint64_t k = 0; k < t.count; ++k) out.push_back(t.x.data[k] + t.y.data[k] + t.z.data[k]);
  *curves = s.offsets.count ? s.offsets.count - 1 : 0;
  // `s` and `t` refer into the builder's output, so the release waits until their values are
  // copied.
  CableBuilder_release(b);
  return out;
}

TEST(CablePresetLines, WorkerCountLeavesThePresetsAlone) {
  for (const char* script : kScripts) {
    uint64_t pool_curves = 0, serial_curves = 0;
    const std::vector<float> pool = RunScript(script, false, &pool_curves), serial = RunScript(script, true, &serial_curves);
    // Two empty results would compare equal; at least three curves are required first.
    EXPECT_GT(pool_curves, 2u) << script;
    ASSERT_EQ(pool_curves, serial_curves) << script;
    // The memcmp below reads `pool.size()` floats from both vectors, so a length mismatch must
    // stop the test here.
    ASSERT_EQ(pool.size(), serial.size()) << script;
    // Bytes are stricter than float equality: 0.0 and -0.0 differ, while identical NaNs match.
    EXPECT_EQ(memcmp(pool.data(), serial.data(), pool.size() * sizeof(float)), 0) << script;
  }
}

}  // namespace
}  // namespace brim
