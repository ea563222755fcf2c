// The built-in presets: their texts against the copy extract_presets.py
// took from the design document (preset_texts.inc), the exports' range,
// every script run whole through the exported builder with an empty log,
// the tube bytes the same serial and pooled, and FCL's capsule
// penetrations of each preset's strands.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/shapeforge.h"
#include "cables/attributes/cable_attributes.h"
#include "cables/builder/cable_builder.h"
#include "geometry/curves/curves.h"
#include "runtime/parallel/parallel.h"

#include "cables/support/cable_fcl.h"

namespace brim {
namespace {

struct PresetText {
  int index;
  const char* key;
  const char* label;
  const char* description;
  const char* script;
};

const PresetText kExtracted[] = {
#include "cables/presets/preset_texts.inc"
};

TEST(CablePresets, TextsEqualTheExtractedCopy) {
  ASSERT_EQ(sizeof(kExtracted) / sizeof(kExtracted[0]), 27u);
  ASSERT_EQ(Vevuvez_Cables_preset_count(), 27);
  for (const PresetText& p : kExtracted) {
    SCOPED_TRACE(p.key);
    ASSERT_NE(Vevuvez_Cables_preset_key(p.index), nullptr);
    EXPECT_STREQ(Vevuvez_Cables_preset_key(p.index), p.key);
    EXPECT_STREQ(Vevuvez_Cables_preset_label(p.index), p.label);
    EXPECT_STREQ(Vevuvez_Cables_preset_description(p.index), p.description);
    EXPECT_STREQ(Vevuvez_Cables_preset_script(p.index), p.script);
    const std::string script = Vevuvez_Cables_preset_script(p.index);
    ASSERT_FALSE(script.empty());
    EXPECT_EQ(script.back(), '\n');
    EXPECT_EQ(script.find("\r"), std::string::npos);
    EXPECT_EQ(script.find("\n\n"), std::string::npos);
    EXPECT_EQ(script.rfind("stack: ", 0), 0u) << "every preset opens with its stack line";
  }
}

TEST(CablePresets, IndicesOutsideTheTableGiveNull) {
  for (int32_t i : {-1, 27, 28, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Vevuvez_Cables_preset_key(i), nullptr);
    EXPECT_EQ(Vevuvez_Cables_preset_label(i), nullptr);
    EXPECT_EQ(Vevuvez_Cables_preset_description(i), nullptr);
    EXPECT_EQ(Vevuvez_Cables_preset_script(i), nullptr);
    EXPECT_EQ(Vevuvez_Cables_preset_count(), 27);
  }
  EXPECT_STREQ(Vevuvez_Cables_preset_key(0), "HangingCables");
  EXPECT_STREQ(Vevuvez_Cables_preset_key(26), "CoveredHoses");
}

template <class T>
void append(std::vector<unsigned char>& out, const T* data, uint64_t n) {
  const auto* b = reinterpret_cast<const unsigned char*>(data);
  out.insert(out.end(), b, b + n * sizeof(T));
}

struct PresetRun {
  bool ok = false;
  std::string log;
  std::vector<unsigned char> tube;  // the tube mesh's arrays, byte for byte
  uint64_t faces = 0;
  Curves strands{};
};

// Runs preset i through the exported builder; the tube's bytes and a copy
// of the strands come back.
PresetRun run_preset(int i) {
  PresetRun r;
  Curves_init(&r.strands);
  ::CableBuilder* h = Vevuvez_CableBuilder_create();
  if (!h) return r;
  r.ok = Vevuvez_CableBuilder_run(h, Vevuvez_Cables_preset_script(i), -1, 0, 0, 1) == 1;
  r.log = Vevuvez_CableBuilder_log(h);
  const auto* b = reinterpret_cast<const CableBuilder*>(h);
  const Geometry& t = b->output.tube;
  const uint64_t n = t.positions.count;
  append(r.tube, t.positions.x.data, n), append(r.tube, t.positions.y.data, n), append(r.tube, t.positions.z.data, n);
  if (t.has_normals)
    append(r.tube, t.normals.x.data, n), append(r.tube, t.normals.y.data, n), append(r.tube, t.normals.z.data, n);
  if (t.has_uvs) append(r.tube, t.uvs.x.data, t.uvs.count), append(r.tube, t.uvs.y.data, t.uvs.count);
  if (t.has_colors)
    append(r.tube, t.colors.x.data, t.colors.count), append(r.tube, t.colors.y.data, t.colors.count),
        append(r.tube, t.colors.z.data, t.colors.count);
  append(r.tube, t.face_offsets.data, t.face_offsets.count);
  append(r.tube, t.corner_points.data, t.corner_points.count);
  r.faces = t.face_offsets.count ? t.face_offsets.count - 1 : 0;
  if (!Curves_copy(&b->output.strands, &r.strands)) r.ok = false;
  Vevuvez_release_cable_builder(h);
  return r;
}

struct RunGuard {
  PresetRun& r;
  ~RunGuard() { Curves_free(&r.strands); }
};


// Every script parses without a message and runs to a tube; the tube comes
// out byte for byte the same with the serial switch. FCL's penetrations
// are printed for the report.
TEST(CablePresets, WorkerCountLeavesEveryPresetsTubeAlone) {
  for (int i = 0; i < Vevuvez_Cables_preset_count(); ++i) {
    SCOPED_TRACE(Vevuvez_Cables_preset_key(i));
    PresetRun pooled = run_preset(i);
    RunGuard g1{pooled};
    ASSERT_TRUE(pooled.ok) << pooled.log;
    EXPECT_EQ(pooled.log, "");
    EXPECT_GT(pooled.faces, 0u);
    const int32_t was = Parallel_set_serial(1);
    PresetRun serial = run_preset(i);
    Parallel_set_serial(was);
    RunGuard g2{serial};
    ASSERT_TRUE(serial.ok) << serial.log;
    ASSERT_EQ(pooled.tube.size(), serial.tube.size());
    EXPECT_TRUE(pooled.tube == serial.tube);
  }
}

// With the ground on (at height 0, up +y), the points the hanging ends
// pass hung (pin 0.25) lie on or above the ground by their radius after the
// whole run. These are the presets with a ground of their own that hang
// points; each must hang some, or the check says nothing.
TEST(CablePresets, HungPointsStayAboveTheGround) {
  for (const char* key : {"StreetCables", "AlleyCables", "VineRope"}) {
    SCOPED_TRACE(key);
    int index = -1;
    for (int i = 0; i < Vevuvez_Cables_preset_count(); ++i)
      if (std::strcmp(Vevuvez_Cables_preset_key(i), key) == 0) index = i;
    ASSERT_GE(index, 0);
    ASSERT_NE(std::string(Vevuvez_Cables_preset_script(index)).find("ground=true"), std::string::npos);
    ::CableBuilder* h = Vevuvez_CableBuilder_create();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Vevuvez_CableBuilder_run(h, Vevuvez_Cables_preset_script(index), 1, 0.0f, 0, 1), 1)
        << Vevuvez_CableBuilder_log(h);
    Curves* c = &reinterpret_cast<CableBuilder*>(h)->output.strands;
    CableAttrView v{};
    ASSERT_EQ(CableBuilder_cable_attrs_get(c, &v), 1);
    uint64_t hung = 0;
    const float* pins = v.pin;
    for (uint64_t p = 0; p < c->positions.count; ++p) {
      if (pins[p] != 0.25f) continue;
      ++hung;
      const float r = p < c->radius.count ? c->radius.data[p] : 0.01f;
      EXPECT_GE(c->positions.y.data[p], r - 1e-5f) << p;
    }
    printf("preset %-13s hung points %llu\n", key, static_cast<unsigned long long>(hung));
    EXPECT_GT(hung, 0u);
    Vevuvez_release_cable_builder(h);
  }
}

#ifdef BRIM_TEST_FCL
TEST(CablePresets, CapsulePenetrationsOfEveryPreset) {
  for (int i = 0; i < Vevuvez_Cables_preset_count(); ++i) {
    PresetRun r = run_preset(i);
    RunGuard g{r};
    ASSERT_TRUE(r.ok) << r.log;
    const auto p = test::CableFcl_pair_penetrations(r.strands);
    printf("preset %-15s curves %6llu penetration max %.5f p95 %.5f\n", Vevuvez_Cables_preset_key(i),
           static_cast<unsigned long long>(Curves_curve_count(&r.strands)), p.first, p.second);
    EXPECT_TRUE(std::isfinite(p.first));
  }
}
#endif

}  // namespace
}  // namespace brim
