// Public USD files loaded with each engine-heap allocation refused in turn:
// the load gives the unrefused mesh (its units, placements and primvars
// included) or NULL with the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "io/import/load_refusal.h"

namespace {

TEST(ImportUsdRefusal, PublicFilesGiveTheMeshOrNullWithTheReason) {
  const std::string root = BRIM_USD_TESTDATA;
  if (!std::filesystem::exists(root + "/test_assets")) GTEST_SKIP() << "USD test data not found at " << root;
  // Centimetre and metre stages with colours and texture coordinates,
  // authored normals of every interpolation, nested placements, a package.
  const char* files[] = {
      "test_assets/schemaTests/usdGeom/meshes/doubleSided/doubleSided_quad.usda",
      "test_assets/schemaTests/usdGeom/meshes/normals_types/normalsTypes.usda",
      "test_assets/schemaTests/usdGeom/transforms/complex_transform.usda",
      "test_assets/TextureCoordinateTest/TextureCoordinateTest.usda",
      "test_assets/USDZ/BoxAnimated/BoxAnimated.usdz",
  };
  for (const char* f : files) {
    const std::string path = root + "/" + f;
    const brim::test::CallOutcome full = import_test::Load_outcome(path);
    ASSERT_FALSE(full.null) << f << ": " << full.message;
    brim::test::Refusal_sweep(
        f, [&](uint64_t n, bool* refused) { return import_test::Load_outcome(path, n, refused); },
        import_test::Null_with_reason);
  }
}

}  // namespace
