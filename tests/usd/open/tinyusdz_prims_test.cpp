// tinyusdz (its wasm package in node) reads the test data's crate files and
// usdz packages and writes each back as usda text; our usda reader reads that
// text, and the prim paths it lists must be those our crate reader finds.
#ifdef BRIM_TEST_TINYUSDZ
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "usd/open/open.h"
#include "usd/usda/usda.h"
#include "support/temp_path.h"

namespace brim {
namespace {

// Collects the printed path of each prim spec and passes over the other spec types. Printing goes
// through the stage's tables, so the layer must have been read into those same tables. A set drops
// the order, in which the two readers may differ.
std::set<std::string> prim_paths(brimusd::Stage* stage, const BrimUsdLayer* layer) {
  std::set<std::string> out;
  for (const BrimUsdSpec& rec : layer->recs) {
    if (rec.type == kBrimUsdSpecPrim)
      out.insert(BrimUsdPaths_to_string(&stage->tables->paths, &stage->tables->tokens, rec.path));
  }
  return out;
}

TEST(UsdCrateReader, TinyusdzListsTheSamePrimPaths) {
  const std::string data = BRIM_USD_TESTDATA;
  const std::vector<std::string> files = {
      data + "/full_assets/OpenChessSet/assets/Rook/Rook_geom.usd",
      data + "/test_assets/USDZ/AnimatedTriangle/AnimatedTriangle.usdz",
      data + "/test_assets/USDZ/InterpolationTest/InterpolationTest.usdz",
      data + "/test_assets/USDZ/BoxAnimated/BoxAnimated.usdz",
      data + "/test_assets/USDZ/RiggedSimple/RiggedSimple.usdz",
      data + "/test_assets/RoughnessTest/RoughnessTest.usdz",
  };
  if (!std::filesystem::exists(files[0]) ||
      !std::filesystem::exists(std::string(BRIM_TINYUSDZ_MODULES) + "/tinyusdz/tinyusdz.wasm"))
    GTEST_SKIP() << "no test data or no tinyusdz under " << BRIM_TINYUSDZ_MODULES;
  const std::string out = ::brim::test::Temp_path("usd_layers_tinyusdz");
  // Clears what an earlier run left, so an old 0.usda cannot stand in for output this run did not
  // write.
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  std::string command = std::string("node ") + BRIM_SOURCE_DIR + "/tests/usd/usda/oracle/tinyusdz_dump.mjs " +
                        BRIM_TINYUSDZ_MODULES + " " + out;
  // The position matters: files[i] comes back as i.usda, which is how the loop below pairs them.
  for (const auto& f : files) command += " '" + f + "'";
  command += " > " + out + "/failures.txt 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    std::ifstream printed(out + "/" + std::to_string(i) + ".usda", std::ios::binary);
    ASSERT_TRUE(printed) << "tinyusdz could not read it";
    const std::string text((std::istreambuf_iterator<char>(printed)), {});
    brimusd::Stage stage;
    const int32_t ours = BrimUsdLayer_open(&stage, files[i], 0);
    ASSERT_EQ(ours, 0) << stage.error_text;
    auto theirs = std::make_unique<BrimUsdLayer>();
    BrimUsdLayer_init(theirs.get());
    theirs->identifier = "tinyusdz.usda";
    // Shares the stage's token and path tables, which the stage owns. This has to be set before
    // the read fills them, and the layer has to be closed before the stage goes.
    theirs->tables = stage.tables.get();
    std::string error;
    ASSERT_TRUE(BrimUsda_read_layer(theirs.get(), text.data(), text.size(), &error)) << error;
    const std::set<std::string> a = prim_paths(&stage, stage.layer(0));
    // Two empty sets would compare equal, so our reader must have found at least one prim.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, prim_paths(&stage, theirs.get()));
    BrimUsdLayer_close(theirs.get());
  }
}

}  // namespace
}  // namespace brim
#endif
