// The same scene written as usda and as usdc: the usda reader and the crate
// reader give the same specs and the same values.
#include <gtest/gtest.h>

#include "end_fixture.h"

namespace brim_usdw {
namespace {

// Writes a material, a quad bound to it with a transform, and a time range once per format, and
// reduces each file to a map from spec path to its fields. Slot 0 is filled from usda through
// SpecDump and slot 1 from usdc through CrateSpecDump; they are compared only after both runs.
TEST(UsdwUsdcRoundTrip, MeshMaterialAndMetadataReadTheSame) {
  const std::string dir = EndFolder("usdc_roundtrip");
  std::map<std::string, std::string> dumps[2];
  for (int format : {1, 2}) {
    BrimUsdWriterOptions o = UsdaOptions();
    o.format = uint8_t(format);
    const std::string path = dir + (format == 1 ? "/s.usda" : "/s.usdc");
    BrimUsdWriter* w = BrimUsdWriter_begin(path.c_str(), &o);
    BrimUsdMaterialDesc md;
    BrimUsdWriter_material_desc_init(&md);
    const uint32_t mat = BrimUsdWriter_add_material(w, &md);
    QuadData q;
    BrimUsdMeshDesc d = QuadDesc(q);
    d.material = mat;
    const float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2.5f, 0, 1, 1};
    BrimUsdWriter_add_mesh(w, 0, "Quad", &d, t);
    BrimUsdWriter_set_time_range(w, 24, 0, 10);
    ASSERT_EQ(BrimUsdWriter_end(w, nullptr), 1) << BrimUsdWriter_last_error();
    const std::string bytes = FileText(path);
    if (format == 1) {
      brim::UsdaTestLayer r(bytes);
      ASSERT_TRUE(r.ok) << r.error;
      dumps[0] = SpecDump(&r);
    } else {
      std::string error;
      ASSERT_TRUE(CrateSpecDump(bytes, &dumps[1], &error)) << error;
    }
  }
  EXPECT_GT(dumps[0].size(), 5u);
  // Looking up a path the crate lacks inserts an empty text, which fails the comparison.
  // Afterwards slot 1 holds every usda path, so a larger size can only come from extra crate
  // specs.
  for (const auto& [path, text] : dumps[0]) EXPECT_EQ(dumps[1][path], text) << path;
  EXPECT_EQ(dumps[0].size(), dumps[1].size());
}

}  // namespace
}  // namespace brim_usdw
