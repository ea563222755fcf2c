// tinyusdz (its wasm package in node) composes test-data stages and writes
// each flattened stage as usda text; our usda reader reads that text, and
// its prim paths and the numeric default values of its attributes must be
// what the stage interface answers.
#ifdef BRIM_TEST_TINYUSDZ
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "usd/stage_api/stage_fixture.h"
#include "usd/usda/usda.h"

namespace brim {
namespace {

std::vector<std::string> stages() {
  std::vector<std::string> out;
  for (const char* dir : {"/test_assets/schemaTests", "/test_assets/foundation/stage_configuration"}) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(std::string(BRIM_USD_TESTDATA) + dir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::string p = it->path().generic_string();
      if (it->is_regular_file() && BrimUsdPath_extension(p) == "usda") out.push_back(p);
    }
  }
  // The position in this list names the output file of each stage, so the test must use one and
  // the same order for the command line and for reading back.
  std::sort(out.begin(), out.end());
  return out;
}

// The numbers of a default value in a layer of ours: inline scalars and
// numeric arrays; false for anything else.
bool layer_numbers(BrimUsdLayer* layer, const BrimUsdFieldValue* v, std::vector<double>* out) {
  // The caller reuses one vector for all attributes. Clearing it first keeps numbers of the
  // previous one out, also when the answer is false.
  out->clear();
  double d = 0;
  // Tokens, strings and asset paths are shut out before the conversion, so none of them can be
  // taken for a number.
  if (v->kind == kBrimUsdValueInline && v->value_type != kBrimUsdTypeToken && v->value_type != kBrimUsdTypeString &&
      v->value_type != kBrimUsdTypeAssetPath && BrimUsdFieldValue_as_double(v, &d)) {
    out->push_back(d);
    return true;
  }
  const BrimUsdCrateValueType& row = BrimUsdCrate_value_type(v->value_type);
  // One value of several components, such as a double3, gives one number per component: (1, 2, 3)
  // becomes three entries.
  if (v->kind == kBrimUsdValueArenaScalar && row.components > 0 && row.scalar_kind != kBrimUsdScalarToken) {
    for (uint32_t i = 0; i < row.components; ++i) out->push_back(BrimUsdValue_element(row.scalar_kind, v->payload.pointer, i));
    return true;
  }
  BrimUsdArrayView view;
  if (!BrimUsdLayer_array_view(layer, v, &view)) return false;
  const BrimUsdCrateValueType& arow = BrimUsdCrate_value_type(view.value_type);
  if (arow.components == 0 || arow.scalar_kind == kBrimUsdScalarToken || arow.scalar_kind == kBrimUsdScalarNone) return false;
  // The view counts elements, not numbers: an array of two float3 values yields 2 * 3 = 6 entries.
  for (uint64_t i = 0; i < view.count * arow.components; ++i) out->push_back(BrimUsdValue_element(arow.scalar_kind, view.data, i));
  return true;
}

TEST(UsdStageTinyusdz, PrimPathsAndDefaultValuesAgree) {
  const std::vector<std::string> files = stages();
  if (files.empty() || !std::filesystem::exists(std::string(BRIM_TINYUSDZ_MODULES) + "/tinyusdz/tinyusdz.wasm"))
    GTEST_SKIP() << "no test data or no tinyusdz under " << BRIM_TINYUSDZ_MODULES;
  // Named under the fixture's prefix, so that its sweep removes it.
  const std::string out = testing::TempDir() + "usd_stage_" + std::to_string(brim::Os_process_id()) + "_tinyusdz";
  // Leftovers under the same process id would otherwise be read as fresh output for a stage that
  // could not be composed this time.
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  // The script gets the module folder, the output folder and then the stages. Stage i is read back
  // below as i.usda, so nothing may be put between or reordered.
  std::string command = std::string("node ") + BRIM_SOURCE_DIR + "/tests/usd/compose/oracle/tinyusdz_compose.mjs " +
                        BRIM_TINYUSDZ_MODULES + " " + out;
  for (const auto& f : files) command += " '" + f + "'";
  command += " > " + out + "/failures.txt 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  int compared = 0;
  uint64_t values = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    std::ifstream printed(out + "/" + std::to_string(i) + ".usda", std::ios::binary);
    if (!printed) continue;  // it could not compose this one
    const std::string text((std::istreambuf_iterator<char>(printed)), {});
    OpenStage ours(files[i]);
    ASSERT_EQ(ours.result, 1) << BrimUsdStage_error(ours.stage);
    auto theirs = std::make_unique<BrimUsdLayer>();
    BrimUsdLayer_init(theirs.get());
    theirs->identifier = "tinyusdz.usda";
    // The parsed layer shares the tables of our stage, so its path and token ids can be looked up
    // there directly and compared by text. The stage therefore has to outlive the layer, which the
    // order of declaration ensures.
    theirs->tables = ours.stage->tables.get();
    std::string error;
    ASSERT_TRUE(BrimUsda_read_layer(theirs.get(), text.data(), text.size(), &error)) << error;
    std::set<std::string> their_prims, our_prims;
    bool variants_left = false;
    for (const BrimUsdSpec& rec : theirs->recs) {
      if (rec.type != kBrimUsdSpecPrim) continue;
      const std::string p = BrimUsdPaths_to_string(&ours.stage->tables->paths, &ours.stage->tables->tokens, rec.path);
      // A brace in a prim path marks a variant selection, as in /A{v=x}B. Such paths have no
      // counterpart among composed prims, so one of them takes the whole stage out of the
      // comparison.
      variants_left = variants_left || p.find('{') != std::string::npos;
      their_prims.insert(p);
    }
    // Starts after the root at index 0 and stops at stage_tree_prim_count, so prims of prototypes
    // stay out of the set.
    for (uint32_t p = 1; p < ours.stage->stage_tree_prim_count; ++p) our_prims.insert(ours.path_of(int32_t(p)));
    if (variants_left) {
      BrimUsdLayer_close(theirs.get());
      continue;
    }
    EXPECT_EQ(their_prims, our_prims);
    std::vector<double> expect;
    for (uint32_t r = 0; r < theirs->recs.size(); ++r) {
      const BrimUsdSpec& rec = theirs->recs[r];
      if (rec.type != kBrimUsdSpecAttribute) continue;
      const BrimUsdFieldValue* v = BrimUsdLayer_find_field(theirs.get(), r, 20);
      // Attributes without this field or with a value that is not numeric are passed over and do
      // not count as compared.
      if (!v || !layer_numbers(theirs.get(), v, &expect)) continue;
      // The node of an attribute path holds the attribute's name, and its parent is the path of
      // the prim, which splits the path without parsing text.
      const BrimUsdPathNode* node = BrimUsdPaths_node(&ours.stage->tables->paths, rec.path);
      const std::string prim = BrimUsdPaths_to_string(&ours.stage->tables->paths, &ours.stage->tables->tokens, node->parent);
      const std::string name = ours.text(node->name);
      SCOPED_TRACE(prim + "." + name);
      const std::vector<double> got = ours.doubles(prim.c_str(), name.c_str(), 0, 1);
      // Only the first 4096 numbers are expected back: 2000 float3 values make 6000 numbers, of
      // which 4096 are checked. The equal sizes also keep the loop below within both vectors.
      ASSERT_EQ(got.size(), std::min<size_t>(expect.size(), 4096));
      // The tolerance is absolute up to 1 and relative above it: 1e-6 for an expected 0.01, 1e-3
      // for an expected 1000.
      for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], expect[k], 1e-6 * std::max(1.0, std::fabs(expect[k]))) << k;
      // Counts attributes, not single numbers.
      ++values;
    }
    BrimUsdLayer_close(theirs.get());
    // Reached only by stages that were composed and had no variants left, so skipped ones do not
    // help to meet the minimum below.
    ++compared;
  }
  std::printf("tinyusdz composed %d of %zu stages, %llu default values compared\n", compared, files.size(),
              static_cast<unsigned long long>(values));
  // Every stage may be skipped one by one without a failure, so these minimums keep a run that
  // compared next to nothing from passing.
  EXPECT_GT(compared, 10);
  EXPECT_GT(values, 50u);
}

}  // namespace
}  // namespace brim
#endif
