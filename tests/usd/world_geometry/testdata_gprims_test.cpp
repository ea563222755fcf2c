// The test data's primitive stages: every implicit prim gets the table's
// sizes, outward faces and points within the bounds its attributes give.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "usd/world/world_fixture.h"
#include "usd/world_geometry/world_geometry.h"

namespace brim {
namespace {

// Returns the fallback when the read reports no value. The callers pass the value that holds for
// an unauthored attribute, such as 2 for a cube's size.
double read_or(WorldStage& s, int32_t prim, const char* name, double fallback) {
  float v = 0;
  return BrimUsdWorld_read_float(&s.context, prim, s.token(name), &v) ? v : fallback;
}

TEST(UsdWorldGprimsTestdata, PrimitiveStages) {
  const char* files[] = {"cone.usda", "capsule.usda", "sphere.usda", "all_primitives.usda", "cube.usda",
                         "cylinder.usda"};
  const std::string folder = world_testdata("test_assets/schemaTests/usdGeom/primitives/");
  // The first file stands for the whole folder: if it is absent the test is skipped, not failed.
  if (!BrimPath_is_file((folder + files[0]).c_str())) GTEST_SKIP() << "no test data at " << folder;
  int seen = 0;
  for (const char* file : files) {
    SCOPED_TRACE(file);
    WorldStage s(folder + file);
    ASSERT_EQ(s.result, 1) << BrimUsdStage_error(s.stage);
    const BrimUsdWorldTokens& tk = s.context.tokens;
    struct Kind {
      uint32_t type;
      uint32_t points, faces;
    };
    // The counts depend on the type alone and not on size, radius or height, so changing how
    // finely a shape is divided means changing this table too.
    const Kind kinds[] = {{tk.Cube, 8, 6},         {tk.Sphere, 266, 288}, {tk.Cylinder, 48, 26},
                          {tk.Cone, 25, 25},       {tk.Capsule, 290, 312}, {tk.Plane, 4, 1}};
    for (const Kind& kind : kinds) {
      // Token 0 stands for a name the stage does not have, so there can be no prims of that type
      // to look up.
      if (kind.type == 0) continue;
      // The first call passes no buffer and only gets the count, which sizes the vector that the
      // second call fills.
      std::vector<int32_t> prims(BrimUsdStage_prims_of_type(s.stage, kind.type, nullptr, 0));
      BrimUsdStage_prims_of_type(s.stage, kind.type, prims.data(), uint32_t(prims.size()));
      for (int32_t prim : prims) {
        BrimUsdMeshWork work;
        BrimUsdWorld_tessellate_gprim(&s.context, &work, prim, kind.type);
        const BrimUsdMeshRecord& h = work.head;
        EXPECT_EQ(h.point_count, kind.points);
        EXPECT_EQ(h.face_count, kind.faces);
        // Half extents along the prim's own axis and across it.
        double across = 0, along = 0;
        if (kind.type == tk.Cube) {
          across = along = read_or(s, prim, "size", 2) / 2;
        } else if (kind.type == tk.Sphere) {
          across = along = read_or(s, prim, "radius", 1);
        } else if (kind.type == tk.Capsule) {
          across = read_or(s, prim, "radius", 0.5);
          // A capsule's height leaves out its round ends, so the radius is added: height 1 and
          // radius 0.5 reach 0.5 + 0.5 = 1 from the centre.
          along = read_or(s, prim, "height", 1) / 2 + across;
        } else if (kind.type != tk.Plane) {
          across = read_or(s, prim, "radius", 1);
          along = read_or(s, prim, "height", 2) / 2;
        }
        const uint32_t axis = BrimUsdWorld_read_token(&s.context, prim, tk.axis);
        // An axis that was not read and a token the stage lacks are both 0 and would compare
        // equal. The extra test on axis stops such a prim from being taken for X, and it falls
        // through to Z.
        const int a = axis == tk.X && axis ? 0 : axis == tk.Y && axis ? 1 : 2;
        double hi[3] = {0, 0, 0};
        for (uint32_t p = 0; p < h.point_count; ++p)
          for (int c = 0; c < 3; ++c) hi[c] = std::max(hi[c], std::fabs(double(h.points[3 * p + c])));
        if (kind.type != tk.Plane) {
          EXPECT_NEAR(hi[a], along, 1e-5);
          // Checks one of the two directions across the axis. The remainder wraps round, so for Z
          // (2) this is x (0).
          EXPECT_NEAR(hi[(a + 1) % 3], across, 1e-5);
        }
        ++seen;
      }
    }
  }
  // Without a lower bound the test would pass even if no prim had been found, because the loops
  // would simply not run.
  EXPECT_GE(seen, 10);
}

}  // namespace
}  // namespace brim
