// The cables line: its defaults against the script's parameter table, the
// entry's routing, the cable counts of lines over surfaces, and the surface
// sampler on a unit cube (facing classes, floor, run region, area weights
// by chi-square).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/cables_section/cable_cables_section.h"
#include "cables/draws/cable_draws.h"
#include "../support/cable_scene_fixture.h"

namespace brim {
namespace {

CableSectionValues Parse(const char* text) {
  CableSectionValues v;
  CableSectionValues_init(&v, -1);
  CableScript_parse(
      text, nullptr, 0,
      [](const CableSectionValues* values, int, void* ctx) {
        *static_cast<CableSectionValues*>(ctx) = *values;
        return 0;
      },
      &v);
  return v;
}

struct Strands {
  Curves c;
  Strands() { Curves_init(&c); }
  ~Strands() { Curves_free(&c); }
  // A straight base cable from a to b of n points.
  void line(const float a[3], const float b[3], int n) {
    if (c.offsets.count == 0) {
      EXPECT_TRUE(IntArray_push(&c.offsets, 0));
    }
    for (int i = 0; i < n; ++i) {
      const float t = float(i) / float(n - 1);
      EXPECT_TRUE(VectorArray_push(&c.positions, Vec3{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]),
                                                      a[2] + t * (b[2] - a[2])}));
      EXPECT_TRUE(FloatArray_push(&c.radius, 0.01f));
    }
    EXPECT_TRUE(IntArray_push(&c.offsets, int32_t(c.positions.count)));
    EXPECT_TRUE(IntArray_push(&c.closed, 0));
  }
};

// The defaults are the parameter table's: an empty line, filled by the
// dispatcher with run seed 0 and no radius scale, gives the same record.
TEST(CableCablesSettings, DefaultsAreTheParameterTables) {
  CablesSectionSettings init;
  memset(&init, 0xAB, sizeof(init));
  CableCables_settings_init(&init);
  const CableSectionValues v = Parse("cables:");
  CableRunArgs args{0, 0, 0, 0};
  CablesSectionSettings parsed;
  ASSERT_EQ(CableDispatch_fill(&v, 1.0f, &args, &parsed), 1);
  EXPECT_EQ(memcmp(&init, &parsed, sizeof(init)), 0);
  EXPECT_EQ(init.seed, 1);
  EXPECT_EQ(init.max_count, 2000);
  EXPECT_EQ(init.direction, 3);
  EXPECT_FLOAT_EQ(init.radius_range_min, 0.012f);
  EXPECT_FLOAT_EQ(init.reach, 0.12f);
  EXPECT_FLOAT_EQ(init.dangle_range_max, 1.5f);
}

TEST(CableCablesSection, RoutesByOnAndRefusesNullInputs) {
  CablesSectionSettings s;
  CableCables_settings_init(&s);
  Strands st;
  EXPECT_EQ(CableCables_run_section(nullptr, &s, nullptr), 0);
  EXPECT_EQ(CableCables_run_section(&st.c, nullptr, nullptr), 0);
  // on 0 to 2 lay cables along a base cable; on 3 without meshes adds none.
  for (int on = 0; on <= 3; ++on) {
    Strands one;
    const float a[3] = {0, 0, 0}, b[3] = {4, 0, 0};
    one.line(a, b, 21);
    s.on = on;
    EXPECT_EQ(CableCables_run_section(&one.c, &s, nullptr), 1) << on;
    if (on <= 2)
      EXPECT_GT(Curves_curve_count(&one.c), 1u) << on;
    else
      EXPECT_EQ(Curves_curve_count(&one.c), 1u) << on;
    EXPECT_EQ(CableCables_run_section(&st.c, &s, nullptr), 1) << on;
  }
  // on 3 without meshes adds nothing; on 4 heaps cables on the ground.
  EXPECT_EQ(st.c.positions.count, 0u);
  s.on = 4;
  EXPECT_EQ(CableCables_run_section(&st.c, &s, nullptr), 1);
  EXPECT_EQ(st.c.offsets.count, 3u);  // the line's 2 cables
}

// Turns below 0.5 (not NaN) hang the new layer's tails; collide on
// separates them.
TEST(CableCablesSection, TailPassesByTurnsAndCollide) {
  struct Case {
    float turns;
    int32_t collide;
    uint64_t hang, separate;
  } cases[] = {{0.4f, 1, 1, 1}, {0.5f, 1, 0, 1}, {0.0f, 0, 1, 0}, {2.0f, 0, 0, 0}, {NAN, 1, 0, 1}};
  for (const Case& c : cases) {
    CablesSectionSettings s;
    CableCables_settings_init(&s);
    s.on = 1;
    s.turns = c.turns;
    s.collide = c.collide;
    Strands st;
    const uint64_t hang = CableDispatch_tail_calls(0), separate = CableDispatch_tail_calls(1);
    EXPECT_EQ(CableCables_run_section(&st.c, &s, nullptr), 1);
    EXPECT_EQ(CableDispatch_tail_calls(0) - hang, c.hang) << c.turns;
    EXPECT_EQ(CableDispatch_tail_calls(1) - separate, c.separate) << c.turns;
  }
}

struct CountCase {
  const char* name;
  int32_t on, count, max_count;
  float density, area, base_length;  // base_length 0: no base cables
  uint32_t expected;
};

TEST(CableCablesSection, CableCounts) {
  const CountCase cases[] = {
      {"disk", 4, 30, 2000, 30.0f, 0.35f, 0.0f, 42},     // 30 + 30 pi 0.1225
      {"along", 4, 30, 2000, 30.0f, 0.35f, 2.0f, 84},    // 30 + 30 (0.3848 + 1.4)
      {"capped", 4, 30, 10, 30.0f, 0.35f, 0.0f, 10},
      {"section cap", 4, 0, 100000, 30000.0f / 3.14159265f, 1.0f, 0.0f, 20000},
      {"none", 4, 0, 2000, 0.0f, 1.0f, 0.0f, 0},
      {"NaN density", 4, 5, 2000, NAN, 1.0f, 0.0f, 5},
      {"huge", 4, 0, 100000, INFINITY, 1e30f, 0.0f, 20000},
      {"on 3 without meshes", 3, 30, 2000, 30.0f, 1.0f, 0.0f, 0},
  };
  for (const CountCase& c : cases) {
    CablesSectionSettings s;
    CableCables_settings_init(&s);
    s.on = c.on;
    s.count = c.count;
    s.max_count = c.max_count;
    s.density = c.density;
    s.area = c.area;
    Strands st;
    if (c.base_length > 0) {
      const float a[3] = {0, 0, 0}, b[3] = {c.base_length * 0.5f, 0, 0}, d[3] = {0, 0, c.base_length * 0.5f};
      st.line(a, b, 5);
      st.line(a, d, 9);
    }
    ASSERT_EQ(CableBuilder_cable_attrs_ensure(&st.c), 1);
    CableSources sources{};
    int32_t ok = 0;
    EXPECT_EQ(CableBuilder_surface_cable_count(&st.c, &s, nullptr, &sources, &ok), c.expected) << c.name;
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(sources.cable_count, c.base_length > 0 ? 2u : 0u) << c.name;
    CableBuilder_sources_free(&sources);
  }
}

TEST(CableCablesSection, CountOverMeshesUsesTheRunArea) {
  test::CableTestMesh cube;
  cube.box({0, 0, 0}, {1, 1, 1});
  test::CableTestScene scene({&cube});
  CablesSectionSettings s;
  CableCables_settings_init(&s);
  s.on = 3;
  s.count = 1;
  s.density = 2.0f;
  CableSources sources{};
  int32_t ok = 0;
  EXPECT_EQ(CableBuilder_surface_cable_count(nullptr, &s, &scene.scene, &sources, &ok), 13u);  // 1 + 2 x 6
}

const float kUp[3] = {0, 1, 0};

// Facing classes on a unit cube: every accepted normal passes its dot rule,
// lies on its face, and over many keys every face that passes is reached.
TEST(CableSurfaceSample, FacingClassesOnAUnitCube) {
  test::CableTestMesh cube;
  cube.box({0, 0, 0}, {1, 1, 1});
  test::CableTestScene scene({&cube});
  ASSERT_NE(scene.scene.mesh, nullptr);
  for (int32_t facing = 0; facing <= 3; ++facing) {
    int seen[6] = {0, 0, 0, 0, 0, 0};  // -x +x -y +y -z +z
    int found = 0;
    for (uint64_t key = 0; key < 600; ++key) {
      float p[3], n[3];
      if (!CableMeshScene_sample_surface(scene.scene.mesh, kUp, facing, -3e38f, key, 20, p, n)) continue;
      ++found;
      const float d = n[1];
      if (facing == 1) {
        EXPECT_LE(std::fabs(d), 0.5f);
      }
      if (facing == 2) {
        EXPECT_GE(d, 0.5f);
      }
      if (facing == 3) {
        EXPECT_LE(d, -0.5f);
      }
      int axis = -1;
      for (int k = 0; k < 3; ++k)
        if (std::fabs(std::fabs(n[k]) - 1.0f) < 1e-6f) axis = k;
      ASSERT_GE(axis, 0);
      const int side = n[axis] > 0 ? 1 : 0;
      EXPECT_NEAR(p[axis], float(side), 1e-6f);
      for (int k = 0; k < 3; ++k) {
        EXPECT_GE(p[k], -1e-6f);
        EXPECT_LE(p[k], 1.0f + 1e-6f);
      }
      ++seen[2 * axis + side];
    }
    const bool want[4][6] = {{1, 1, 1, 1, 1, 1}, {1, 1, 0, 0, 1, 1}, {0, 0, 0, 1, 0, 0}, {0, 0, 1, 0, 0, 0}};
    for (int f = 0; f < 6; ++f) EXPECT_EQ(seen[f] > 0, want[facing][f]) << facing << " face " << f;
    // Ten tries all miss with probability (1 - share)^10: (5/6)^10 = 0.16
    // for a top or bottom alone (about 504 of 600 found, sd 9).
    const int least[4] = {600, 595, 460, 460};
    EXPECT_GE(found, least[facing]) << facing;
  }
}

TEST(CableSurfaceSample, FloorAndFailedTries) {
  test::CableTestMesh cube;
  cube.box({0, 0, 0}, {1, 1, 1});
  test::CableTestScene scene({&cube});
  for (uint64_t key = 0; key < 300; ++key) {
    float p[3], n[3];
    if (CableMeshScene_sample_surface(scene.scene.mesh, kUp, 0, 0.5f, key, 20, p, n)) {
      EXPECT_GE(p[1], 0.5f);
    }
    float q[3] = {7, 7, 7}, m[3] = {7, 7, 7};
    EXPECT_EQ(CableMeshScene_sample_surface(scene.scene.mesh, kUp, 0, 1.5f, key, 20, q, m), 0);
    EXPECT_EQ(q[0], 7.0f);
    EXPECT_EQ(m[2], 7.0f);
  }
  // Same key and salt, same point; another salt, another point.
  float a[3], b[3], c[3], na[3], nb[3], nc[3];
  ASSERT_EQ(CableMeshScene_sample_surface(scene.scene.mesh, kUp, 0, -3e38f, 9, 100, a, na), 1);
  ASSERT_EQ(CableMeshScene_sample_surface(scene.scene.mesh, kUp, 0, -3e38f, 9, 100, b, nb), 1);
  ASSERT_EQ(CableMeshScene_sample_surface(scene.scene.mesh, kUp, 0, -3e38f, 9, 101, c, nc), 1);
  EXPECT_EQ(memcmp(a, b, sizeof(a)), 0);
  EXPECT_NE(memcmp(a, c, sizeof(a)), 0);
  EXPECT_EQ(CableMeshScene_sample_surface(nullptr, kUp, 0, 0, 1, 1, a, na), 0);
}

// Two run triangles of areas 1 and 3 and an obstacle-only cube: picks land
// on the run triangles only, in the ratio of their areas.
TEST(CableSurfaceSample, PicksFollowAreaInTheRunRegionOnly) {
  test::CableTestMesh run, obstacle;
  run.triangle({0, 0, 0}, {0, 0, 1}, {2, 0, 0});     // area 1
  run.triangle({5, 0, 0}, {5, 0, 2}, {8, 0, 0});     // area 3
  obstacle.box({20, 0, 0}, {30, 10, 10});
  CableBuilderCore* core = CableBuilderCore_create();
  ASSERT_NE(core, nullptr);
  CableBuilder_set_space(core, nullptr, kUp);
  const Geometry* r[1] = {&run.g};
  const Geometry* o[1] = {&obstacle.g};
  ASSERT_EQ(CableBuilder_set_meshes(core, r, 1, o, 1), 1);
  ASSERT_EQ(CableBuilder_prepare_meshes(core, 0, 1.0f), 1);
  ASSERT_EQ(core->scene.run_triangles, 2u);
  ASSERT_NEAR(core->scene.run_area, 4.0f, 1e-5f);
  const int keys = 40000;
  int small = 0, large = 0;
  for (int key = 0; key < keys; ++key) {
    float p[3], n[3];
    ASSERT_EQ(CableMeshScene_sample_surface(&core->scene, kUp, 0, -3e38f, uint64_t(key), 20, p, n), 1);
    ASSERT_LT(p[0], 8.0f + 1e-5f);
    (p[0] < 3.0f ? small : large)++;
  }
  const double e1 = keys * 0.25, e2 = keys * 0.75;
  const double chi2 = (small - e1) * (small - e1) / e1 + (large - e2) * (large - e2) / e2;
  EXPECT_LT(chi2, 10.83) << small << " " << large;  // p = 0.001, one degree of freedom
  CableBuilderCore_destroy(core);
}

}  // namespace
}  // namespace brim
