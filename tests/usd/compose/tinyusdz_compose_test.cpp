// tinyusdz (its wasm package in node) composes the test-data stages it can
// and writes each flattened stage as usda text; our usda reader reads that
// text back, and its prim paths and types must be those of our stage tree.
#ifdef BRIM_TEST_TINYUSDZ
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "usd/compose/compose_fixture.h"
#include "usd/usda/usda.h"
#include "support/temp_path.h"

namespace brim {
namespace {

// The position of a file in this sorted list is also its number in the output folder, so the list
// must not be reordered between building the command and reading the results. The two files pushed
// at the end are added without a check, so the list is never empty.
std::vector<std::string> stages() {
  const std::string d = BRIM_USD_TESTDATA;
  std::vector<std::string> out;
  for (const char* dir : {"/test_assets/foundation/stage_composition", "/docs/CompositionPuzzles"}) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(d + dir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::string p = it->path().generic_string();
      if (it->is_regular_file() && p.size() > 5 && p.substr(p.size() - 5) == ".usda") out.push_back(p);
    }
  }
  out.push_back(d + "/full_assets/OpenChessSet/assets/Rook/Rook.usd");
  out.push_back(d + "/full_assets/Vehicles/USD_Mini_Car_Kit/assets/vehicles/vehicleVariants.usda");
  std::sort(out.begin(), out.end());
  return out;
}

// Path text -> type text of every prim path record of a layer.
std::map<std::string, std::string> layer_prims(brimusd::Stage* stage, const BrimUsdLayer* layer) {
  std::map<std::string, std::string> out;
  for (uint32_t i = 0; i < layer->recs.size(); ++i) {
    const BrimUsdSpec& rec = layer->recs[i];
    if (rec.type != kBrimUsdSpecPrim) continue;
    // A prim without this field, or with one that is not a token, is kept with an empty type, so
    // its path still takes part in the comparison.
    const BrimUsdFieldValue* t = BrimUsdLayer_find_field(layer, i, 1);
    uint32_t token = 0;
    std::string type;
    if (t && BrimUsdFieldValue_as_token(t, &token)) type = BrimUsdTokens_text(&stage->tables->tokens, token, nullptr);
    out[BrimUsdPaths_to_string(&stage->tables->paths, &stage->tables->tokens, rec.path)] = type;
  }
  return out;
}

TEST(UsdComposeTinyusdz, ComposedPrimPathsAndTypesAgree) {
  const std::vector<std::string> files = stages();
  // The last path stands for the whole test data. If the folders are missing, only the two fixed
  // paths remain in the list, and the last of them does not exist either.
  if (!std::filesystem::exists(files.back()) ||
      !std::filesystem::exists(std::string(BRIM_TINYUSDZ_MODULES) + "/tinyusdz/tinyusdz.wasm"))
    GTEST_SKIP() << "no test data or no tinyusdz under " << BRIM_TINYUSDZ_MODULES;
  const std::string out = ::brim::test::Temp_path("usd_compose_tinyusdz");
  // An output file left by an earlier run would be taken for a result of this one, since a missing
  // file is how a failed stage is recognised.
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  std::string command = std::string("node ") + BRIM_SOURCE_DIR + "/tests/usd/compose/oracle/tinyusdz_compose.mjs " +
                        BRIM_TINYUSDZ_MODULES + " " + out;
  // The quotes keep a path with spaces as one argument. Argument i produces i.usda, which the loop
  // below reads back.
  for (const auto& f : files) command += " '" + f + "'";
  command += " > " + out + "/failures.txt 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  int compared = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    std::ifstream printed(out + "/" + std::to_string(i) + ".usda", std::ios::binary);
    if (!printed) {
      std::printf("tinyusdz cannot compose %s\n", files[i].c_str());
      continue;
    }
    const std::string text((std::istreambuf_iterator<char>(printed)), {});
    ComposedStage ours(files[i]);
    ASSERT_TRUE(ours.composed);
    auto theirs = std::make_unique<BrimUsdLayer>();
    BrimUsdLayer_init(theirs.get());
    theirs->identifier = "tinyusdz.usda";
    // The layer read from the text shares the tables of our stage, so its path and token ids can
    // be turned into text through that stage. For this reason ours must outlive theirs.
    theirs->tables = ours.stage->tables.get();
    std::string error;
    ASSERT_TRUE(BrimUsda_read_layer(theirs.get(), text.data(), text.size(), &error)) << error;
    std::map<std::string, std::string> mine;
    // Starts at 1 to pass over the pseudo-root and stops at the stage tree's count, which leaves
    // out the prims of prototypes.
    for (uint32_t p = 1; p < ours.stage->stage_tree_prim_count; ++p) {
      const BrimUsdPrim& prim = ours.stage->prims[p];
      mine[ours.path_text(prim.path)] = ours.token(prim.type_name);
    }
    const std::map<std::string, std::string> got = layer_prims(ours.stage.get(), theirs.get());
    BrimUsdLayer_close(theirs.get());
    // Variant paths still in its output: it left the variant sets unexpanded.
    bool variants_left = false;
    for (const auto& [path, type] : got) variants_left = variants_left || path.find('{') != std::string::npos;
    // A path such as /P{set=a}C belongs to a variant and has no counterpart in a composed stage,
    // so comparing the two path sets would only report this difference.
    if (variants_left) {
      std::printf("tinyusdz leaves the variant sets of %s unexpanded\n", files[i].c_str());
      continue;
    }
    // Only the keys matter here: each path is entered with an empty value, so a difference in type
    // cannot make the path comparison fail.
    std::map<std::string, std::string> paths_only_theirs, paths_only_mine;
    for (const auto& [path, type] : got) paths_only_theirs[path];
    for (const auto& [path, type] : mine) paths_only_mine[path];
    EXPECT_EQ(paths_only_theirs, paths_only_mine);
    // It drops the type of a prim whose stronger sublayer says only "over";
    // where it keeps one, the types agree.
    for (const auto& [path, type] : got) {
      if (type.empty()) {
        if (!mine[path].empty()) std::printf("tinyusdz loses the type %s of %s\n", mine[path].c_str(), path.c_str());
        continue;
      }
      EXPECT_EQ(type, mine[path]) << path;
    }
    // Stages that were passed over above do not reach this line, so the printed total counts only
    // those whose paths and types were really compared.
    ++compared;
  }
  std::printf("tinyusdz composed %d of %zu stages\n", compared, files.size());
}

}  // namespace
}  // namespace brim
#endif
